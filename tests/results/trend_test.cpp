// The trend of a series over its trial order: the counts of permutations by
// inversions against their published rows, the exact two-sided p against
// Kendall's published table, the tie-corrected normal approximation against
// tau-b's formula worked by hand.
#include "results/trend.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <functional>
#include <numeric>
#include <vector>

namespace karvold::results {
namespace {

// Rows n = 1..6 of the triangle of permutations by inversions (OEIS A008302).
TEST(Trend, InversionCountsAreThePublishedRows) {
  const std::vector<std::vector<double>> rows = {
      {1},
      {1, 1},
      {1, 2, 2, 1},
      {1, 3, 5, 6, 5, 3, 1},
      {1, 4, 9, 15, 20, 22, 20, 15, 9, 4, 1},
      {1, 5, 14, 29, 49, 71, 90, 101, 101, 90, 71, 49, 29, 14, 5, 1},
  };
  for (std::size_t i = 0; i < rows.size(); ++i) {
    SCOPED_TRACE("n = " + std::to_string(i + 1));
    EXPECT_EQ(kendall_inversion_counts(static_cast<int>(i) + 1), rows[i]);
  }
  EXPECT_TRUE(kendall_inversion_counts(0).empty());
  // Each row sums to n!, and is symmetric, up to the most trials a series runs.
  for (int n : {10, 19, 50, kMostTrials}) {
    SCOPED_TRACE("n = " + std::to_string(n));
    const std::vector<double> c = kendall_inversion_counts(n);
    ASSERT_EQ(c.size(), static_cast<std::size_t>(n) * (n - 1) / 2 + 1);
    const double sum = std::accumulate(c.begin(), c.end(), 0.0);
    EXPECT_NEAR(sum / std::tgamma(n + 1.0), 1.0, 1e-12);
    EXPECT_EQ(c[1], n - 1);  // one adjacent pair swapped
    EXPECT_EQ(c.back(), 1);
  }
  // The largest count of each row, n = 1..10 (OEIS A000140).
  const double largest[] = {1, 1, 2, 6, 22, 101, 573, 3836, 29228, 250749};
  for (int n = 1; n <= 10; ++n) {
    const std::vector<double> c = kendall_inversion_counts(n);
    EXPECT_EQ(*std::max_element(c.begin(), c.end()), largest[n - 1]) << "n = " << n;
  }
  // Exact in doubles up to 19: the whole row against the recurrence in
  // 64-bit integers (its largest count, 3,344,822,488,498,265, below 2^53).
  std::vector<std::uint64_t> whole{1};
  for (std::size_t m = 2; m <= 19; ++m) {
    std::vector<std::uint64_t> next(m * (m - 1) / 2 + 1, 0);
    for (std::size_t k = 0; k < whole.size(); ++k)
      for (std::size_t j = 0; j < m; ++j) next[k + j] += whole[k];
    whole = std::move(next);
  }
  const std::vector<double> c19 = kendall_inversion_counts(19);
  ASSERT_EQ(c19.size(), whole.size());
  for (std::size_t k = 0; k < whole.size(); ++k)
    ASSERT_EQ(c19[k], static_cast<double>(whole[k])) << "k = " << k;
  EXPECT_EQ(*std::max_element(whole.begin(), whole.end()), 3344822488498265u);
}

// The figures of n trials, no two equal, whose order has `d` discordant
// pairs: rising, then d swaps of a rising neighbour pair (one inversion each).
std::vector<double> with_inversions(int n, int d) {
  std::vector<double> y(static_cast<std::size_t>(n));
  std::iota(y.begin(), y.end(), 1.0);
  for (; d > 0; --d) {
    const auto at = std::adjacent_find(y.begin(), y.end(), std::less<>());
    std::iter_swap(at, at + 1);
  }
  return y;
}

// Kendall's table of P(S >= s) for n = 5 and n = 10 (Kendall, Rank
// Correlation Methods, Appendix Table 1; Siegel, Nonparametric Statistics,
// Table Q): the two-sided p is twice it, a falling order as a rising one.
TEST(Trend, ExactPAgainstKendallsTable) {
  struct Case {
    int n, s;
    double one_sided;   // as printed
    double printed_to;  // the table's rounding
  };
  const Case cases[] = {
      {4, 6, 0.042, 0.0005},         {4, 4, 0.167, 0.0005},
      {5, 10, 0.0083, 0.00005},      {5, 8, 0.042, 0.0005},
      {5, 6, 0.117, 0.0005},         {5, 4, 0.242, 0.0005},
      {5, 2, 0.408, 0.0005},         {10, 45, 0.00000028, 0.000000005},
      {10, 39, 0.000058, 0.0000005}, {10, 33, 0.0011, 0.00005},
      {10, 27, 0.0083, 0.00005},     {10, 25, 0.014, 0.0005},
      {10, 21, 0.036, 0.0005},       {10, 15, 0.108, 0.0005},
      {10, 9, 0.242, 0.0005},        {10, 1, 0.500, 0.0005},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE("n " + std::to_string(c.n) + ", S " + std::to_string(c.s));
    const int pairs = c.n * (c.n - 1) / 2;
    const std::vector<double> rising = with_inversions(c.n, (pairs - c.s) / 2);
    std::vector<double> falling(rising.rbegin(), rising.rend());
    for (const auto& [y, s] : {std::pair{rising, c.s}, std::pair{falling, -c.s}}) {
      const Trend t = trend_of(y);
      EXPECT_EQ(t.method, TrendMethod::exact);
      EXPECT_EQ(t.s, s);
      EXPECT_DOUBLE_EQ(t.tau, static_cast<double>(s) / pairs);
      EXPECT_NEAR(t.p_value, 2 * c.one_sided, 2 * c.printed_to);
      EXPECT_EQ(t.drifts, t.p_value < 0.01);
    }
  }
  // S = 0 at the middle: p is 1, not above it.
  EXPECT_EQ(trend_of(std::vector<double>{2, 4, 1, 3}).p_value, 1.0);
}

// Ties in the figures: tau-b = S / sqrt(n0 (n0 - n2)) and the normal
// approximation with var S = (n(n-1)(2n+5) - sum t(t-1)(2t+5)) / 18,
// worked by hand for each case.
TEST(Trend, TiesTakeTauBAndTheTieCorrectedVariance) {
  struct Case {
    const char* name;
    std::vector<double> y;
    double s, tau, p;
    bool drifts;
  };
  const Case cases[] = {
      // C 13, D 0, two pairs tied: n0 15, n2 2; tau-b 13 / sqrt(15 x 13);
      // var (6*5*17 - 2*18) / 18 = 26.333, z 2.5333.
      {"rising with two ties", {1, 2, 2, 3, 3, 4}, 13, 0.9309493, 0.0112987, false},
      // C 1, D 23; a group of 3 and one of 2: n0 28, n2 4; tau-b -22 /
      // sqrt(28 x 24); var (8*7*21 - 66 - 18) / 18 = 60.667, z 2.8246.
      {"falling with ties", {5, 5, 5, 4, 4, 1, 2, 0}, -22, -0.8486684, 0.0047349, true},
      // Every pair tied but one.
      // C 4, n0 10, n2 6: tau-b 4 / sqrt(10 x 4); var (5*4*15 - 4*3*13) / 18 = 8.
      {"all the same but one", {7, 7, 7, 7, 8}, 4, 0.6324555, 0.1572992, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const Trend t = trend_of(c.y);
    EXPECT_EQ(t.method, TrendMethod::normal);
    EXPECT_EQ(t.s, c.s);
    EXPECT_NEAR(t.tau, c.tau, 1e-6);
    EXPECT_NEAR(t.p_value, c.p, 1e-4);
    EXPECT_EQ(t.drifts, c.drifts);
  }
}

TEST(Trend, NothingToJudge) {
  struct Case {
    const char* name;
    std::vector<double> y;
    std::size_t n;
  };
  const Case cases[] = {
      {"no figure", {}, 0},
      {"two figures", {1, 2}, 2},
      {"every figure the same", {3, 3, 3, 3}, 4},
      {"not finite left out", {1, NAN, INFINITY}, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const Trend t = trend_of(c.y);
    EXPECT_EQ(t.n, c.n);
    EXPECT_EQ(t.p_value, 1.0);
    EXPECT_EQ(t.tau, 0.0);
    EXPECT_FALSE(t.drifts);
  }
  // A non-finite figure is left out and the order of the others kept.
  EXPECT_EQ(trend_of(std::vector<double>{1, NAN, 2, 3, 4, 5}).s, 10);
}

// At the most trials, the exact distribution and the normal approximation
// (with its continuity correction of 1 on S, as the normal p here is for
// ties and has none) agree to within a few per cent of p around 0.01.
TEST(Trend, ExactAtAHundredTrialsMeetsTheNormal) {
  const int n = kMostTrials;
  const double pairs = n * (n - 1) / 2.0;
  const double sd = std::sqrt(n * (n - 1) * (2.0 * n + 5) / 18);
  // S near 2.576 sd: the two-sided 1% point.
  const int d = static_cast<int>((pairs - 2.576 * sd) / 2);
  const Trend t = trend_of(with_inversions(n, d));
  ASSERT_EQ(t.method, TrendMethod::exact);
  const double z = (std::abs(t.s) - 1) / sd;
  const double normal = std::erfc(z / std::sqrt(2.0));
  EXPECT_NEAR(t.p_value / normal, 1.0, 0.03);
  EXPECT_EQ(t.drifts, t.p_value < 0.01);
}

}  // namespace
}  // namespace karvold::results
