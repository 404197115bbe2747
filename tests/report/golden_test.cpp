// The report's outputs held byte for byte: each view in each format over
// fixtures written by the records' writer (and the stored fixtures), against
// the outputs in golden/. A change to any output shows here; one meant is
// written again with KARVOLD_REPORT_GOLDEN_WRITE=1 and read in the diff.
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <functional>
#include <sstream>

#include "report_support.hpp"
#include "results/records.hpp"
#include "support/temp_dir.hpp"
#include "timeline_fixture.hpp"

namespace karvold::report {
namespace {

using karvold::testing::TempDir;

// The expected outputs sit beside the fixtures directory, reached by going up one level from
// kFixtures.
const std::string kGolden = testing::kFixtures + "/../golden";

// Reads in binary so that line ends reach the comparison unchanged. A file that cannot be opened
// gives an empty string, and since the compared text begins with "status ", a missing golden file
// fails its case.
std::string read_text(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

// A trial whose every measurement runs at `mbit` to the nanosecond, with the
// verdicts given.
results::TestRecord trial(const std::string& id, int number, int trials, double mbit,
                          const std::string& side = "", const std::string& paired = "") {
  results::TestRecord r;
  r.program.version = "1.0";
  r.host = "station-a";
  r.station = 1;
  r.settings.file_size = "8";
  r.settings.lan = "lab";
  r.file_size_bytes = 8 << 20;
  r.comment = id.empty() ? "lone" : "series " + id;
  r.filesystem.type = "tmpfs";
  r.filesystem.mount_options = "rw";
  char when[32];
  // The minute comes from `number`, and the url side is put half an hour later so that paired
  // trials start at different times: number 21 gives 10:21 for the mount side and 10:51 for the
  // url side. Keep `number` below 30 for url trials, or the minute passes 59.
  std::snprintf(when, sizeof when, "Thu Dec 24 10:%02d:00 2026", number + (side == "url" ? 30 : 0));
  r.start_local = when;
  int k = 0;
  for (const results::Step& s : results::kRunOrder) {
    results::Measurement m;
    m.block = s.block;
    m.operation = s.op;
    // Over 8 ms, 1000 bytes are exactly 1 Mbit/s, so the rate comes out without rounding. The
    // step's place in the run order adds 0 to 4 and `number` adds 0 to 2, to tell steps and trials
    // apart: mbit 100, number 1 and the first step give 101000 bytes, which is 101 Mbit/s.
    m.bytes = static_cast<std::int64_t>((mbit + k++ % 5 + number % 3) * 1000);
    m.elapsed_ns = 8'000'000;
    // The shown texts are constants that do not follow the bytes and time above; an output that
    // took its rate from them would print 1 throughout.
    m.mbit_shown = "1.0000";
    m.seconds_shown = "1.0000";
    r.measurements.push_back(m);
  }
  // An empty id leaves the record without a series, as a lone test. `number` also sets the clock
  // minute, so callers that need trials 1 to 4 overwrite series->trial afterwards.
  if (!id.empty()) r.series = results::Series{id, number, trials, side, paired};
  return r;
}

// Three lone tests, a series of four trials with verdicts on some, one more
// lone test; then the two sides of a client comparison.
void write_series_dir(const TempDir& dir) {
  std::vector<results::TestRecord> rs;
  for (int i = 1; i <= 3; ++i) rs.push_back(trial("", i, 0, 100 + i));
  for (int i = 1; i <= 4; ++i) {
    results::TestRecord r = trial("s-four", 10 + i, 4, 200);
    r.series->trial = i;
    // Trials 1 and 3 carry the verdict and 2 and 4 do not, so the series mixes both kinds.
    if (i % 2 == 1)
      r.verdicts.push_back({"too-short", results::Scope::measurement, 512,
                            results::Operation::sequential_read, "Under 200 ms.", false});
    rs.push_back(std::move(r));
  }
  rs.push_back(trial("", 20, 0, 300));
  // A verdict on the whole test names no block and no operation, hence the two empty optionals.
  rs.back().verdicts.push_back({"write-behind", results::Scope::test, std::nullopt, std::nullopt,
                                "The server took the data faster than the link.", false});
  // The two sides alternate in the file, mount before url for each trial, and each side names the
  // other's id as its pair.
  for (int i = 1; i <= 4; ++i) {
    results::TestRecord m = trial("cc-mount", 20 + i, 4, 100, "mount", "cc-url");
    results::TestRecord u = trial("cc-url", 20 + i, 4, 200, "url", "cc-mount");
    m.series->trial = u.series->trial = i;
    rs.push_back(std::move(m));
    rs.push_back(std::move(u));
  }
  std::string text;
  for (const auto& r : rs) text += results::to_line(r);
  dir.write("timed.jsonl", text);
}

struct Case {
  const char* name;   // the golden file
  const char* where;  // "fixtures", "timeline", "series"
  // Applied to fresh default options, so a case states only what differs from the defaults.
  std::function<void(ReportOptions&)> set;
};

TEST(Golden, EveryViewInEveryFormatAsBefore) {
  TempDir timeline, series;
  testing::write_timeline_fixture(timeline.path());
  write_series_dir(series);
  using F = ReportOptions::Format;
  const Case kCases[] = {
      {"tests.txt", "fixtures", [](ReportOptions& o) { o.last = 0; }},
      {"tests_last2.txt", "fixtures", [](ReportOptions& o) { o.last = 2; }},
      {"tests.csv", "fixtures", [](ReportOptions& o) { o.format = F::csv; }},
      {"tests.json", "fixtures", [](ReportOptions& o) { o.format = F::json; }},
      {"tests.md", "fixtures",
       [](ReportOptions& o) {
         o.last = 0;
         o.format = F::markdown;
       }},
      {"series.md", "series",
       [](ReportOptions& o) {
         o.last = 3;
         o.each_trial = true;
         o.format = F::markdown;
       }},
      {"latency.md", "timeline",
       [](ReportOptions& o) {
         o.latency = true;
         o.format = F::markdown;
       }},
      {"latency.txt", "timeline", [](ReportOptions& o) { o.latency = true; }},
      {"latency.csv", "timeline",
       [](ReportOptions& o) {
         o.latency = true;
         o.format = F::csv;
       }},
      {"series.txt", "series", [](ReportOptions& o) { o.last = 0; }},
      {"series_each.txt", "series",
       [](ReportOptions& o) {
         o.last = 3;
         o.each_trial = true;
       }},
      {"series.csv", "series",
       [](ReportOptions& o) {
         o.last = 0;
         o.format = F::csv;
       }},
      {"series.json", "series",
       [](ReportOptions& o) {
         o.last = 0;
         o.format = F::json;
       }},
      {"compare.txt", "series",
       [](ReportOptions& o) {
         o.compare = {"s-four", "cc-mount"};
       }},
      {"client_effect.txt", "series", [](ReportOptions& o) { o.client_effect = ""; }},
  };
  // Only the variable's presence counts: even an empty value or 0 rewrites the golden files.
  const bool write = std::getenv("KARVOLD_REPORT_GOLDEN_WRITE") != nullptr;
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    ReportOptions o;
    // The std::string on one side makes this a comparison of text and not of pointers. A word
    // other than the first two falls through to the series directory.
    const std::string where = c.where == std::string("fixtures")   ? testing::kFixtures
                              : c.where == std::string("timeline") ? timeline.path()
                                                                   : series.path();
    o.dir = where;
    c.set(o);
    const testing::Run r = testing::run(o);
    // The directory's path varies from run to run: shown as DIR.
    std::string text = "status " + std::to_string(r.status) + "\n" + r.out;
    // The search restarts from the beginning after each replacement and ends when no occurrence of
    // the path is left.
    for (std::size_t at; (at = text.find(where)) != std::string::npos;)
      text.replace(at, where.size(), "DIR");
    const std::string path = kGolden + "/" + c.name;
    // Writing replaces the comparison, so such a run checks nothing against the old files.
    if (write) {
      std::ofstream(path, std::ios::binary) << text;
      continue;
    }
    EXPECT_EQ(text, read_text(path));
  }
}

}  // namespace
}  // namespace karvold::report
