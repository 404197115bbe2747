// report/series_view_test.cpp - series in the report: one column per series
// with its median and interval, trials on request, CSV and JSON carrying
// each trial and the statistics, the chart's data (golden), and
// --compare with its guard, its refusals and its verdicts.
#include "report/series_view.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cmath>
#include <fstream>
#include <functional>
#include <map>
#include <nlohmann/json.hpp>
#include <sstream>
#include <tuple>

#include "../results/join_cases.hpp"
#include "report/compare.hpp"
#include "report_support.hpp"
#include "results/records.hpp"
#include "support/temp_dir.hpp"

namespace karvold::report {
namespace {

using karvold::testing::TempDir;
using ReportRun = testing::Run;

// A trial whose every measurement runs at `mbit` to the nanosecond: F * 1000
// bytes in 8 ms is F Mbit/s exactly.
results::TestRecord trial(const std::string& id, int number, int trials, double mbit,
                          bool complete = true) {
  // Every trial has the same host, file system and settings, so two series built from it compare
  // as the same set-up until a test changes a field.
  results::TestRecord r;
  r.program.version = "1.0";
  r.host = "station-a";
  r.station = 1;
  // The size is held twice, as the text of the setting and as bytes; here both say 8 MB. The
  // refusal for different file sizes is provoked by changing the bytes alone.
  r.settings.file_size = "8";
  r.file_size_bytes = 8 << 20;
  r.comment = "series " + id;
  r.filesystem.type = "tmpfs";
  r.filesystem.mount_options = "rw";
  char when[32];
  // The number doubles as the minute of the start, so it must stay below 60 and it fixes the order
  // in time. Tests that mix series and lone tests choose numbers that follow on from each other
  // and, where needed, set the trial number afterwards.
  std::snprintf(when, sizeof when, "Thu Dec 24 10:%02d:00 2026", number);
  r.start_local = when;
  r.outcome.complete = complete;
  // One measurement for each step of the run order, twelve in all: the counts "12 of 12" and the
  // rows of the CSV below rest on this.
  for (const results::Step& s : results::kRunOrder) {
    results::Measurement m;
    m.block = s.block;
    m.operation = s.op;
    // For 103 Mbit/s this gives 103000 bytes, that is 824000 bits in 0.008 s. Rounding to whole
    // bytes keeps factors such as 1.3 from losing a byte to truncation.
    m.bytes = static_cast<std::int64_t>(std::llround(mbit * 1000));
    m.elapsed_ns = 8'000'000;
    // The shown texts are the same in every record, so a median such as 103.0 in the report can
    // only come from the bytes and the nanoseconds.
    m.mbit_shown = "1.0000";
    m.seconds_shown = "1.0000";
    r.measurements.push_back(m);
  }
  // An empty identifier makes a lone test; the number of trials is then ignored.
  if (!id.empty()) r.series = results::Series{id, number, trials};
  return r;
}

// The lines are joined without a separator, so to_line has to end each record with its newline.
// All records go into one file in the order given, which is the order in which tests without start
// marks are read.
void write_records(const TempDir& dir, const std::vector<results::TestRecord>& records) {
  std::string text;
  for (const auto& r : records) text += results::to_line(r);
  dir.write("timed.jsonl", text);
}

// Seven trials 100..105 and 200 (the last an outlier), and one of eight
// that failed: the statistics over seven, said so.
std::vector<results::TestRecord> outlier_series() {
  std::vector<results::TestRecord> rs;
  const double figures[] = {100, 101, 102, 103, 104, 105, 200};
  for (int i = 0; i < 7; ++i) rs.push_back(trial("s-one", i + 1, 8, figures[i]));
  // The figure of 50 lies below all the others on purpose: if the failed trial were counted, the
  // minimum and the interval would no longer begin at 100.
  rs.push_back(trial("s-one", 8, 8, 50, false));
  return rs;
}

// Runs the report over a directory with the default options, after letting the caller change them.
// The callback may be empty and is therefore tested before the call; it runs after the directory
// is set and so sees it.
ReportRun report_of(const TempDir& dir, std::function<void(ReportOptions&)> set = {}) {
  ReportOptions o;
  o.dir = dir.path();
  if (set) set(o);
  return testing::run(o);
}

// Covers the table of a series from its heading to its notes: eight trials fold into one column,
// the failed one is counted in "7 of 8" but not in the statistics, and single trials stay out
// until they are asked for.
TEST(SeriesTable, OneColumnWithMedianIntervalLevelAndN) {
  TempDir dir;
  auto rs = outlier_series();
  rs.push_back(trial("", 30, 0, 300));  // a lone test beside the series
  write_records(dir, rs);
  const ReportRun r = report_of(dir);
  ASSERT_EQ(r.status, 0) << r.err;
  // The series first (its first trial is older), then the lone test.
  EXPECT_NE(r.out.find("Series           S1 a"), std::string::npos) << r.out;
  // The lone test is number 9 because each of the eight trials before it counts as a test,
  // although they share one column.
  EXPECT_NE(r.out.find("#9"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("Trials (n)       7 of 8"), std::string::npos) << r.out;
  // With seven trials the interval from the smallest to the largest misses the median only if all
  // seven fall on one side of it: 1 - 2/2^7 = 0.984375.
  EXPECT_NE(r.out.find("Interval level   98.44%"), std::string::npos) << r.out;
  // Median 103 of the seven, interval x(1)..x(7) at 98.44%.
  EXPECT_NE(r.out.find("  seq. write     103.0 "), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("                 100.0..200.0"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("7 of the 8 trials completed"), std::string::npos) << r.out;
  // 200 is the figure of trial 7, far from 100..105. The outlier is only named: the interval above
  // still reaches to 200.0.
  EXPECT_NE(r.out.find("16384 B random write): outlier trial 7 (200.0), outside the"),
            std::string::npos)
      << r.out;
  // The upper end lies further from the median than the lower one: (200 - 103) / 103 = 0.942.
  EXPECT_NE(r.out.find("noisy: an end of the interval lies 94.2% from the"), std::string::npos)
      << r.out;
  // The trials only on request.
  EXPECT_EQ(r.out.find("Trials of S1"), std::string::npos);
  // The same records with each trial shown; the table of trials then includes number 8, which did
  // not complete.
  const ReportRun each = report_of(dir, [](ReportOptions& o) { o.each_trial = true; });
  ASSERT_EQ(each.status, 0);
  EXPECT_NE(each.out.find("Trials of S1 (s-one), as recorded:"), std::string::npos) << each.out;
  EXPECT_NE(each.out.find("#8"), std::string::npos);  // all eight trials, the failed one too
}

// With twelve records and a limit of two, counting records would leave only the last two trials of
// id2. Counting columns keeps id1 and id2 whole and drops id0.
TEST(SeriesTable, LastCountsSeriesAsOneColumn) {
  TempDir dir;
  std::vector<results::TestRecord> rs;
  // The numbers run on from series to series, 1 to 4, 5 to 8 and 9 to 12, so the minutes put id0
  // first and id2 last.
  for (int s = 0; s < 3; ++s)
    for (int i = 0; i < 4; ++i)
      rs.push_back(trial("id" + std::to_string(s), i + 1 + 4 * s, 4, 100));
  write_records(dir, rs);
  const ReportRun r = report_of(dir, [](ReportOptions& o) { o.last = 2; });
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_NE(r.out.find("series id1"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("series id2"), std::string::npos) << r.out;
  EXPECT_EQ(r.out.find("series id0"), std::string::npos) << r.out;
}

// Three lone tests, a series of two trials, one more lone test, then a
// second series: each column is named as in the whole history whatever
// the selection, in the table, the CSV and the JSON.
TEST(SeriesTable, ColumnsKeepTheirNamesWhateverTheSelection) {
  TempDir dir;
  std::vector<results::TestRecord> rs;
  // The minutes 1 to 8 give the order of the whole history: tests #1 to #3, then S1 from tests 4
  // and 5, then #6, then S2 from tests 7 and 8.
  for (int i = 1; i <= 3; ++i) rs.push_back(trial("", i, 0, 100));
  rs.push_back(trial("first", 4, 2, 100));
  rs.push_back(trial("first", 5, 2, 100));
  rs.push_back(trial("", 6, 0, 100));
  rs.push_back(trial("second", 7, 2, 100));
  rs.push_back(trial("second", 8, 2, 100));
  // The number passed to trial() served as the minute and left trial numbers such as 4 and 5 in
  // series of two. Indexes 3 and 6 are the first trials of their series, 4 and 7 the second.
  for (std::size_t i = 3; i < rs.size(); ++i)
    if (rs[i].series) rs[i].series->trial = i == 3 || i == 6 ? 1 : 2;
  write_records(dir, rs);
  struct Case {
    std::size_t last;
    const char* heads;  // the table's first line of columns
  };
  // Names stay while the letters of the notes start again with each selection: S2 is marked b
  // beside S1, but a when S1 is not shown.
  const Case kCases[] = {
      {0, "Series           #1             #2             #3             S1 a"},
      {3, "Series           S1 a           #6             S2 b"},
      {2, "Series           #6             S2 a"},
      {1, "Series           S2 a"},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.last);
    const ReportRun r = report_of(dir, [&](ReportOptions& o) { o.last = c.last; });
    ASSERT_EQ(r.status, 0) << r.err;
    // The newline ends the heading line, so a further column on it would fail the case. With all
    // six columns selected, the line holds the first four.
    EXPECT_NE(r.out.find(std::string(c.heads) + "\n"), std::string::npos) << r.out;
    const ReportRun csv = report_of(dir, [&](ReportOptions& o) {
      o.last = c.last;
      o.format = ReportOptions::Format::csv;
    });
    // S1 is left out by the limits 2 and 1 only. The newline in front of the name ties the match
    // to the start of a row.
    EXPECT_EQ(csv.out.find("\nS1,") == std::string::npos, c.last == 2 || c.last == 1) << csv.out;
    EXPECT_NE(csv.out.find("\nS2,"), std::string::npos);
    const ReportRun js = report_of(dir, [&](ReportOptions& o) {
      o.last = c.last;
      o.format = ReportOptions::Format::json;
    });
    // The series follow the records in the JSON array and S2 is the newer one, so it is the last
    // element under every limit.
    EXPECT_EQ(nlohmann::json::parse(js.out).back()["label"], "S2");
  }
}

// Beside a series a lone test keeps the letters of its verdicts, and a
// series' column carries its trials' verdicts, each with how many of them.
TEST(SeriesTable, VerdictsOfLoneTestsAndOfEachSeriesTrials) {
  TempDir dir;
  std::vector<results::TestRecord> rs;
  // The lone test gets both kinds of verdict: one for the whole test, without block or operation,
  // and one for a single measurement, named by its block of 512 and its operation.
  rs.push_back(trial("", 1, 0, 100));
  rs.back().verdicts.push_back({"write-behind", results::Scope::test, std::nullopt, std::nullopt,
                                "Faster than the link.", false});
  rs.back().verdicts.push_back({"too-short", results::Scope::measurement, 512,
                                results::Operation::sequential_read, "Under 200 ms.", false});
  for (int i = 1; i <= 6; ++i) {
    // Minute 1 belongs to the lone test, so the trials start at minute 2. Their trial numbers are
    // then set back to 1 to 6, since the notes list trials by these numbers.
    rs.push_back(trial("six", 1 + i, 6, 100 + i));
    rs.back().series->trial = i;
    // Trials 1 to 3 are too short and only trial 6 is marked write-behind, which gives one run of
    // trials, printed as "1-3", and one single trial, printed as "6".
    if (i <= 3)
      rs.back().verdicts.push_back({"too-short", results::Scope::measurement, 512,
                                    results::Operation::sequential_read, "Under 200 ms.", false});
    if (i == 6)
      rs.back().verdicts.push_back({"write-behind", results::Scope::test, std::nullopt,
                                    std::nullopt, "Faster than the link.", false});
  }
  write_records(dir, rs);
  const ReportRun r = report_of(dir);
  ASSERT_EQ(r.status, 0) << r.err;
  // #1: its whole-test verdict on its heading, its measurement verdict on the figure.
  EXPECT_NE(r.out.find("Series           #1 a           S1 "), std::string::npos) << r.out;
  // A lone test's verdict is printed without a count of trials, unlike those of the series further
  // down.
  EXPECT_NE(r.out.find("#1: write-behind: Faster than the link."), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("#1 (512 B seq. read): too-short: Under 200 ms."), std::string::npos)
      << r.out;
  // S1: each verdict with the count of trials it holds for.
  EXPECT_NE(r.out.find("S1 (512 B seq. read): too-short in 3 of 6 trials (1-3): Under 200 ms."),
            std::string::npos)
      << r.out;
  EXPECT_NE(r.out.find("S1: write-behind in 1 of 6 trials (6): Faster than the link."),
            std::string::npos)
      << r.out;
}

// Loads record their runs after the series, so no trial's record lists
// them: the report joins each run to the trials whose own windows it
// overlaps and says, per series, which trials each load met.
TEST(SeriesTable, LoadsMetByEachTrialFromTheReportsJoin) {
  using results::testing::kSec;
  const results::UtcNs base = results::testing::kJoinBase;
  TempDir dir;
  std::vector<results::TestRecord> rs;
  // The windows are 100..160, 200..260, 300..360 and 400..460 seconds after the base, with 40
  // seconds free between neighbours. Loads are joined by these marks and not by the minutes in
  // start_local.
  for (int i = 1; i <= 4; ++i) {  // trial i: flag.srt at i * 100 s, flag.fin 60 s later
    rs.push_back(trial("loaded", i, 4, 100 + i));
    rs.back().flags = {base + i * 100 * kSec, base + (i * 100 + 60) * kSec, 1.0};
  }
  write_records(dir, rs);
  struct Run {
    int station;
    const char* load;
    results::UtcNs began, ended;  // seconds after base
  } runs[] = {
      {2, "network", 95, 270},    // trials 1 and 2
      {3, "disk", 301, 350},      // trial 3
      {4, "directory", 90, 470},  // every trial
      {5, "network", 170, 190},   // between trials 1 and 2: none
  };
  // Each load's record goes into a file of its own beside timed.jsonl, under the name recorded_run
  // gave it. The kind of load is set before the line is made, so the file holds it.
  for (const Run& run : runs) {
    results::GatheredLoad g = results::testing::recorded_run(
        run.station, "ws", base + run.began * kSec, base + run.ended * kSec, 0.2, 0, true);
    g.record.load = run.load;
    dir.write(g.file, results::to_line(g.record));
  }
  const ReportRun r = report_of(dir);
  ASSERT_EQ(r.status, 0) << r.err;
  // Only the text from the heading on is searched, so a match elsewhere in the report does not
  // count. If the heading is absent, substr throws and the test fails.
  const std::string loads = r.out.substr(r.out.find("Loads met"));
  for (const char* said : {"Loads met        2 network", "  trials 1, 2", "3 disk", "  trial 3",
                           "4 directory", "  every trial"})
    EXPECT_NE(loads.find(said), std::string::npos) << said << "\n" << loads;
  // Station 5 ran from 170 to 190, inside the gap between 160 and 200. A join over the span of the
  // whole series would wrongly include it.
  EXPECT_EQ(loads.find("5 network"), std::string::npos) << loads;
  // Trial by trial, as the table of single tests shows them.
  const ReportRun each = report_of(dir, [](ReportOptions& o) { o.each_trial = true; });
  ASSERT_EQ(each.status, 0) << each.err;
  const std::string trials = each.out.substr(each.out.find("Trials of S1"));
  ASSERT_NE(trials.find("Loads (op/s)     2 network"), std::string::npos) << trials;
  struct Met {
    const char* trial;
    const char* load;
    bool met;
  };
  // The pairs are checked both ways: a load has to be noted under a trial it met and must not be
  // under one it missed. Station 3, for instance, ran from 301 to 350, inside trial 3 and over
  // before trial 4 began at 400.
  for (const Met& m :
       {Met{"#1", "2 (network)", true}, Met{"#2", "2 (network)", true},
        Met{"#3", "2 (network)", false}, Met{"#3", "3 (disk)", true}, Met{"#4", "3 (disk)", false},
        Met{"#1", "4 (directory)", true}, Met{"#4", "4 (directory)", true},
        Met{"#1", "5 (network)", false}, Met{"#2", "5 (network)", false}}) {
    const std::string note = std::string(m.trial) + ": load of station " + m.load + " found";
    EXPECT_EQ(trials.find(note) != std::string::npos, m.met) << note << "\n" << trials;
  }
}

TEST(SeriesOutputs, CsvAndJsonCarryEachTrialAndTheStatistics) {
  TempDir dir;
  write_records(dir, outlier_series());
  const ReportRun csv =
      report_of(dir, [](ReportOptions& o) { o.format = ReportOptions::Format::csv; });
  ASSERT_EQ(csv.status, 0) << csv.err;
  std::istringstream lines(csv.out);
  std::string header, line;
  // The header is taken off first, so that the loop below sees rows of figures only.
  std::getline(lines, header);
  EXPECT_NE(header.find(",series,trial,n,interval_low,interval_high,level,min,max,cv,"
                        "outlier_trials"),
            std::string::npos)
      << header;
  std::size_t trial_rows = 0;
  std::string series_row;
  // Rows of the trials and rows of the series both carry the identifier; the field "series" tells
  // them apart. Of the series' rows only the one for sequential writes of 512 bytes is kept.
  while (std::getline(lines, line)) {
    if (line.find(",s-one,") != std::string::npos && line.find(",series,") == std::string::npos)
      ++trial_rows;
    if (line.rfind("S1,", 0) == 0 && line.find(",512,sequential_write,") != std::string::npos)
      series_row = line;
  }
  // The failed trial is counted too: the outputs carry every record, and only the statistics leave
  // it out.
  EXPECT_EQ(trial_rows, 8u * 12u);  // each trial's each measurement
  EXPECT_NE(series_row.find(",103.0,,,,noisy,"), std::string::npos) << series_row;
  // The fields are series, an empty trial, n, the interval, the level, minimum and maximum. n is
  // 7, the trials used, and the level is not rounded as it is in the table.
  EXPECT_NE(series_row.find(",s-one,,7,100.0,200.0,0.984375,100.0,200.0,"), std::string::npos)
      << series_row;
  // Rows end in CR LF and getline removes only the LF. Matching up to the CR proves that the
  // outlier's number is the last field.
  EXPECT_NE(series_row.find(",7\r"), std::string::npos) << series_row;  // the outlier trial

  const ReportRun js =
      report_of(dir, [](ReportOptions& o) { o.format = ReportOptions::Format::json; });
  ASSERT_EQ(js.status, 0) << js.err;
  const auto all = nlohmann::json::parse(js.out);
  // The records come first, the failed one included, and the object of the series stands last,
  // which is why back() is used below.
  ASSERT_EQ(all.size(), 9u);  // eight records, one series
  EXPECT_EQ(all[0]["series"]["id"], "s-one");
  const auto& s = all.back();
  EXPECT_EQ(s["kind"], "series");
  EXPECT_EQ(s["trials"], 8);
  EXPECT_EQ(s["complete"], 7);
  const auto& m = s["measurements"][0];
  EXPECT_EQ(m["median_mbit"], 103.0);
  // The interval is a pair of numbers and the level a fraction, so a reader of the JSON need not
  // parse the table's "100.0..200.0" or "98.44%".
  EXPECT_EQ(m["interval_mbit"], nlohmann::json({100.0, 200.0}));
  EXPECT_EQ(m["level"], 0.984375);
  EXPECT_EQ(m["outlier_trials"], nlohmann::json({7}));
  EXPECT_EQ(m["noisy"], true);
}

// Six series of four trials, figures that differ by series, operation and
// block: the chart's data is held to the golden file.
TEST(SeriesChart, GoldenDataOfSixSeriesInPanels) {
  // The tests are built directly in the report's own type, without records or files, so only the
  // grouping into columns and the chart's script are under test.
  std::vector<report::Test> tests;
  for (int s = 0; s < 6; ++s)
    for (int i = 0; i < 4; ++i) {
      report::Test t;
      t.series = results::Series{"series-" + std::to_string(s), i + 1, 4};
      t.date_line = "Thu Dec 24 10:0" + std::to_string(s) + ":00 2026";
      // The key holds the date and time as digits, so 100 is one minute. It has to agree with the
      // date line above it.
      t.date_key = 20261224100000 + s * 100;
      t.comment = "set-up " + std::to_string(s + 1);
      // Each figure depends on series, block and operation, so a value drawn in the wrong place
      // changes the data. For the first block and operation, the series with s = 2 has 120, 121,
      // 122 and then 160, where the others rise by one per trial.
      for (std::size_t b = 0; b < kBlocks.size(); ++b)
        for (std::size_t op = 0; op < kOperations.size(); ++op)
          t.precise_value[b][op] =
              (100.0 + 10 * s) * static_cast<double>(b + 1) * (1 + 0.1 * static_cast<double>(op)) +
              (i == 3 && s == 2 ? 40 : i);  // series 3 noisy
      tests.push_back(t);
    }
  // The pointers are taken only when the vector is complete; a push_back after this could move the
  // tests and leave them dangling.
  std::vector<const report::Test*> selected;
  for (const report::Test& t : tests) selected.push_back(&t);
  const std::vector<SeriesColumn> columns = series_columns(selected);
  ASSERT_EQ(columns.size(), 6u);
  // The terminal is asked for 960 by 600. The script has to raise the height to 760 by itself,
  // which the first check below looks for.
  const std::string script =
      series_chart_script(columns, "pngcairo size 960,600 font 'sans,10' background rgb 'white'");
  // Small multiples: one panel per operation, the key alone below them.
  EXPECT_NE(script.find("size 960,760"), std::string::npos);
  EXPECT_NE(script.find("set multiplot"), std::string::npos);
  for (const auto& o : kOperations)
    EXPECT_NE(script.find("set title '" + std::string(o.name) + "'"), std::string::npos);
  EXPECT_NE(script.find("set key at screen 0.5,0.17 center top"), std::string::npos);
  // The verdict mark is an open ring, no line's marker.
  EXPECT_NE(script.find("with points pt 6 ps 3.2"), std::string::npos);
  EXPECT_EQ(script.find("with yerrorlines lw 2 lc rgb '#1f77b4' dt 1 pt 6 "), std::string::npos);

  std::string data;
  // Cuts the data blocks out of the script. The flag is set before a line is added and cleared
  // after, so the opening line and the closing EOD are kept and the golden file also shows which
  // block the figures belong to.
  std::istringstream in(script);
  bool inside = false;
  for (std::string line; std::getline(in, line);) {
    if (line.find(" << EOD") != std::string::npos) inside = true;
    if (inside) data += line + "\n";
    if (line == "EOD") inside = false;
  }
  const std::string golden = testing::kFixtures + "/series_chart_data.txt";
  // The temporary stream is closed at the end of this statement, before the file is read back
  // below. A run with the variable set therefore compares the data with itself and passes; the
  // change shows up in the golden file.
  if (std::getenv("KARVOLD_UPDATE_GOLDEN")) std::ofstream(golden) << data;
  std::ifstream g(golden);
  std::stringstream want;
  want << g.rdbuf();
  EXPECT_EQ(data, want.str()) << "KARVOLD_UPDATE_GOLDEN=1 rewrites " << golden;
}

// --compare over records written to a directory; the runs' output.
ReportRun compare_of(const std::vector<results::TestRecord>& records, const std::string& a,
                     const std::string& b) {
  // The directory only has to last until the report has run, since the result holds its texts by
  // value.
  TempDir dir;
  write_records(dir, records);
  return report_of(dir, [&](ReportOptions& o) { o.compare = {a, b}; });
}

// Side A's trials are written before side B's, so with n figures on A the tests are numbered 1 to
// n for A and from n + 1 for B. Both sides use the same minutes, and no start marks are set.
std::vector<results::TestRecord> two_series(const std::vector<double>& a,
                                            const std::vector<double>& b) {
  std::vector<results::TestRecord> rs;
  for (std::size_t i = 0; i < a.size(); ++i)
    rs.push_back(trial("side-a", static_cast<int>(i + 1), static_cast<int>(a.size()), a[i]));
  for (std::size_t i = 0; i < b.size(); ++i)
    rs.push_back(trial("side-b", static_cast<int>(i + 1), static_cast<int>(b.size()), b[i]));
  return rs;
}

// With seven against seven and no overlap, the smallest two-sided p is 2 / C(14,7) = 2 / 3432 =
// 0.00058, and Holm's factor of 12 makes it 0.007. With three against three it is 2 / C(6,3) =
// 0.1, so even a doubled speed cannot be shown. The ratio is that of the medians, 123 / 103 =
// 1.19.
TEST(Compare, VerdictsOverEveryMeasurementWithHolm) {
  struct Case {
    const char* name;
    std::vector<double> a, b;
    std::vector<std::string> said;
  } cases[] = {
      {"B clearly faster",
       {100, 101, 102, 103, 104, 105, 106},
       {120, 121, 122, 123, 124, 125, 126},
       {"B/A 1.19 (1.16..1.23, 96.2%)", "p 0.00058 exact, Holm 0.007", "B faster by 19% (16..23%)",
        "B differs from A in 12 of 12 measurements"}},
      {"interleaved, the same",
       {100, 102, 104, 106, 108, 110, 112},
       {101, 103, 105, 107, 109, 111, 113},
       {"no difference shown", "No difference shown in any measurement"}},
      {"3 against 3 cannot show one",
       {100, 101, 102},
       {200, 201, 202},
       {"p 0.1 exact", "B/A 1.99 (1.96..2.02, 90.0%: too few trials for 95%)",
        "no difference shown (too few trials for 95%: the smallest two-sided p of 3\n"
        "  against 3 trials is 0.1)"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const ReportRun r = compare_of(two_series(c.a, c.b), "side-a", "side-b");
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_NE(r.out.find("A = series side-a"), std::string::npos) << r.out;
    // Both sides come from trial() unchanged, so the guard must find no difference in any of the
    // cases.
    EXPECT_NE(r.out.find("the same in every recorded respect"), std::string::npos) << r.out;
    for (const std::string& s : c.said)
      EXPECT_NE(r.out.find(s), std::string::npos) << s << "\n" << r.out;
  }
}

// The order the sides' trials ran in, by their records' start marks: sides
// run one after the other are said to be so, with how to run them in turn;
// a side whose figures move with its trial order is said to drift.
TEST(Compare, TrialOrderAndDriftAreSaid) {
  struct Run {
    char side;  // 'a' or 'b'
    double mbit;
  };
  // Turns a list of runs into records in that order, numbering the trials of each side separately.
  // Without start marks only the order of the lines is left.
  const auto records = [](const std::vector<Run>& runs, bool stamped) {
    const results::UtcNs t0 = *results::parse_utc("2026-12-24T10:00:00.000Z");
    std::vector<results::TestRecord> rs;
    int trial_of[2] = {0, 0};
    int count[2] = {0, 0};
    // The sides are counted first because every record states how many trials its series has.
    for (const Run& r : runs) ++count[r.side - 'a'];
    for (std::size_t i = 0; i < runs.size(); ++i) {
      const int s = runs[i].side - 'a';
      results::TestRecord t = trial(s ? "side-b" : "side-a", ++trial_of[s], count[s], runs[i].mbit);
      char when[48];
      // trial() would give both sides the same minutes. The place in the list is used instead, so
      // the local time agrees with the order of the runs.
      std::snprintf(when, sizeof when, "Thu Dec 24 10:%02d:00 2026", static_cast<int>(i % 60));
      t.start_local = when;
      if (stamped) {
        // Tests start 60 seconds apart and last 30, so none overlap. With seven tests a side run
        // back to back, A's last starts at 10:06:00 and B's first at 10:07:00, the times expected
        // below.
        t.start_utc = t0 + static_cast<results::UtcNs>(i) * 60'000'000'000;
        t.end_utc = t.start_utc + 30'000'000'000;
      }
      rs.push_back(std::move(t));
    }
    return rs;
  };
  // Steady figures (S 3 of 21 pairs: no order) and a rising run.
  const std::vector<double> steady = {103, 100, 106, 101, 105, 102, 104};
  // All 21 pairs rise, so tau is 1. Only this order and its reverse are as extreme among the 7! =
  // 5040 orders, so p is 2 / 5040 = 0.0004.
  const std::vector<double> rising = {100, 101, 102, 103, 104, 105, 106};
  const auto back_to_back = [](const std::vector<double>& a, const std::vector<double>& b) {
    std::vector<Run> runs;
    for (double f : a) runs.push_back({'a', f});
    for (double f : b) runs.push_back({'b', f});
    return runs;
  };
  // Takes one run of A and then one of B. The length of the first list drives the loop, so the
  // second must be at least as long.
  const auto in_turn = [](const std::vector<double>& a, const std::vector<double>& b) {
    std::vector<Run> runs;
    for (std::size_t i = 0; i < a.size(); ++i) {
      runs.push_back({'a', a[i]});
      runs.push_back({'b', b[i]});
    }
    return runs;
  };
  // Both halves hold the same figures, so swapping the letters is enough to put B in front.
  std::vector<Run> b_first = back_to_back(steady, steady);
  for (Run& r : b_first) r.side = r.side == 'a' ? 'b' : 'a';
  const char* kApart = "not interleaved: every test of A began before every test";
  const char* kHow = "karvold test --trials N --dirs A,B";
  struct Case {
    const char* name;
    std::vector<Run> runs;
    bool stamped;
    // The second list holds what must not be printed: a run in turn must not be called
    // uninterleaved, and a steady side must not be said to drift.
    std::vector<std::string> said, unsaid;
  } cases[] = {
      {"back to back, steady",
       back_to_back(steady, steady),
       true,
       {"Order of the trials", kApart, "10:06:00.000Z", "10:07:00.000Z", "a drift of", kHow},
       {"drifts"}},
      {"B first",
       b_first,
       true,
       {"not interleaved: every test of B began before every test"},
       {kApart}},
      {"in turn, steady", in_turn(steady, steady), true, {}, {"Order of the trials"}},
      {"in turn, A drifting",
       in_turn(rising, steady),
       true,
       {"A drifts with its trial order in 12 of 12 measurements",
        "  512 B seq. write     tau  1.00, p 0.0004 exact, 7 trials"},
       {"not interleaved", "B drifts"}},
      {"in turn, B falling",
       in_turn(steady, {106, 105, 104, 103, 102, 101, 100}),
       true,
       {"B drifts with its trial order in 12 of 12",
        "16384 B random write tau -1.00, p 0.0004 exact, 7 trials"},
       {"not interleaved", "A drifts"}},
      // Without start marks nothing is known of the order; the drift is
      // still judged in the order the tests were read.
      {"back to back without start marks",
       back_to_back(steady, rising),
       false,
       {"B drifts"},
       {"not interleaved"}},
      {"one test a side", {{'a', 100}, {'b', 100}}, true, {}, {"Order of the trials"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const ReportRun r = compare_of(records(c.runs, c.stamped), "side-a", "side-b");
    ASSERT_EQ(r.status, 0) << r.err;
    for (const std::string& s : c.said)
      EXPECT_NE(r.out.find(s), std::string::npos) << s << "\n" << r.out;
    for (const std::string& s : c.unsaid)
      EXPECT_EQ(r.out.find(s), std::string::npos) << s << "\n" << r.out;
    // The notes stand between the set-up guard and the figures.
    if (const auto at = r.out.find("Order of the trials"); at != std::string::npos) {
      // Checked only where the section is printed; the cases that run in turn without a drift have
      // none.
      EXPECT_LT(r.out.find("Set-up, B against A"), at);
      EXPECT_LT(at, r.out.find("512 B seq. write    "));
    }
  }
}

TEST(Compare, GuardListsEveryDifferenceInSetUp) {
  // Both sides have the same figures, so the lines checked below can only come from the
  // differences set in the loop.
  auto rs = two_series({100, 101, 102, 103, 104, 105}, {100, 101, 102, 103, 104, 105});
  for (auto& r : rs)
    if (r.series->id == "side-b") {
      r.filesystem.type = "fuse.sshfs";
      r.filesystem.mount_options = "rw,nosuid";
      r.io.mode = results::IoMode::buffered;
      r.host = "station-b";
      r.program.version = "1.1";
      // The entry names a record file that is never written to the directory. The guard can
      // therefore list the load met but has to say that there is no load record to take the
      // latency timing from.
      results::LoadEntry load;
      load.station = 2;
      load.load = "network";
      load.record = "load2.jsonl";
      r.loads.push_back(load);
    }
  const ReportRun r = compare_of(rs, "side-a", "side-b");
  ASSERT_EQ(r.status, 0) << r.err;
  for (const char* line :
       {"file system type: A tmpfs; B fuse.sshfs", "mount options: A rw; B rw,nosuid",
        "I/O mode: A direct; B buffered", "host: A station-a; B station-b",
        "program version: A 1.0; B 1.1", "loads met: A no load; B station 2 network",
        "latency timing of the loads: A no load; B station 2 network: no load record",
        "flushes on or off: not held by the records"})
    EXPECT_NE(r.out.find(line), std::string::npos) << line << "\n" << r.out;
  // The guard stands before the figures.
  EXPECT_LT(r.out.find("file system type"), r.out.find("512 B seq. write"));
}

// Flushes on or off where the records say, and every I/O mode by its name;
// a record that does not say whether it flushed is never a difference.
TEST(Compare, GuardComparesFlushesWhereRecordedAndEveryIoMode) {
  using Flush = std::optional<bool>;
  struct Case {
    const char* name;
    // One entry per trial, in trial order; an empty one is a record that does not say whether it
    // flushed. The lists must be as long as the lists of figures used below, four a side.
    std::vector<Flush> a, b;
    results::IoMode mode_a, mode_b;
    std::vector<std::string> said, unsaid;
  } cases[] = {
      {"on against off",
       {true, true, true, true},
       {false, false, false, false},
       results::IoMode::direct,
       results::IoMode::direct,
       {"flushes: A on; B off"},
       {"the same in every recorded respect", "not recorded", "not held"}},
      {"on against on",
       {true, true, true, true},
       {true, true, true, true},
       results::IoMode::direct,
       results::IoMode::direct,
       {"the same in every recorded respect"},
       {"flushes"}},
      {"on against records that do not say",
       {true, true, true, true},
       {{}, {}, {}, {}},
       results::IoMode::direct,
       results::IoMode::direct,
       {"the same in every recorded respect",
        "(flushes on or off: not recorded in B's 4 tests, so not compared there)"},
       {"flushes: A"}},
      {"partly recorded, differing",
       {true, {}, true, true},
       {false, false, false, false},
       results::IoMode::direct,
       results::IoMode::direct,
       {"flushes: A on; B off",
        "(flushes on or off: not recorded in 1 of A's 4 tests, so not compared there)"},
       {}},
      {"mixed against protocol",
       {false, false, false, false},
       {false, false, false, false},
       results::IoMode::mixed,
       results::IoMode::protocol,
       {"I/O mode: A mixed; B protocol"},
       {"flushes"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto rs = two_series({100, 101, 102, 103}, {100, 101, 102, 103});
    // The records of A come first, so an index from c.a.size() on belongs to B and is shifted back
    // by that size to find its entry.
    for (std::size_t i = 0; i < rs.size(); ++i) {
      const bool b = i >= c.a.size();
      rs[i].io.flush_after_writes = b ? c.b[i - c.a.size()] : c.a[i];
      rs[i].io.mode = b ? c.mode_b : c.mode_a;
    }
    const ReportRun r = compare_of(rs, "side-a", "side-b");
    ASSERT_EQ(r.status, 0) << r.err;
    // Everything before the first measurement is the guard. Cutting there keeps the figures and
    // verdicts below from satisfying or upsetting the checks.
    const std::string guard = r.out.substr(0, r.out.find("512 B seq. write"));
    for (const std::string& s : c.said)
      EXPECT_NE(guard.find(s), std::string::npos) << s << "\n" << guard;
    for (const std::string& s : c.unsaid)
      EXPECT_EQ(guard.find(s), std::string::npos) << s << "\n" << guard;
  }
}

TEST(Compare, SelectorsAndRefusals) {
  // The eight records are numbered 1 to 4 for side-a and 5 to 8 for side-b, which the cases that
  // select by number rely on.
  auto base = two_series({100, 101, 102, 103}, {110, 111, 112, 113});
  // This copy and the two after it change side B in one respect each, so every refusal has a
  // single cause.
  auto bigger = base;
  for (auto& r : bigger)
    if (r.series->id == "side-b") r.file_size_bytes = 16 << 20;
  // Without its measurements at 512 bytes B has fewer figures than A, and the comparison is
  // refused instead of being narrowed to what both have.
  auto fewer = base;
  for (auto& r : fewer)
    if (r.series->id == "side-b")
      std::erase_if(r.measurements, [](const results::Measurement& m) { return m.block == 512; });
  // B's series is still found by its identifier here; it is refused later, because no complete
  // trial is left to compare.
  auto failed = base;
  for (auto& r : failed)
    if (r.series->id == "side-b") r.outcome.complete = false;
  struct Case {
    const char* name;
    std::vector<results::TestRecord> records;
    std::string a, b;
    int status;
    std::string said;
  } cases[] = {
      {"a part of an identifier", base, "de-a", "de-b", 0, "A = series side-a"},
      {"a test number", base, "1", "5", 0, "A = test #1"},
      {"match text", base, "m:series side-a", "side-b", 0,
       "A = the tests matching 'series side-a'"},
      {"nothing on B", base, "side-a", "nowhere", 1,
       "B ('nowhere') selects nothing: no series of that identifier"},
      {"a number beyond", base, "side-a", "99", 1, "no test #99 (there are 8 tests"},
      {"ambiguous part", base, "side-a", "side", 1, "is part of 2 series' identifiers"},
      {"different file sizes", bigger, "side-a", "side-b", 1,
       "the sides differ in file size: A 8 MB, B 16 MB"},
      {"different block sizes", fewer, "side-a", "side-b", 1,
       "the sides differ in block sizes or measurements: only A has 512 B seq. write"},
      {"no complete trial", failed, "side-a", "side-b", 1,
       "none of its 4 tests is a complete test"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const ReportRun r = compare_of(c.records, c.a, c.b);
    EXPECT_EQ(r.status, c.status) << r.out << r.err;
    // A refusal is explained on the error stream, while an accepted selector shows in the heading
    // of the comparison.
    EXPECT_NE((c.status ? r.err : r.out).find(c.said), std::string::npos) << r.out << r.err;
  }
}

// The series of a client comparison: the URL's (the server itself) and the
// mount's, each naming the other.
std::vector<results::TestRecord> client_pair(const std::string& url, const std::string& mount,
                                             const std::vector<double>& at_url, double by,
                                             const char* hour) {
  // Every figure through the mount is the one at the URL times the same factor, so the factor is
  // the expected ratio in all measurements.
  std::vector<double> at_mount;
  for (double x : at_url) at_mount.push_back(x * by);
  std::vector<results::TestRecord> rs;
  // Goes over the two sides, the URL first. Each gets its own identifier, the other's as its
  // partner, its side and its figures.
  for (auto [id, other, side, figures] :
       {std::tuple{url, mount, "url", at_url}, std::tuple{mount, url, "mount", at_mount}})
    for (std::size_t i = 0; i < figures.size(); ++i) {
      results::TestRecord r =
          trial(id, static_cast<int>(i + 1), static_cast<int>(figures.size()), figures[i]);
      r.series->side = side;
      r.series->paired_with = other;
      // Exactly three characters are replaced, so the hour must be given with its colon, as "09:".
      // The first "10:" in the text is the hour, even for a trial that starts at minute 10. The
      // hour decides which pair is the latest.
      r.start_local.replace(r.start_local.find("10:"), 3, hour);
      rs.push_back(std::move(r));
    }
  return rs;
}

TEST(Compare, ClientEffectOfAPairWhicheverWayNamed) {
  const std::vector<double> url{100, 101, 102, 103, 104, 105};
  // Three pairs share one directory, starting at 9, 10 and 8 o'clock. The pair of four trials is
  // written last although it is the oldest, so the latest pair has to be found by its start and
  // not by its place in the file.
  auto rs = client_pair("old-url", "old-mount", url, 1.0, "09:");
  for (auto& r : client_pair("new-url", "new-mount", url, 1.3, "10:")) rs.push_back(r);
  // Four trials a side: half as fast through the mount in every trial, yet
  // no measurement survives Holm's correction over twelve.
  for (auto& r : client_pair("foururl", "fourmount", {100, 101, 102, 103}, 0.5, "08:"))
    rs.push_back(r);
  // The part "-" is held by the identifiers of the old and the new pair but not by foururl and
  // fourmount, hence 2 comparisons. For four against four, p is at best 2 / C(8,4) = 0.0286, and
  // twelve times that is 0.34. The median of 100..105 is 102.5, and 1.3 times that is about 133.2.
  struct Case {
    const char* name;
    // An empty client_effect asks for the latest pair, any other text for the pair with that text
    // in one of its identifiers. With --compare the order of the sides stays as named, so the
    // ratio has to be turned round to read mount over URL.
    std::function<void(ReportOptions&)> set;
    int status;
    std::vector<std::string> said;
  } cases[] = {
      {"the latest pair",
       [](ReportOptions& o) { o.client_effect = ""; },
       0,
       {"A = series new-url", "B = series new-mount", "B/A is the client's share",
        "client-effect: Through the mount 133.2 Mbit/s, through the protocol's\n"
        "  library 102.5 Mbit/s: the mount gives 1.30 times",
        "more than 10% faster than the server itself",
        "faster in 12, slower in 0, within in 0, not shown in 0 of 12"}},
      {"a pair by its mount's identifier",
       [](ReportOptions& o) { o.client_effect = "old-mo"; },
       0,
       {"A = series old-url", "the mount within 10% of the server itself",
        "faster in 0, slower in 0, within in 12, not shown in 0 of 12"}},
      {"--compare with the mount first",
       [](ReportOptions& o) {
         o.compare = {"new-mount", "new-url"};
       },
       0,
       {"A = series new-mount", "mount/URL is the client's share", "  mount/URL 1.3 (",
        "faster in 12"}},
      {"a pair the comparison shows no difference in: no client-effect verdict",
       [](ReportOptions& o) { o.client_effect = "four"; },
       0,
       {"Holm 0.34\n  no difference shown\n  no client-effect verdict: no difference shown\n",
        "No difference shown in any measurement",
        "faster in 0, slower in 0, within in 0, not shown in 12 of 12"}},
      {"no such pair",
       [](ReportOptions& o) { o.client_effect = "nowhere"; },
       1,
       {"--client-effect: no series of a client comparison whose identifier holds 'nowhere'"}},
      {"a part of both pairs",
       [](ReportOptions& o) { o.client_effect = "-"; },
       1,
       {"'-' is part of the identifiers of 2 client comparisons"}},
  };
  TempDir dir;
  write_records(dir, rs);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const ReportRun r = report_of(dir, c.set);
    EXPECT_EQ(r.status, c.status) << r.err;
    for (const std::string& said : c.said)
      EXPECT_NE((c.status ? r.err : r.out).find(said), std::string::npos) << said << "\n"
                                                                          << r.out << r.err;
  }
  // Series that are no client comparison give none.
  TempDir plain;
  // These series have neither a side nor a partner. Without them --client-effect finds nothing,
  // and --compare must not speak of a client effect.
  write_records(plain, two_series(url, url));
  const ReportRun none = report_of(plain, [](ReportOptions& o) { o.client_effect = ""; });
  EXPECT_EQ(none.status, 1);
  EXPECT_NE(none.err.find("no series of a client comparison (karvold test --compare-client)"),
            std::string::npos)
      << none.err;
  EXPECT_EQ(compare_of(two_series(url, url), "side-a", "side-b").out.find("client-effect"),
            std::string::npos);
}

TEST(Compare, PartlyLostSeriesUsesTheTrialsThatCompleted) {
  auto rs = two_series({100, 101, 102, 103, 104, 105, 106}, {100, 101, 102, 103, 104, 105, 106});
  // The third trial of side A is lost. B keeps its seven, so the statistics run over samples of
  // different size, six and seven.
  rs[2].outcome.complete = false;
  const ReportRun r = compare_of(rs, "side-a", "side-b");
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_NE(r.out.find("A = series side-a: 6 of 7 tests complete; the statistics use those 6; "
                       "series side-a: 6 of its 7 trials completed"),
            std::string::npos)
      << r.out;
  EXPECT_NE(r.out.find("n 6, 7"), std::string::npos) << r.out;
}

}  // namespace
}  // namespace karvold::report

namespace karvold::report {
namespace {

// `--compare A B --chart FILE`: the script gnuplot is given holds, per
// measurement in the text's order, B/A and its interval exactly as the text
// prints them, and the picture is made. A shim before the real gnuplot keeps
// a copy of the script.
TEST(Compare, ChartDrawsTheRatiosTheTextPrints) {
  // The picture is drawn by the real program, so without it on the path the test is skipped, not
  // failed.
  if (std::system("command -v gnuplot >/dev/null 2>&1") != 0)
    GTEST_SKIP() << "gnuplot not installed (apt-get install gnuplot-nox)";
  // B's figure over A's per measurement: some clearly apart, some the same.
  constexpr double kFactor[] = {1.0, 1.19, 0.5, 2.0, 1.0, 0.8, 1.5, 1.0, 0.95, 3.0, 0.3, 1.05};
  std::vector<results::TestRecord> rs;
  for (int i = 0; i < 7; ++i) rs.push_back(trial("side-a", i + 1, 7, 100 + i));
  // B's trials are created at 0 Mbit/s and then given their bytes one measurement at a time. The
  // half in 100.5 + i puts B between A's figures where the factor is 1, without ties. The table of
  // factors must have an entry for every measurement.
  for (int i = 0; i < 7; ++i) {
    results::TestRecord r = trial("side-b", i + 1, 7, 0);
    for (std::size_t k = 0; k < r.measurements.size(); ++k)
      r.measurements[k].bytes = std::llround((100.5 + i) * kFactor[k] * 1000);
    rs.push_back(r);
  }
  // The records lie in one directory; the shim, the script and the pictures lie in another, so the
  // report does not come across them while reading.
  TempDir dir, out;
  write_records(dir, rs);
  // The script arrives on standard input, is copied by tee and goes on to the gnuplot found on the
  // path. The shim's own directory is not on that path, so it does not call itself.
  out.write("gnuplot", "#!/bin/sh\ntee " + out.file("script") + " | gnuplot \"$@\"\n");
  ::chmod(out.file("gnuplot").c_str(), 0755);
  // Both formats run through the same shim; tee overwrites the copy, so each pass checks its own
  // script.
  for (const char* name : {"cmp.png", "cmp.svg"}) {
    SCOPED_TRACE(name);
    const ReportRun r = report_of(dir, [&](ReportOptions& o) {
      o.compare = {"side-a", "side-b"};
      o.chart = out.file(name);
      o.gnuplot = out.file("gnuplot");
    });
    ASSERT_EQ(r.status, 0) << r.err;
    // The text's figures: "  B/A 1.19 (1.16..1.23, 96.2%)", one per measurement.
    std::vector<std::string> text;
    std::istringstream lines(r.out);
    for (std::string line; std::getline(lines, line);)
      if (line.rfind("  B/A ", 0) == 0) {
        // For "  B/A 1.19 (1.16..1.23, 96.2%)" the marks are at 10, 16 and 22, which cuts out
        // "1.19 1.16 1.23". The prefix "  B/A " takes up the first six characters.
        const std::size_t open = line.find(" ("), dots = line.find(".."), comma = line.find(", ");
        text.push_back(line.substr(6, open - 6) + " " + line.substr(open + 2, dots - open - 2) +
                       " " + line.substr(dots + 2, comma - dots - 2));
      }
    // Guards the parsing above: a line missed or matched by mistake would shift all the
    // comparisons that follow.
    ASSERT_EQ(text.size(), kBlocks.size() * kOperations.size()) << r.out;
    EXPECT_NE(r.out.find("B differs from A in "), std::string::npos) << r.out;
    // The chart's: "position ratio low high" in its data blocks.
    std::map<int, std::string> drawn;
    std::istringstream script(out.read("script"));
    bool inside = false;
    for (std::string line; std::getline(script, line);) {
      // The end marker is tested before a line is read and the opening line after, so neither
      // reaches stoi, which would throw on them.
      if (line == "EOD") inside = false;
      if (inside) {
        const std::size_t space = line.find(' ');
        // Keyed by position, because the points may be spread over several data blocks in another
        // order than the text.
        drawn[std::stoi(line.substr(0, space))] = line.substr(space + 1);
      }
      if (line.find(" << EOD") != std::string::npos) inside = true;
    }
    // The number of distinct positions must equal the number of measurements; with the comparison
    // below, each position from 1 to 12 has to be drawn.
    ASSERT_EQ(drawn.size(), text.size()) << out.read("script");
    // Compared as text, so the chart must use the same rounding as the report. A missing position
    // would give an empty string and fail.
    for (std::size_t i = 0; i < text.size(); ++i)
      EXPECT_EQ(drawn[static_cast<int>(i + 1)], text[i]) << "measurement " << i + 1;
    EXPECT_NE(out.read("script").find("plot 1 with lines"), std::string::npos);  // B = A
    const std::string picture = out.read(name);
    // The first four bytes tell the formats apart: the PNG signature or the start of an XML
    // declaration. The name is compared as a std::string, since comparing two character pointers
    // would not compare the text.
    EXPECT_EQ(picture.substr(0, 4), name == std::string("cmp.png") ? "\x89PNG" : "<?xm");
  }
}

}  // namespace
}  // namespace karvold::report
