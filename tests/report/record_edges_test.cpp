// The report over records whose figures sit at the edge of what the readers
// take: every output (the table, CSV, JSON, each trial, the latencies and the
// timeline as a text chart) is made without a figure leaving its type (the
// sanitizer build runs this table) and without one printed past its sign.
#include "results/record_edges.hpp"

#include <gtest/gtest.h>

#include "report_support.hpp"
#include "support/temp_dir.hpp"

namespace karvold::report {
namespace {

using testing::run;

// Every output the report makes of a directory, as options.
std::vector<std::pair<std::string, ReportOptions>> every_output(const std::string& dir) {
  ReportOptions o;
  o.dir = dir;
  std::vector<std::pair<std::string, ReportOptions>> out;
  const auto add = [&](const std::string& name, auto&& change) {
    ReportOptions c = o;
    change(c);
    out.emplace_back(name, c);
  };
  using F = ReportOptions::Format;
  add("table", [](ReportOptions&) {});
  add("csv", [](ReportOptions& c) { c.format = F::csv; });
  add("json", [](ReportOptions& c) { c.format = F::json; });
  add("each trial", [](ReportOptions& c) { c.each_trial = true; });
  add("text chart", [](ReportOptions& c) { c.chart = "-"; });
  add("latency table", [](ReportOptions& c) { c.latency = true; });
  add("latency csv", [](ReportOptions& c) {
    c.latency = true;
    c.format = F::csv;
  });
  add("latency json", [](ReportOptions& c) {
    c.latency = true;
    c.format = F::json;
  });
  add("timeline", [](ReportOptions& c) {
    c.timeline = true;
    c.chart = "-";
  });
  return out;
}

TEST(RecordEdges, EveryOutputOfEveryEdgeValueStaysInItsType) {
  for (const results::testing::EdgeCase& c : results::testing::edge_cases()) {
    SCOPED_TRACE(std::string(c.load ? "load" : "test") + c.pointer + " = " + c.value.dump());
    karvold::testing::TempDir dir;
    const results::testing::EdgeLines lines = results::testing::edge_lines(c);
    dir.write("timed.jsonl", lines.test);
    dir.write("load2.jsonl", lines.load);
    for (const auto& [name, options] : every_output(dir.path())) {
      SCOPED_TRACE(name);
      const testing::Run r = run(options);
      EXPECT_EQ(r.status, 0) << r.err;
      EXPECT_EQ((r.out + r.err).find("-9223372036854775808"), std::string::npos) << r.out << r.err;
    }
  }
}

}  // namespace
}  // namespace karvold::report
