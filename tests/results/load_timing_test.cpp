// results/load_timing_test.cpp - a load's delays in words, with the bound of
// the clock mapping they were measured by.
#include "results/load_timing.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace karvold::results {
namespace {

TEST(LoadTiming, EachDelayWithItsBoundAndWithinItWithTheTest) {
  constexpr double kNan = std::numeric_limits<double>::quiet_NaN();
  struct Case {
    double delay, uncertainty;
    const char* said;
  };
  const Case cases[] = {
      // Within the bound, either side: the sign means nothing there.
      {-0.2, 1.0, "with the test (-0.2 s, within its 1.0 s uncertainty)"},
      {0.3, 1.0, "with the test (+0.3 s, within its 1.0 s uncertainty)"},
      {1.0, 1.0, "with the test (+1.0 s, within its 1.0 s uncertainty)"},
      // Beyond it: how far, which side, and the bound.
      {2.5, 0.5, "2.5 s after the test's start (uncertainty 0.5 s)"},
      {-1.6, 0.5, "1.6 s before the test's start (uncertainty 0.5 s)"},
      // A small bound (a local directory) in figures fine enough to show it.
      {0.012, 0.004, "0.012 s after the test's start (uncertainty 0.004 s)"},
      {-0.002, 0.004, "with the test (-0.002 s, within its 0.004 s uncertainty)"},
      {0.05, 0.03, "0.05 s after the test's start (uncertainty 0.03 s)"},
      // No bound known: the figure alone, never "with the test".
      {0.0, 0.0, "0.0 s after the test's start"},
      {-0.3, 0.0, "0.3 s before the test's start"},
      // Figures no arithmetic should meet: a negative bound by its size, one
      // not a number as none, a delay not a number said as unknown.
      {-0.4, -1.0, "with the test (-0.4 s, within its 1.0 s uncertainty)"},
      {0.4, kNan, "0.4 s after the test's start"},
      {kNan, 1.0, "at an unknown time"},
      {INFINITY, 1.0, "at an unknown time"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.said);
    EXPECT_EQ(load_delay_text(c.delay, c.uncertainty, "the test's start"), c.said);
  }
}

TEST(LoadTiming, TheRunsStartAndStop) {
  // As an sshfs station's run with a 1.0 s bound came out.
  EXPECT_EQ(load_timing_text(-0.2, -0.3, 1.0),
            "started with the test (-0.2 s, within its 1.0 s uncertainty), stopped with the test "
            "(-0.3 s, within its 1.0 s uncertainty)");
  EXPECT_EQ(load_timing_text(0.1, -2.0, 0.5),
            "started with the test (+0.1 s, within its 0.5 s uncertainty), stopped 2.0 s before "
            "its end (uncertainty 0.5 s)");
}

}  // namespace
}  // namespace karvold::results
