// Latencies in the report: the timeline's data placed at the records' server
// times, the fallback placement, histograms that do not fit the layout
// skipped and said, the merge of the selection, and the outputs that carry
// every percentile. Fixture: timeline_fixture.hpp, written by the records'
// own writer (fixtures/timeline holds the same bytes for the docs and bench).
#include <gtest/gtest.h>

#include <fstream>
#include <nlohmann/json.hpp>
#include <sstream>

#include "report/chart.hpp"
#include "report/latency_view.hpp"
#include "report/sources.hpp"
#include "report/timeline.hpp"
#include "report_support.hpp"
#include "results/records.hpp"
#include "support/temp_dir.hpp"
#include "timeline_fixture.hpp"

namespace karvold::report {
namespace {

using nlohmann::json;
using testing::run;

// The fixture as the writer makes it now, in a directory of the test run's.
const std::string& timeline_dir() {
  // Function-local statics are set up once, in this order: the directory must exist before the
  // writer fills it. The comma expression gives the call a value, so that it can serve as an
  // initializer and run a single time.
  static const karvold::testing::TempDir dir;
  static const bool written = (testing::write_timeline_fixture(dir.path()), true);
  (void)written;
  return dir.path();
}
// Set during static initialization, so the fixture is on disk before the first test starts.
const std::string kTimeline = timeline_dir();

std::string read_text(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

// Parses the whole file as one JSON value, which holds as long as each fixture file has a single
// record; a second line would make json::parse throw.
json fixture_json(const std::string& name) {
  return json::parse(read_text(kTimeline + "/" + name));
}

// A directory with the fixture's three files, each changed by `edit`.
struct Changed {
  karvold::testing::TempDir dir;
  Changed(const std::function<void(json& test, json& load2, json& load3)>& edit = {}) {
    // Each Changed parses its own copies, so an edit reaches neither the shared fixture nor
    // another case.
    json test = fixture_json("timed.jsonl"), l2 = fixture_json("load2.jsonl"),
         l3 = fixture_json("load3.jsonl");
    // The default argument is an empty std::function, and calling that would throw; without an
    // edit the records are written back with their content unchanged.
    if (edit) edit(test, l2, l3);
    // dump() without an indent keeps the record on one line, as a .jsonl file needs.
    dir.write("timed.jsonl", test.dump() + "\n");
    dir.write("load2.jsonl", l2.dump() + "\n");
    dir.write("load3.jsonl", l3.dump() + "\n");
  }
};

// `selected` points into `in.tests`, so the tests must not be added to, removed or reordered once
// the pointers are taken, and the Read must outlive whatever uses them.
struct Read {
  Inputs in;
  std::vector<const report::Test*> selected;
  LatencyView view;
};

// The order matters: merge gets the inputs by mutable reference, so the pointers to the tests are
// taken after it, and the view is built last from those pointers.
std::unique_ptr<Read> read_view(const std::string& dir) {
  auto r = std::make_unique<Read>();
  read_directory(dir, r->in);
  merge(r->in);
  for (const report::Test& t : r->in.tests) r->selected.push_back(&t);
  r->view = latency_view(r->selected, r->in.loads);
  return r;
}

// Nanoseconds, so a difference divided by 1e9 gives seconds. The result is dereferenced unchecked:
// the text must be a time that parse_utc accepts.
std::int64_t utc(const json& text) {
  return *results::parse_utc(text.get<std::string>());
}

// The expected values are worked out from the JSON itself and not through the report's reader, so
// an error in reading the record shows up as a difference here.
TEST(Timeline, PlacesEachPassAtItsRecordsServerTimes) {
  const auto r = read_view(kTimeline);
  const Timeline tl = timeline_of(r->view);
  const json test = fixture_json("timed.jsonl");
  const std::int64_t srt = utc(test["flags"]["srt_server_utc"]);
  ASSERT_TRUE(tl.origin);
  EXPECT_EQ(*tl.origin, srt);
  EXPECT_EQ(tl.origin_is, "flag.srt");
  // Timeline positions are seconds after the origin, so the end is the time from flag.srt to the
  // fin flag.
  EXPECT_DOUBLE_EQ(tl.end_s, static_cast<double>(utc(test["flags"]["fin_server_utc"]) - srt) / 1e9);
  const json& ms = test["measurements"];
  ASSERT_EQ(tl.spans.size(), ms.size());
  for (std::size_t i = 0; i < ms.size(); ++i) {
    SCOPED_TRACE(i);
    const TimelineSpan& s = tl.spans[i];
    // A span holds indexes into kBlocks and kOperations, not the block size or the operation's
    // name, so both are looked up before comparing.
    EXPECT_EQ(kBlocks[static_cast<std::size_t>(s.block)], ms[i]["block"].get<int>());
    EXPECT_EQ(kOperations[static_cast<std::size_t>(s.op)].key,
              ms[i]["operation"].get<std::string>());
    EXPECT_FALSE(s.estimated);
    EXPECT_DOUBLE_EQ(s.start_s,
                     static_cast<double>(utc(ms[i]["latency"]["start_server_utc"]) - srt) / 1e9);
    EXPECT_DOUBLE_EQ(s.stop_s,
                     static_cast<double>(utc(ms[i]["latency"]["stop_server_utc"]) - srt) / 1e9);
  }
  // The streamed part is evaluated only when the check fails, so front() is not called on an empty
  // list.
  EXPECT_TRUE(tl.notes.empty()) << tl.notes.front();
}

TEST(Timeline, EachStationsSecondsAtTheirServerTimesWithTheirP99) {
  const auto r = read_view(kTimeline);
  const Timeline tl = timeline_of(r->view);
  const std::int64_t srt = *tl.origin;
  struct Case {
    int station;
    const char* file;
    const char* operation;
  };
  // The rows also fix the order of the series: by station, and within station 3 write, read,
  // commit.
  const Case kCases[] = {{2, "load2.jsonl", "lookup"},
                         {3, "load3.jsonl", "write"},
                         {3, "load3.jsonl", "read"},
                         {3, "load3.jsonl", "commit"}};
  ASSERT_EQ(tl.series.size(), std::size(kCases));
  for (std::size_t c = 0; c < std::size(kCases); ++c) {
    SCOPED_TRACE(kCases[c].operation);
    const TimelineSeries& s = tl.series[c];
    EXPECT_EQ(s.station, kCases[c].station);
    EXPECT_EQ(s.operation, kCases[c].operation);
    const json seconds = fixture_json(kCases[c].file)["latency"]["seconds"];
    ASSERT_EQ(s.stretches.size(), 1u);  // every second has requests
    ASSERT_EQ(s.stretches[0].size(), seconds.size());
    for (std::size_t i = 0; i < seconds.size(); ++i) {
      const auto& p = s.stretches[0][i];
      // A second's point stands in its middle: one that begins 3 s after flag.srt is drawn at 3.5.
      EXPECT_DOUBLE_EQ(p.at_s,
                       static_cast<double>(utc(seconds[i]["server_utc"]) - srt) / 1e9 + 0.5);
      // Element 2 of an operation's array in a second is its p99 in nanoseconds; the series holds
      // milliseconds, so 9340000 becomes 9.34.
      EXPECT_DOUBLE_EQ(p.p99_ms, seconds[i][kCases[c].operation][2].get<double>() / 1e6);
    }
  }
}

TEST(Timeline, ScriptDrawsEveryPassAsASpanAndEveryStationsLine) {
  const auto r = read_view(kTimeline);
  const Timeline tl = timeline_of(r->view);
  const std::string s = timeline_script(tl, "pngcairo size 960,600");
  // The first pass began 0.3 s after flag.srt and took 14 s.
  EXPECT_NE(s.find("set object 1 rect from 0.300, graph 0 to 14.300, graph 1"), std::string::npos)
      << s.substr(0, 2000);
  // Objects are numbered from 1, one per pass: twelve passes give object 12 and no object 13.
  EXPECT_NE(s.find("set object 12 rect"), std::string::npos);
  EXPECT_EQ(s.find("set object 13 rect"), std::string::npos);
  EXPECT_NE(s.find("'512 seq. write'"), std::string::npos);
  for (const char* title : {"'station 2 directory lookup'", "'station 3 network commit'"})
    EXPECT_NE(s.find(title), std::string::npos) << title;
}

TEST(Timeline, WithoutServerTimesPassesFollowFlagSrtAndSaySo) {
  Changed c([](json& test, json&, json&) {
    for (json& m : test["measurements"]) {
      m["latency"].erase("start_server_utc");
      m["latency"].erase("stop_server_utc");
    }
  });
  const auto r = read_view(c.dir.path());
  const Timeline tl = timeline_of(r->view);
  const json ms = fixture_json("timed.jsonl")["measurements"];
  ASSERT_EQ(tl.spans.size(), ms.size());
  double at = 0;
  for (std::size_t i = 0; i < ms.size(); ++i) {
    SCOPED_TRACE(i);
    EXPECT_TRUE(tl.spans[i].estimated);
    // The positions are running sums of floating-point seconds, so they are compared within a
    // nanosecond and not exactly.
    EXPECT_NEAR(tl.spans[i].start_s, at, 1e-9);
    at += ms[i]["elapsed_ns"].get<double>() / 1e9;
    EXPECT_NEAR(tl.spans[i].stop_s, at, 1e-9);
  }
  // One note covers all twelve passes; it is not repeated for each.
  ASSERT_EQ(tl.notes.size(), 1u);
  EXPECT_NE(tl.notes[0].find("12 passes without server times, placed from flag.srt"),
            std::string::npos);
}

// Here the start times and the flags both go, which leaves no origin. The stop times stay in the
// record but are not enough to place a pass.
TEST(Timeline, NoServerTimesAndNoFlagsCannotBePlaced) {
  Changed c([](json& test, json&, json&) {
    for (json& m : test["measurements"]) m["latency"].erase("start_server_utc");
    test.erase("flags");
  });
  const auto r = read_view(c.dir.path());
  const Timeline tl = timeline_of(r->view);
  EXPECT_FALSE(tl.origin);
  EXPECT_TRUE(tl.spans.empty());
  ASSERT_FALSE(tl.notes.empty());
  EXPECT_NE(tl.notes[0].find("cannot be placed"), std::string::npos);
  // Even a timeline without an origin or spans yields a script with a plot command.
  EXPECT_NE(timeline_script(tl, "dumb size 80,30").find("plot "), std::string::npos);
}

// ---------------------------------------------------------------------------

TEST(LatencyView, HistogramsThatDoNotFitTheLayoutAreSkippedAndSaid) {
  struct Case {
    const char* name;
    std::function<void(json& h)> damage;
    const char* said;
  };
  // Each row breaks a different rule of the histogram and names the words its note must contain,
  // so a histogram refused for the wrong reason fails too.
  const Case kCases[] = {
      {"bucket out of range", [](json& h) { h["buckets"].back()[0] = 3799; }, "outside the layout"},
      {"counts that do not sum", [](json& h) { h["count"] = h["count"].get<std::uint64_t>() + 1; },
       "sum to"},
      {"negative count", [](json& h) { h["buckets"][0][1] = -3; }, "count -3"},
      {"another layout", [](json& h) { h["layout"]["sub_bucket_bits"] = 6; }, "layout"},
      {"not an object", [](json& h) { h = "many"; }, "not a JSON object"},
  };
  for (const Case& k : kCases) {
    SCOPED_TRACE(k.name);
    // The same damage goes into one pass and one load operation, because both kinds of histogram
    // must be skipped. That makes the two notes expected below, the pass first.
    Changed c([&](json& test, json& l2, json&) {
      k.damage(test["measurements"][2]["latency"]["histogram"]);  // 512 random read
      k.damage(l2["latency"]["whole"]["lookup"]["histogram"]);
    });
    const auto r = read_view(c.dir.path());
    const LatencyView& v = r->view;
    ASSERT_EQ(v.notes.size(), 2u);
    EXPECT_NE(v.notes[0].find("512 random read: histogram skipped"), std::string::npos)
        << v.notes[0];
    EXPECT_NE(v.notes[0].find(k.said), std::string::npos) << v.notes[0];
    EXPECT_NE(v.notes[1].find("station 2 directory load (load2.jsonl), lookup: histogram "
                              "skipped"),
              std::string::npos)
        << v.notes[1];
    // Left out of the merges: eleven passes, and no directory look-ups.
    EXPECT_EQ(v.merged_passes.size(), 11u);
    // The directory load has lookups as its one operation, so once that histogram is skipped
    // nothing of the load is left to merge.
    for (const MergedLoad& m : v.merged_loads) EXPECT_NE(m.load, "directory");
    // The pass keeps the figures its record states.
    ASSERT_EQ(v.tests.size(), 1u);
    // The pass itself stays in its place in the list without a histogram. Its count is still 400,
    // even in the case that raises the histogram's own count by one.
    const PassLatency& p = v.tests[0].passes[2];
    EXPECT_FALSE(p.histogram);
    EXPECT_EQ(p.figures.count, 400u);
    // And the report goes on, saying so.
    ReportOptions o;
    o.dir = c.dir.path();
    o.latency = true;
    const auto out = run(o);
    EXPECT_EQ(out.status, 0);
    EXPECT_NE(out.err.find("histogram skipped"), std::string::npos);
  }
}

TEST(LatencyView, MergesTheSelectionsHistogramsByAddingCounts) {
  // The same test twice: every merged pass holds twice each count.
  const auto r = read_view(kTimeline);
  ASSERT_EQ(r->selected.size(), 1u);
  std::string line = read_text(kTimeline + "/timed.jsonl");
  // The lines handed to latency_view carry no line end, and there is one for each selected test,
  // in the same order.
  line.pop_back();  // the line end
  const std::vector<const report::Test*> twice{r->selected[0], r->selected[0]};
  const LatencyView v = latency_view(twice, r->in.loads, std::vector<std::string>{line, line});
  ASSERT_EQ(v.merged_passes.size(), 12u);
  for (const MergedPass& m : v.merged_passes) {
    SCOPED_TRACE(m.block * 10 + m.op);
    EXPECT_EQ(m.tests, 2u);
    // The merge was built from these very tests, so a pass with the same block and operation is
    // there to be found.
    const PassLatency& one =
        *std::find_if(v.tests[0].passes.begin(), v.tests[0].passes.end(),
                      [&](const PassLatency& p) { return p.block == m.block && p.op == m.op; });
    // A pass of 400 requests merges to 800. The loop then checks bucket by bucket, since a right
    // total could hide counts put in the wrong buckets.
    EXPECT_EQ(m.histogram.count(), 2 * one.histogram->count());
    for (int b = 0; b < results::LatencyHistogram::kBuckets; ++b)
      ASSERT_EQ(m.histogram.bucket_count(b), 2 * one.histogram->bucket_count(b));
    // Percentiles of a doubled set are the set's own.
    EXPECT_EQ(figures_of(m.histogram).p99_ns, one.figures.p99_ns);
  }
  // The load runs are joined to both tests: each run's kinds merged twice.
  ASSERT_EQ(v.merged_loads.size(), 4u);
  // The fixture has one run of each load, yet runs is 2 because the run is counted once for each
  // test it is joined to.
  for (const MergedLoad& m : v.merged_loads) EXPECT_EQ(m.runs, 2u);
}

// The stated figures are compared with the raw JSON, and p90 is also computed again from the
// histogram, so the two sources must agree. Passes come in the order of the record's measurements.
TEST(LatencyView, PassFiguresAreTheRecordsAndMatchItsHistogram) {
  const auto r = read_view(kTimeline);
  const json ms = fixture_json("timed.jsonl")["measurements"];
  const auto& passes = r->view.tests.at(0).passes;
  ASSERT_EQ(passes.size(), 12u);
  for (std::size_t i = 0; i < passes.size(); ++i) {
    SCOPED_TRACE(i);
    const json& l = ms[i]["latency"];
    const LatencyFigures& f = passes[i].figures;
    EXPECT_EQ(f.p50_ns, l["p50_ns"].get<std::uint64_t>());
    EXPECT_EQ(f.p999_ns, l["p999_ns"].get<std::uint64_t>());
    // The fixture's figures follow the histogram's own rules.
    EXPECT_EQ(figures_of(*passes[i].histogram).p90_ns, f.p90_ns);
    EXPECT_TRUE(passes[i].timed);
  }
}

TEST(LatencyView, DurationsInThreeSignificantFigures) {
  struct Case {
    std::optional<std::uint64_t> ns;
    const char* text;
  };
  // The pair 999499 and 999500 marks the edge of rounding: the first is 999us to three figures,
  // while the second would round to 1000us and so moves up to 1.00ms. Below 1000 the nanoseconds
  // are printed whole, and a missing value is a dash.
  const Case kCases[] = {{std::nullopt, "-"},   {850, "850ns"},      {999, "999ns"},
                         {1000, "1.00us"},      {12345, "12.3us"},   {999499, "999us"},
                         {999500, "1.00ms"},    {4560000, "4.56ms"}, {1200000000, "1.20s"},
                         {100000000000, "100s"}};
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(duration_text(c.ns), c.text);
  }
}

// ---------------------------------------------------------------------------
// Through the command's options.

TEST(ReportLatency, CsvAndJsonCarryEveryPercentileAndTheMergedHistograms) {
  ReportOptions o;
  o.dir = kTimeline;
  o.latency = true;
  o.format = ReportOptions::Format::csv;
  const auto csv = run(o);
  ASSERT_EQ(csv.status, 0) << csv.err;
  EXPECT_EQ(csv.out.substr(0, csv.out.find("\r\n")),
            "scope,test,date,station,load,record,block,operation,merged,count,mean_ns,p50_ns,"
            "p90_ns,p99_ns,p999_ns,max_ns,start_server_utc,stop_server_utc");
  const json ms = fixture_json("timed.jsonl")["measurements"];
  const json& l = ms[0]["latency"];
  // The empty fields are load and record, which a pass does not have, and merged, which is filled
  // in merged rows.
  const std::string row = "pass,1,2026-12-23 14:59:58,1,,,512,sequential_write,,400,";
  const std::size_t at = csv.out.find(row);
  ASSERT_NE(at, std::string::npos) << csv.out.substr(0, 600);
  // Cuts out this one row, so that the figures looked for next cannot be found in another.
  const std::string line = csv.out.substr(at, csv.out.find("\r\n", at) - at);
  // The commas on both sides keep a figure from matching inside a longer number. max_ns has one
  // after it too, because the two server times follow it.
  for (const char* f : {"p50_ns", "p90_ns", "p99_ns", "p999_ns", "max_ns"})
    EXPECT_NE(line.find("," + std::to_string(l[f].get<std::uint64_t>()) + ","), std::string::npos)
        << f << ": " << line;
  EXPECT_NE(csv.out.find("\r\nload,1,2026-12-23 14:59:58,2,directory,load2.jsonl,,lookup,,8700,"),
            std::string::npos);
  // The leading line end ties the match to the start of a row. Test, date and station are empty,
  // as a merged row belongs to the selection and not to one test.
  EXPECT_NE(csv.out.find("\r\nmerged_load,,,,network,,,commit,1,8640,"), std::string::npos);

  o.format = ReportOptions::Format::json;
  const auto js = run(o);
  ASSERT_EQ(js.status, 0) << js.err;
  const json doc = json::parse(js.out);
  ASSERT_EQ(doc["merged"]["passes"].size(), 12u);
  const json& merged = doc["merged"]["passes"][0];
  // With a single test selected, merging changes nothing, so the merged figure must equal the
  // record's own.
  EXPECT_EQ(merged["p999_ns"], l["p999_ns"]);
  // The merged histogram reads back as the layout's own.
  const results::HistogramRead h = results::histogram_from_json(merged["histogram"]);
  ASSERT_TRUE(h.histogram) << h.error;
  EXPECT_EQ(h.histogram->count(), 400u);
  EXPECT_EQ(doc["merged"]["loads"].size(), 4u);
  // The second load is station 3's network run, whose operations are listed as write, read,
  // commit.
  EXPECT_EQ(doc["tests"][0]["loads"][1]["operations"][2]["operation"], "commit");
}

TEST(ReportLatency, TableShowsPassesLoadRunsAndTheMerge) {
  ReportOptions o;
  o.dir = kTimeline;
  o.latency = true;
  const auto t = run(o);
  ASSERT_EQ(t.status, 0) << t.err;
  // The rows are matched with their padding, so a change in a column's width fails as well as a
  // change in a figure.
  for (const char* line :
       {"512 seq. write           400   192us   182us   278us   407us   566us   566us\n",
        "station 2 directory load, load2.jsonl\n",
        "  commit                8640  4.11ms  2.81ms  9.34ms  16.4ms  22.5ms  30.0ms\n",
        "Merged over the selection"})
    EXPECT_NE(t.out.find(line), std::string::npos) << line << "\n" << t.out;
  // No line may pass 80 bytes, so that the table fits a standard terminal.
  std::istringstream lines(t.out);
  for (std::string l; std::getline(lines, l);) EXPECT_LE(l.size(), 80u) << l;
}

TEST(ReportLatency, TimelineAndPercentileChartsAreDrawn) {
  // Skips only when gnuplot cannot be started at all; if it starts and then fails to draw, the
  // checks below fail.
  if (run_child("gnuplot", "exit\n", -1, nullptr).spawn_error != 0)
    GTEST_SKIP() << "gnuplot not installed (apt-get install gnuplot-nox)";
  karvold::testing::TempDir out;
  struct Case {
    const char* name;
    bool timeline;
    const char* said;
  };
  for (const Case c : {Case{"timeline.png", true, "timeline of test #1 written to"},
                       Case{"latency.svg", false, "latency chart of 1 test written to"}}) {
    SCOPED_TRACE(c.name);
    ReportOptions o;
    o.dir = kTimeline;
    o.chart = out.file(c.name);
    o.timeline = c.timeline;
    // Exactly one of the two options is set, which decides whether the chart is the timeline or
    // the percentiles.
    o.latency = !c.timeline;
    const auto r = run(o);
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_NE(r.err.find(c.said), std::string::npos) << r.err;
    // A size check shows that something was drawn, not that it looks right; the script tests above
    // check the content.
    EXPECT_GT(out.read(c.name).size(), 1000u);
  }
  ReportOptions o;
  o.dir = kTimeline;
  // A dash as the chart's name sends the drawing to standard output as text, where the legend can
  // be searched.
  o.chart = "-";
  o.timeline = true;
  const auto text = run(o);
  EXPECT_EQ(text.status, 0) << text.err;
  EXPECT_NE(text.out.find("station 2 directory lookup"), std::string::npos) << text.out;
}

TEST(TimelineFixture, TheCommittedCopyIsTheWritersOutput) {
  // The docs' pictures and bench/report read fixtures/timeline: it must be
  // what the records' writer makes (make_timeline_fixture DIR writes it).
  for (const char* name : {"timed.jsonl", "load2.jsonl", "load3.jsonl"}) {
    SCOPED_TRACE(name);
    // When the fixture or the writer changes, the stored copy must be made again or this fails.
    EXPECT_EQ(read_text(testing::kFixtures + "/timeline/" + name),
              read_text(kTimeline + "/" + name));
  }
}

TEST(ReportLatency, PassesOfATestTimedRequestByRequestAreNotQuestioned) {
  // The writer marks such a pass its own way; the report takes the record's
  // latency through the records' reader, whatever the field is called.
  ReportOptions o;
  o.dir = kTimeline;
  o.latency = true;
  const auto t = run(o);
  ASSERT_EQ(t.status, 0) << t.err;
  // No question mark may appear anywhere in the table, not just beside the passes.
  EXPECT_EQ(t.out.find('?'), std::string::npos) << t.out;
  EXPECT_NE(t.out.find("16384 random write "), std::string::npos) << t.out;
  o.format = ReportOptions::Format::json;
  const json doc = json::parse(run(o).out);
  for (const json& p : doc["tests"][0]["passes"]) EXPECT_EQ(p["timed"], true);
}

TEST(ReportLatency, EachTestKeepsItsNumberInTheWholeHistory) {
  // Three tests a day apart; the last one alone still is #3 in every format.
  testing::TimelineFixture f = testing::timeline_fixture();
  karvold::testing::TempDir dir;
  std::string lines;
  // Counts down so that the oldest test is written first and the 23rd, the newest, is the third
  // line.
  for (int day = 2; day >= 0; --day) {
    results::TestRecord r = f.test;
    // Whole days in nanoseconds, zero or negative: day 2 moves the test back 172800 s. Only the
    // test's start and end move with it; the times in its flags and measurements stay as they
    // were.
    const results::UtcNs shift = -day * 86400 * testing::timeline_detail::kSecond;
    r.start_utc += shift;
    r.end_utc += shift;
    r.start_local = "Wed Dec " + std::to_string(23 - day) + " 15:59:58 2026";
    lines += results::to_line(r);
  }
  dir.write("timed.jsonl", lines);
  ReportOptions o;
  o.dir = dir.path();
  // Only the newest test is selected, and it must still be numbered by its place among all three,
  // not as #1.
  o.last = 1;
  o.latency = true;
  const auto table = run(o);
  ASSERT_EQ(table.status, 0) << table.err;
  EXPECT_NE(table.out.find("\n#3 2026-12-23"), std::string::npos) << table.out;
  EXPECT_EQ(table.out.find("#1 "), std::string::npos) << table.out;
  o.format = ReportOptions::Format::csv;
  EXPECT_NE(run(o).out.find("\r\npass,3,2026-12-23"), std::string::npos);
  o.format = ReportOptions::Format::json;
  // In JSON the number is an integer, without the # of the table.
  EXPECT_EQ(json::parse(run(o).out)["tests"][0]["test"], 3);
}

TEST(ReportLatency, TimelineIsAChart) {
  ReportOptions o;
  o.dir = kTimeline;
  o.timeline = true;
  const auto r = run(o);
  // Asking for the timeline without naming a chart is refused with status 2 and a message, rather
  // than falling back to a table.
  EXPECT_EQ(r.status, 2);
  EXPECT_NE(r.err.find("--timeline is a chart"), std::string::npos);
}

}  // namespace
}  // namespace karvold::report
