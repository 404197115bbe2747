// Statistics of a series of trials and comparisons of two: hand-computed
// medians and intervals, published critical values of the U test, exact
// p-values by enumeration, and the verdict's wording.
#include "results/statistics.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdint>
#include <limits>
#include <vector>

namespace karvold::results {
namespace {

TEST(Statistics, MedianIntervalLevelsByHand) {
  struct Case {
    int n, low, high;
    double level;  // 1 - 2 P(B <= low - 1), B ~ Binomial(n, 1/2)
  };
  for (const Case& c :
       {Case{1, 1, 1, 0.0}, Case{2, 1, 2, 0.5}, Case{3, 1, 3, 0.75}, Case{4, 1, 4, 0.875},
        Case{5, 1, 5, 0.9375}, Case{6, 1, 6, 62.0 / 64},
        Case{8, 1, 8, 254.0 / 256},  // j = 2 would give 1 - 18/256 = 0.93
        Case{9, 2, 8, 1 - 20.0 / 512}, Case{11, 2, 10, 1 - 24.0 / 2048},
        Case{12, 3, 10, 1 - 158.0 / 4096}, Case{20, 6, 15, 1 - 2 * 21700.0 / 1048576}}) {
    SCOPED_TRACE(::testing::Message() << c.n << " trials");
    const OrderInterval i = median_order_interval(c.n);
    EXPECT_EQ(i.low_rank, c.low);
    EXPECT_EQ(i.high_rank, c.high);
    EXPECT_NEAR(i.level, c.level, 1e-12);
  }
}

TEST(Statistics, MedianIntervalIsTheNarrowestReaching95) {
  // Levels from the binomial probabilities summed in long double.
  for (int n = 1; n <= 300; ++n) {
    SCOPED_TRACE(::testing::Message() << n << " trials");
    std::vector<long double> tail;  // P(B <= k)
    long double sum = 0;
    for (int k = 0; k <= n; ++k) {
      sum += std::exp(std::lgamma(n + 1.0L) - std::lgamma(k + 1.0L) - std::lgamma(n - k + 1.0L) -
                      n * std::log(2.0L));
      tail.push_back(sum);
    }
    int want = 1;
    for (int j = 2; 2 * j <= n + 1; ++j) {
      if (1 - 2 * tail[static_cast<std::size_t>(j - 1)] >= 0.95L) want = j;
    }
    const OrderInterval i = median_order_interval(n);
    ASSERT_EQ(i.low_rank, want);
    ASSERT_EQ(i.high_rank, n + 1 - want);
    ASSERT_NEAR(i.level, static_cast<double>(1 - 2 * tail[static_cast<std::size_t>(want - 1)]),
                1e-9);
  }
}

TEST(Statistics, SeriesByHand) {
  // Sorted: 10 11 11 12 12 13 50. Median 12; 7 trials: x(1)..x(7) at
  // 1 - 2/128; Q1 = 11, Q3 = 12.5, fence 8.75..14.75; mean 17, sum of
  // squared deviations 1276.
  const std::vector<double> f{10, 12, 11, 13, 50, 12, 11};
  const SeriesStats s = summarise(f);
  EXPECT_EQ(s.n, 7u);
  EXPECT_EQ(s.median, 12);
  EXPECT_EQ(s.min, 10);
  EXPECT_EQ(s.max, 50);
  EXPECT_EQ(s.low, 10);
  EXPECT_EQ(s.high, 50);
  EXPECT_NEAR(s.interval.level, 1 - 2.0 / 128, 1e-12);
  ASSERT_TRUE(s.cv);
  EXPECT_NEAR(*s.cv, std::sqrt(1276.0 / 6) / 17, 1e-12);
  EXPECT_EQ(s.noise, Noise::noisy);
  EXPECT_DOUBLE_EQ(s.fence_low, 8.75);
  EXPECT_DOUBLE_EQ(s.fence_high, 14.75);
  EXPECT_EQ(s.outliers, (std::vector<std::size_t>{4}));
}

TEST(Statistics, NoiseAndTrialsNeeded) {
  struct Case {
    const char* name;
    std::vector<double> figures;
    Noise noise;
    std::optional<int> needed;
  };
  const double nan = std::numeric_limits<double>::quiet_NaN();
  for (const Case& c : std::vector<Case>{
           {"one trial", {5}, Noise::unjudged, std::nullopt},
           {"within 5%", {100, 101, 102}, Noise::steady, std::nullopt},
           {"exactly 5% below and above", {95, 100, 105}, Noise::steady, std::nullopt},
           // By m = n (spread / 5% * z(95%) / z(level))^2: 3 trials span
           // 94.9..105 at 75% (z 1.150), spread 5.1%: 3 * (1.02 * 1.704)^2 = 9.07.
           {"just beyond 5%", {94.9, 100, 105}, Noise::noisy, 10},
           // 2 trials at 50% (z 0.674), spread 10/110: 2 * (1.818 * 2.907)^2 = 55.9.
           {"two trials 100 and 120", {120, 100}, Noise::noisy, 56},
           // 6 trials at 96.9% (z 2.154), spread 499.5/500.5: 6 * (19.96 * 0.910)^2.
           {"two clusters", {1, 1000, 1, 1000, 1, 1000}, Noise::noisy, 1980},
       }) {
    SCOPED_TRACE(c.name);
    const SeriesStats s = summarise(c.figures);
    EXPECT_EQ(s.noise, c.noise);
    EXPECT_EQ(s.trials_needed, c.needed);
  }
  // Figures that cannot be a measurement are left out and counted.
  const SeriesStats s =
      summarise(std::vector<double>{nan, -1, 0, std::numeric_limits<double>::infinity(), 5, 6});
  EXPECT_EQ(s.n, 2u);
  EXPECT_EQ(s.unusable, 4u);
  EXPECT_EQ(s.median, 5.5);
  EXPECT_EQ(summarise(std::vector<double>{}).n, 0u);
}

// Ten trials whose interval x(2)..x(9) (97.9%, z 2.299) reaches the spread
// either way from a median of 100: the trials needed grow with the spread's
// square, whatever the shape of the rest.
std::vector<double> ten_trials(double spread) {
  const double low = 100 * (1 - spread), high = 100 * (1 + spread);
  return {low, low, 100, 100, 100, 100, 100, 100, high, high};
}

TEST(Statistics, TrialsNeededGrowWithTheSpread) {
  struct Case {
    double spread;
    std::optional<int> needed;  // 10 * (spread / 5% * 1.96 / 2.299)^2, at least 11
  };
  std::optional<int> before;
  for (const Case& c : std::vector<Case>{{0.05, std::nullopt},
                                         {0.06, 11},
                                         {0.087, 22},
                                         {0.162, 77},
                                         {0.25, 182},
                                         {0.679, 1340}}) {
    SCOPED_TRACE(c.spread);
    const SeriesStats s = summarise(ten_trials(c.spread));
    EXPECT_NEAR(spread_of(s), c.spread, 1e-12);
    EXPECT_EQ(s.trials_needed, c.needed);
    if (before && s.trials_needed) {
      EXPECT_GT(*s.trials_needed, *before);
    }
    before = s.trials_needed;
  }
}

TEST(Statistics, OutliersFromFourTrials) {
  struct Case {
    const char* name;
    std::vector<double> figures;
    std::vector<std::size_t> outliers;
  };
  for (const Case& c : std::vector<Case>{
           {"three trials: never", {10, 10.1, 900}, {}},
           // 10 10 11 30: Q1 10, Q3 15.75, fence 1.375..24.375.
           {"four trials, one high", {10, 30, 10, 11}, {1}},
           // 1 50 51 52 53 100: Q1 50.25, Q3 52.75, fence 46.5..56.5.
           {"both sides", {50, 1, 51, 100, 52, 53}, {1, 3}},
           {"none", {10, 11, 12, 13, 14}, {}},
       }) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(summarise(c.figures).outliers, c.outliers);
  }
}

// Arrangements of m and n distinct figures with each U, in exact integers:
// the coefficients of the Gaussian binomial [m+n choose m] in q, built as
// the product over k = 1..m of (1 - q^(n+k)) / (1 - q^k).
std::vector<std::int64_t> counts_by_gaussian_binomial(int m, int n) {
  std::vector<std::int64_t> c(static_cast<std::size_t>(m * n) + 1, 0);
  c[0] = 1;
  for (int k = 1; k <= m; ++k) {
    for (int u = k * n; u >= n + k; --u) {
      c[static_cast<std::size_t>(u)] -= c[static_cast<std::size_t>(u - n - k)];
    }
    for (int u = k; u <= k * n; ++u) {
      c[static_cast<std::size_t>(u)] += c[static_cast<std::size_t>(u - k)];
    }
  }
  return c;
}

TEST(Statistics, ExactUDistributionMatchesTheGaussianBinomial) {
  for (int m = 1; m <= 12; ++m) {
    for (int n = 1; n <= 12; ++n) {
      SCOPED_TRACE(::testing::Message() << m << " against " << n);
      const std::vector<double> got = mann_whitney_counts(m, n);
      const std::vector<std::int64_t> want = counts_by_gaussian_binomial(m, n);
      ASSERT_EQ(got.size(), want.size());
      for (std::size_t u = 0; u < want.size(); ++u) {
        ASSERT_EQ(got[u], static_cast<double>(want[u])) << "U = " << u;
      }
    }
  }
  // At the largest series the counts still sum to C(200, 100), and the
  // ends are exact: one ordering each for U = 0 and U = mn, 100 against 100
  // and 100 against 60.
  for (const auto& [m, n] : {std::pair{100, 100}, std::pair{100, 60}}) {
    SCOPED_TRACE(::testing::Message() << m << " against " << n);
    const std::vector<double> big = mann_whitney_counts(m, n);
    double sum = 0;
    for (double x : big) sum += x;
    const double choose =
        std::exp(std::lgamma(m + n + 1.0) - std::lgamma(m + 1.0) - std::lgamma(n + 1.0));
    EXPECT_NEAR(sum / choose, 1, 1e-9);
    EXPECT_EQ(big.front(), 1);
    EXPECT_EQ(big[1], 1);
    EXPECT_EQ(big[2], 2);
    EXPECT_EQ(big.back(), 1);
  }
}

// Two samples of m and n distinct figures whose U (pairs b > a) is u.
std::pair<std::vector<double>, std::vector<double>> samples_with_u(int m, int n, int u) {
  // B's figures interleaved so that the first b lies above `u` of A's: put
  // all of A at 1..m and move B's figures up one A at a time.
  std::vector<double> a, b;
  for (int i = 0; i < m; ++i) a.push_back(10.0 * (i + 1));
  int left = u;
  for (int j = 0; j < n; ++j) {
    const int above = std::min(left, m);
    left -= above;
    b.push_back(10.0 * above + 5 + 0.001 * j);  // above `above` of A's figures
  }
  return {a, b};
}

// The counts by the recurrence on the largest figure (an A above all j B's
// adds j to U, a B adds nothing): sums of non-negative counts only, so in
// doubles a few ulps per step at most; slow (m*n*m*n/2 additions) but plain.
std::vector<double> counts_by_largest_figure(int m, int n) {
  std::vector<std::vector<double>> row(static_cast<std::size_t>(n) + 1, std::vector<double>{1});
  for (int i = 1; i <= m; ++i) {
    for (int j = 1; j <= n; ++j) {
      std::vector<double> next(static_cast<std::size_t>(i * j) + 1, 0.0);
      const std::vector<double>& a_last = row[static_cast<std::size_t>(j)];
      const std::vector<double>& b_last = row[static_cast<std::size_t>(j) - 1];
      for (std::size_t u = 0; u < b_last.size(); ++u) next[u] += b_last[u];
      for (std::size_t u = 0; u < a_last.size(); ++u)
        next[u + static_cast<std::size_t>(j)] += a_last[u];
      row[static_cast<std::size_t>(j)] = std::move(next);
    }
  }
  return row[static_cast<std::size_t>(n)];
}

TEST(Statistics, ExactUDistributionMatchesTheRecurrenceOnTheLargestFigure) {
  // Beyond 2^53 the counts are rounded: each within 1e-12 of the plain
  // recurrence's, from small sizes up to the largest series and lopsided ones.
  for (const auto& [m, n] :
       {std::pair{13, 13}, std::pair{20, 31}, std::pair{31, 20}, std::pair{40, 40},
        std::pair{50, 64}, std::pair{64, 64}, std::pair{77, 100}, std::pair{100, 60},
        std::pair{100, 99}, std::pair{100, 100}, std::pair{2, 100}, std::pair{100, 3}}) {
    SCOPED_TRACE(::testing::Message() << m << " against " << n);
    const std::vector<double> got = mann_whitney_counts(m, n);
    const std::vector<double> want = counts_by_largest_figure(m, n);
    ASSERT_EQ(got.size(), want.size());
    double worst = 0;
    for (std::size_t u = 0; u < want.size(); ++u) {
      worst = std::max(worst, std::abs(got[u] / want[u] - 1));
    }
    EXPECT_LT(worst, 1e-12);
  }
}

TEST(Statistics, ExactPAt100Against100AgreesWithTheNormalApproximation) {
  // Away from the far tails the exact p of 100 against 100 and the normal
  // approximation's (continuity-corrected) differ by little: U from the
  // middle out to about 2.7 standard deviations (measured: 8.3e-4 at most,
  // 2.6% of p at its smallest here).
  const double mean = 5000, sd = std::sqrt(100.0 * 100 * 201 / 12);
  for (int u : {5000, 4900, 4700, 4500, 4300, 4100, 3900, 6100}) {
    SCOPED_TRACE(::testing::Message() << "U = " << u);
    auto [a, b] = samples_with_u(100, 100, u);
    const Comparison r = compare(a, b);
    ASSERT_EQ(r.method, PMethod::exact);
    const double z = std::max(0.0, std::abs(u - mean) - 0.5) / sd;
    const double normal = std::erfc(z / std::sqrt(2.0));
    EXPECT_NEAR(r.p_value, normal, 1e-3);
    EXPECT_NEAR(r.p_value / normal, 1, 0.03);
  }
}

TEST(Statistics, UTestMatchesPublishedCriticalValues) {
  // Two-sided, alpha 0.05: the largest U whose p is at most 0.05, as the
  // published tables of the Mann-Whitney test give it.
  struct Case {
    int m, n, critical;
  };
  for (const Case& c :
       {Case{3, 5, 0}, Case{3, 6, 1}, Case{3, 8, 2}, Case{4, 4, 0}, Case{4, 5, 1}, Case{4, 6, 2},
        Case{4, 8, 4}, Case{5, 5, 2}, Case{5, 6, 3}, Case{5, 8, 6}, Case{6, 6, 5}, Case{6, 8, 8},
        Case{7, 7, 8}, Case{8, 8, 13}, Case{10, 10, 23}, Case{20, 20, 127}}) {
    SCOPED_TRACE(::testing::Message() << c.m << " against " << c.n);
    auto [a, b] = samples_with_u(c.m, c.n, c.critical);
    const Comparison at = compare(a, b);
    EXPECT_EQ(at.u, c.critical);
    EXPECT_EQ(at.method, PMethod::exact);
    EXPECT_LE(at.p_value, 0.05);
    auto [a2, b2] = samples_with_u(c.m, c.n, c.critical + 1);
    EXPECT_GT(compare(a2, b2).p_value, 0.05);
  }
  // Fully separated: 3 against 3 gives 2/20, the smallest p it can give;
  // 5 against 5 gives 2/252; 4 against 4 2/70.
  struct Separated {
    int m, n;
    double p;
  };
  for (const Separated& c : {Separated{3, 3, 0.1}, Separated{5, 5, 2.0 / 252},
                             Separated{4, 4, 2.0 / 70}, Separated{1, 1, 1}}) {
    SCOPED_TRACE(::testing::Message() << c.m << " against " << c.n << " separated");
    for (int u : {0, c.m * c.n}) {  // B below all of A, and above
      auto [a, b] = samples_with_u(c.m, c.n, u);
      const Comparison r = compare(a, b);
      EXPECT_NEAR(r.p_value, c.p, 1e-12) << "U = " << u;
      EXPECT_NEAR(r.smallest_p, c.p, 1e-12);
    }
  }
  // Far in either tail the p keeps its relative precision: 100 against 100
  // apart gives 2 / C(200, 100), about 2.2e-59.
  const double apart = 2 / std::exp(std::lgamma(201.0) - 2 * std::lgamma(101.0));
  for (int u : {0, 10000}) {
    auto [a, b] = samples_with_u(100, 100, u);
    EXPECT_NEAR(compare(a, b).p_value / apart, 1, 1e-9) << "U = " << u;
  }
}

// The exact two-sided p by enumerating every split of the pooled figures.
double p_by_enumeration(const std::vector<double>& a, const std::vector<double>& b) {
  std::vector<double> pool(a);
  pool.insert(pool.end(), b.begin(), b.end());
  auto u_of = [](const std::vector<double>& x, const std::vector<double>& y) {
    double u = 0;
    for (double p : x) {
      for (double q : y) u += q > p;
    }
    return u;
  };
  const double observed = u_of(a, b);
  const unsigned total = static_cast<unsigned>(pool.size());
  double all = 0, low = 0, high = 0;
  for (unsigned mask = 0; mask < (1u << total); ++mask) {
    if (static_cast<std::size_t>(std::popcount(mask)) != a.size()) continue;
    std::vector<double> x, y;
    for (unsigned i = 0; i < total; ++i) ((mask >> i) & 1 ? x : y).push_back(pool[i]);
    const double u = u_of(x, y);
    all += 1;
    low += u <= observed;
    high += u >= observed;
  }
  return std::min(1.0, 2 * std::min(low, high) / all);
}

TEST(Statistics, ExactPMatchesEnumeration) {
  struct Case {
    std::vector<double> a, b;
  };
  for (const Case& c : std::vector<Case>{
           {{1, 2, 4, 7}, {3, 5, 6, 8, 9}},  // U 16 of 20: p 24/126
           {{5, 9, 2, 14, 3, 8}, {7, 1, 12, 4, 10, 13, 11}},
           {{10, 20, 30}, {15, 25, 35}},
           {{1, 3, 5, 7, 9, 11}, {2, 4, 6, 8, 10, 12}},
           {{2, 4, 5, 6, 9, 11, 12, 13}, {1, 3, 7, 8}},
       }) {
    SCOPED_TRACE(::testing::Message() << c.a.size() << " against " << c.b.size());
    const Comparison r = compare(c.a, c.b);
    EXPECT_EQ(r.method, PMethod::exact);
    EXPECT_NEAR(r.p_value, p_by_enumeration(c.a, c.b), 1e-12);
  }
  EXPECT_NEAR(compare(std::vector<double>{1, 2, 4, 7}, std::vector<double>{3, 5, 6, 8, 9}).p_value,
              24.0 / 126, 1e-12);
}

TEST(Statistics, TiesFallBackToTheNormalApproximation) {
  // U = 14 of 16 (the 3s and 4s tie, a half each); variance
  // 16/12 (9 - 12/56); z = (14 - 8 - 1/2) / sd; p = erfc(z / sqrt 2).
  const Comparison r = compare(std::vector<double>{1, 2, 3, 4}, std::vector<double>{3, 4, 5, 6});
  EXPECT_EQ(r.method, PMethod::normal);
  EXPECT_EQ(r.u, 14);
  EXPECT_NEAR(r.p_value, 0.10806337293756862, 1e-12);
  // Every figure the same: no difference at all.
  const Comparison same = compare(std::vector<double>{5, 5, 5}, std::vector<double>{5, 5});
  EXPECT_EQ(same.p_value, 1);
  EXPECT_EQ(same.ratio, 1);
}

TEST(Statistics, HodgesLehmannAndMosesByHand) {
  // Times of 100..104 (A) against 80..84 (B): the 25 ratios b/a; their
  // median 82/102, the 3rd smallest 81/104 and 3rd largest 83/100 (k = 3:
  // 1 - 2 * 4/252 = 0.968; k = 4 gives 1 - 2 * 7/252 = 0.944).
  const std::vector<double> a{100, 101, 102, 103, 104}, b{80, 81, 82, 83, 84};
  const Comparison r = compare(a, b);
  EXPECT_TRUE(r.error.empty());
  EXPECT_EQ(r.median_a, 102);
  EXPECT_EQ(r.median_b, 82);
  EXPECT_NEAR(r.ratio, 82.0 / 102, 1e-12);
  EXPECT_NEAR(r.shift, std::log(82.0 / 102), 1e-12);
  EXPECT_NEAR(r.ratio_low, 81.0 / 104, 1e-12);
  EXPECT_NEAR(r.ratio_high, 83.0 / 100, 1e-12);
  EXPECT_NEAR(r.level, 1 - 8.0 / 252, 1e-12);
  EXPECT_TRUE(r.reaches_target);
  EXPECT_EQ(ratio_text(r), "0.804 (0.779..0.83, 96.8%)");
  // B's speed over A's: 102/82 = 1.244, interval 100/83..104/81.
  EXPECT_EQ(verdict_text(r, r.p_value, Better::lower), "B faster by 24% (20..28%)");
  // Read as rates, the same figures: B's rate 0.804 of A's, 17..22% lower.
  EXPECT_EQ(verdict_text(r, r.p_value, Better::higher), "B slower by 20% (17..22%)");
  // The same, but a family's correction left it above 0.05.
  EXPECT_EQ(verdict_text(r, 0.06, Better::lower), "no difference shown");

  // 3 against 3, fully apart: the widest interval has 1 - 2/20 = 90%.
  const Comparison three =
      compare(std::vector<double>{100, 110, 120}, std::vector<double>{50, 55, 60});
  EXPECT_NEAR(three.ratio, 0.5, 1e-12);
  EXPECT_NEAR(three.level, 0.9, 1e-12);
  EXPECT_FALSE(three.reaches_target);
  EXPECT_NEAR(three.ratio_low, 50.0 / 120, 1e-12);
  EXPECT_NEAR(three.ratio_high, 0.6, 1e-12);
  EXPECT_EQ(ratio_text(three), "0.5 (0.417..0.6, 90.0%: too few trials for 95%)");
  EXPECT_EQ(verdict_text(three, three.p_value, Better::lower),
            "no difference shown (too few trials for 95%: the smallest two-sided p of 3 "
            "against 3 trials is 0.1)");
}

TEST(Statistics, VerdictPrecisionFollowsTheInterval) {
  // Twelve trials a side, B 1% quicker with a spread of 0.1%: a narrow
  // interval is shown to a decimal.
  std::vector<double> a, b;
  for (int i = 0; i < 12; ++i) {
    a.push_back(1000 + i * 0.1);
    b.push_back(990 + i * 0.1);
  }
  const Comparison r = compare(a, b);
  ASSERT_TRUE(r.reaches_target);
  EXPECT_LT(r.p_value, 0.001);
  const std::string v = verdict_text(r, r.p_value, Better::lower);
  EXPECT_EQ(v.rfind("B faster by 1.0", 0), 0u) << v;
  // Identical series: nothing shown.
  const Comparison same = compare(a, a);
  EXPECT_EQ(verdict_text(same, same.p_value, Better::lower), "no difference shown");
  EXPECT_NEAR(same.ratio, 1, 1e-15);
}

TEST(Statistics, CompareNeedsAFigureOnEachSide) {
  const Comparison r = compare(std::vector<double>{}, std::vector<double>{1, 2});
  EXPECT_EQ(r.error, "side A has no usable figure");
  EXPECT_EQ(compare(std::vector<double>{1}, std::vector<double>{0, -1}).error,
            "side B has no usable figure");
  EXPECT_EQ(verdict_text(r, 1, Better::lower), "no difference shown (side A has no usable figure)");
}

TEST(Statistics, LargeSamplesUseTheNormalApproximation) {
  // 201 against 201 trials (beyond kExactLimit pairs), B 2% slower.
  std::vector<double> a, b;
  for (int i = 0; i < 201; ++i) {
    a.push_back(1000 + (i * 37 % 201) * 0.1);
    b.push_back(1020 + (i * 53 % 201) * 0.1 + 0.05);
  }
  const Comparison r = compare(a, b);
  EXPECT_EQ(r.method, PMethod::normal);
  EXPECT_LT(r.p_value, 1e-10);
  EXPECT_TRUE(r.reaches_target);
  EXPECT_GT(r.ratio_low, 1.0);
  EXPECT_NEAR(r.ratio, 1.02, 0.001);
}

TEST(Statistics, HolmAdjustsInInputOrder) {
  struct Case {
    std::vector<double> p, adjusted;
  };
  for (const Case& c : std::vector<Case>{
           // Sorted 0.005 0.01 0.03 0.04, times 4 3 2 1: 0.02 0.03 0.06 0.04 -> 0.06.
           {{0.01, 0.04, 0.03, 0.005}, {0.03, 0.06, 0.06, 0.02}},
           {{0.5, 0.6}, {1, 1}},
           {{0.2}, {0.2}},
           {{}, {}},
       }) {
    SCOPED_TRACE(::testing::Message() << c.p.size() << " p-values");
    const std::vector<double> got = holm(c.p);
    ASSERT_EQ(got.size(), c.adjusted.size());
    for (std::size_t i = 0; i < got.size(); ++i) EXPECT_NEAR(got[i], c.adjusted[i], 1e-15) << i;
  }
}

}  // namespace
}  // namespace karvold::results
