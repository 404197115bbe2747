// Figures at the edge of what the records' readers take: each is refused and
// noted, or taken, and whatever is taken goes through the clock mapping, the
// load join, the verdicts and the writer without leaving its type (the
// sanitizer build runs this table).
#include <gtest/gtest.h>

#include <algorithm>

#include "record_edges.hpp"
#include "results/clock_mapping.hpp"
#include "results/verdicts.hpp"

namespace karvold::results {
namespace {

using nlohmann::json;
using testing::edge_cases;
using testing::edge_lines;

bool noted(const ReadNotes& n, std::string_view what) {
  return std::any_of(n.problems.begin(), n.problems.end(),
                     [&](const ReadNotes::Problem& p) { return p.what == what; });
}

TEST(EdgeValues, EachIsRefusedOrHeldAndTheArithmeticAfterItStaysInRange) {
  for (const testing::EdgeCase& c : edge_cases()) {
    SCOPED_TRACE(std::string(c.load ? "load" : "test") + c.pointer + " = " + c.value.dump());
    const testing::EdgeLines lines = edge_lines(c);
    ReadNotes notes;
    TestRecord t = read_test_record(json::parse(lines.test), notes);
    const LoadRecord l = read_load_record(json::parse(lines.load), notes);
    // What was refused is noted and not written back: the reader left its default.
    const std::string again = to_line(t) + to_line(l);
    if (*c.noted) {
      EXPECT_TRUE(noted(notes, c.noted));
      EXPECT_EQ(again.find(c.value.dump()), std::string::npos) << again;
    }

    const std::vector<GatheredLoad> loads{{l, "load2.jsonl"}};
    attach_loads(t, loads);
    if (const auto w = test_window(t)) {
      const LoadJoin join(loads);
      EXPECT_LE(join.indices(*w).size(), 1u);
      const JoinBounds b = join_bounds(*w);
      EXPECT_LE(b.lo, b.hi);
    }
    const LoadSpan span = load_span(l);
    const JoinBounds lb = join_bounds(l);
    EXPECT_LE(lb.lo, span.began);
    for (const Verdict& v : judge_loads(t)) EXPECT_FALSE(v.sentence.empty());
    if (l.latency)
      for (const LatencyHistogram& h : l.latency->whole) (void)summarize(h);
    EXPECT_NO_THROW(json::parse(to_line(t)));
  }
}

// A count or an index past the signed range is told as the file has it.
TEST(EdgeValues, AHistogramsNumbersPastTheSignedRangeAreToldAsWritten) {
  for (const char* at : {"/measurements/0/latency/histogram/buckets/0/1",
                         "/measurements/0/latency/histogram/buckets/0/0"}) {
    SCOPED_TRACE(at);
    const testing::EdgeLines lines = edge_lines({false, at, testing::kTwoTo63, ""});
    ReadNotes notes;
    const TestRecord t = read_test_record(json::parse(lines.test), notes);
    ASSERT_TRUE(t.measurements.at(0).latency);
    const std::string& why = t.measurements[0].latency->rejected;
    EXPECT_NE(why.find("9223372036854775808"), std::string::npos) << why;
    EXPECT_EQ(why.find("-9223372036854775808"), std::string::npos) << why;
  }
}

}  // namespace
}  // namespace karvold::results
