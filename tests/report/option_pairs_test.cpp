// Every pair of `karvold report` options either works (exit 0, something
// shown) or is refused with exit 2 and a message naming both: the table of
// refused pairs (report/option_pairs.hpp) is the whole list.
#include "report/option_pairs.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <map>

#include "report_support.hpp"
#include "results/records.hpp"
#include "support/temp_dir.hpp"
#include "timeline_fixture.hpp"

namespace karvold::report {
namespace {

using karvold::testing::TempDir;

// The timeline fixture's test (timed request by request, two load runs)
// as four trials of each side of a client comparison.
void write_history(const TempDir& dir) {
  const testing::TimelineFixture f = testing::timeline_fixture();
  std::string lines;
  // Even i is a mount trial and odd i a url trial, numbered by i / 2 + 1: i = 0 and 1 are trial 1
  // of each side, i = 6 and 7 trial 4. Each record also names the other side's series, and
  // --compare below asks for these two names.
  for (int i = 0; i < 8; ++i) {
    results::TestRecord r = f.test;
    const bool url = i % 2 == 1;
    r.series = results::Series{url ? "pair-url" : "pair-mount", i / 2 + 1, 4, url ? "url" : "mount",
                               url ? "pair-mount" : "pair-url"};
    r.comment = url ? "through the URL" : "through the mount";
    lines += results::to_line(r);
  }
  dir.write("timed.jsonl", lines);
  dir.write("load2.jsonl", results::to_line(f.load2));
  dir.write("load3.jsonl", results::to_line(f.load3));
}

bool refused(std::string_view a, std::string_view b) {
  // The table may list a pair in either order, so both are tried.
  for (const RefusedPair& p : refused_pairs())
    if ((p.a == a && p.b == b) || (p.a == b && p.b == a)) return true;
  return false;
}

TEST(OptionPairs, EachPairWorksOrIsRefusedNamingBoth) {
  TempDir dir, charts;
  write_history(dir);
  // The shell answers 0 when it finds the program; its output is discarded to keep the test log
  // clear.
  const bool gnuplot = std::system("command -v gnuplot >/dev/null 2>&1") == 0;
  // Numbers the chart files so that each pair draws to a new name: an existing file is refused
  // unless --force is given, and would fail a later pair.
  int chart = 0;
  using F = ReportOptions::Format;
  const std::map<std::string_view, std::function<void(ReportOptions&)>> set = {
      {"--csv", [](ReportOptions& o) { o.format = F::csv; }},
      {"--json", [](ReportOptions& o) { o.format = F::json; }},
      {"--markdown", [](ReportOptions& o) { o.format = F::markdown; }},
      {"--chart -", [](ReportOptions& o) { o.chart = "-"; }},
      {"--chart FILE",
       [&](ReportOptions& o) { o.chart = charts.file(std::to_string(++chart) + ".svg"); }},
      {"--force", [](ReportOptions& o) { o.force = true; }},
      {"--latency", [](ReportOptions& o) { o.latency = true; }},
      {"--timeline", [](ReportOptions& o) { o.timeline = true; }},
      {"--each-trial", [](ReportOptions& o) { o.each_trial = true; }},
      {"--compare",
       [](ReportOptions& o) {
         o.compare = {"pair-url", "pair-mount"};
       }},
      {"--client-effect", [](ReportOptions& o) { o.client_effect = ""; }},
      {"--last",
       [](ReportOptions& o) {
         o.last = 1;
         o.last_given = true;
       }},
      {"--match", [](ReportOptions& o) { o.match = "through"; }},
      {"FILE", [&](ReportOptions& o) { o.files = {dir.file("timed.jsonl")}; }},
      {"--dir", [](ReportOptions& o) { o.dir_given = true; }},
  };
  const std::vector<std::string_view> names = pair_option_names();
  // Together with set.at() below, which throws on an unknown name, this makes an option added to
  // the names without a setter here fail the test.
  ASSERT_EQ(names.size(), set.size());
  // A refused pair with a misspelt name would match no pair in the loop and go unnoticed there.
  for (const RefusedPair& p : refused_pairs()) {
    EXPECT_TRUE(set.count(p.a)) << p.a;
    EXPECT_TRUE(set.count(p.b)) << p.b;
  }
  // Starting k after i takes each pair once and no option with itself: the 15 names give 15 * 14 /
  // 2 = 105 pairs.
  for (std::size_t i = 0; i < names.size(); ++i)
    for (std::size_t k = i + 1; k < names.size(); ++k) {
      const std::string_view a = names[i], b = names[k];
      SCOPED_TRACE(std::string(a) + " with " + std::string(b));
      ReportOptions o;
      o.dir = dir.path();
      // Both setters write to the same options, a first. Where they share a field, as the format
      // options do, b's value is the one that stays.
      set.at(a)(o);
      set.at(b)(o);
      // Refused pairs do not count as drawing, so their refusal is checked even where gnuplot is
      // not installed; only the pairs that must really draw are skipped.
      const bool draws = o.chart != "" && !refused(a, b);
      if (draws && !gnuplot) continue;
      const testing::Run r = testing::run(o);
      if (refused(a, b)) {
        EXPECT_EQ(r.status, 2) << r.err;
        const bool ab = r.err.find(std::string(a) + " and " + std::string(b)) != std::string::npos;
        const bool ba = r.err.find(std::string(b) + " and " + std::string(a)) != std::string::npos;
        EXPECT_TRUE(ab || ba) << r.err;
        EXPECT_EQ(r.out, "");
        continue;
      }
      // Only a chart file makes sense of these.
      const bool needs_chart = (o.timeline || o.force) && o.chart.empty();
      // These pairs are not in the table, yet exit with 2 because the chart is lacking. The
      // message must name the option and --chart; for --timeline with --force, --timeline is the
      // one looked for.
      if (needs_chart) {
        EXPECT_EQ(r.status, 2) << r.err;
        EXPECT_NE(r.err.find(o.timeline ? "--timeline" : "--force"), std::string::npos) << r.err;
        EXPECT_NE(r.err.find("--chart"), std::string::npos) << r.err;
        continue;
      }
      EXPECT_EQ(r.status, 0) << r.err;
      // Empty output is accepted only when a chart was asked for.
      EXPECT_FALSE(r.out.empty() && o.chart.empty()) << r.err;
      // "-" names no file, so there is nothing on disk to look for.
      if (draws && o.chart != "-") {
        EXPECT_TRUE(std::filesystem::exists(o.chart)) << r.err;
      }
    }
}

}  // namespace
}  // namespace karvold::report
