// results/statistics.hpp - the spread of a series of trials and whether two
// series differ, from the precise figures (nanoseconds or rates, as doubles).
// Distribution-free throughout: benchmark figures are not normal. Knows
// nothing of records; the caller passes one figure per trial.
//
// Rules:
// - Quantiles (median, quartiles) interpolate linearly between order
//   statistics: x(1) at 0, x(n) at 1, x(i) at (i-1)/(n-1). The median of an
//   even count is the mean of the two middle figures.
// - The median's interval is [x(j), x(n+1-j)], covering the median with
//   probability P(j <= B <= n-j), B ~ Binomial(n, 1/2): the largest j whose
//   level reaches 95% (from 6 trials on); below that x(1)..x(n) at its level
//   (2 trials 50%, 3 75%, 4 87.5%, 5 93.75%).
// - Noisy: either end of that interval more than 5% from the median.
// - Outliers, from 4 trials on: outside [Q1 - 1.5 IQR, Q3 + 1.5 IQR].
// - Comparison: the Hodges-Lehmann estimate of the shift between the
//   logarithms of the figures (log B - log A) with its Moses interval, the
//   Mann-Whitney U test's two-sided p-value, Holm's correction over a family.
#pragma once
#include <cstddef>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace karvold::results {

inline constexpr double kTargetLevel = 0.95;
inline constexpr double kNoisyShare = 0.05;  // of the median, at either end of its interval
inline constexpr int kMostTrialsNeeded = 10000;
inline constexpr int kFirstTargetTrials = 6;  // the fewest whose median interval reaches 95%
inline constexpr int kMostTrials = 100;       // the most trials a series runs (test --trials)
inline constexpr double kFenceIqrs = 1.5;
inline constexpr int kOutliersFrom = 4;  // trials

// The quantile at p in [0, 1] of figures sorted ascending (not empty).
double quantile_of_sorted(std::span<const double> sorted, double p);

// The order statistics [x(low_rank), x(high_rank)] (1-based) that bound the
// median of n figures, and the probability that they do.
struct OrderInterval {
  int low_rank = 1, high_rank = 1;
  double level = 0;
};
// The narrowest symmetric interval reaching `target`, or x(1)..x(n) at its
// own level when none does. For n < 1: ranks 0, level 0.
OrderInterval median_order_interval(int n, double target = kTargetLevel);

enum class Noise {
  steady,
  noisy,
  unjudged,  // fewer than two figures: no spread to see
};

struct SeriesStats {
  std::size_t n = 0;         // figures used
  std::size_t unusable = 0;  // not finite or not above 0: left out
  double median = 0, min = 0, max = 0;
  std::optional<double> cv;  // sample standard deviation (n - 1) over the mean; n >= 2
  double low = 0, high = 0;  // the median's interval
  OrderInterval interval;
  Noise noise = Noise::unjudged;
  // When noisy: the trials that would bring the 95% interval within the
  // share of the median if the spread stays as it is (trials_for); nullopt
  // when steady, unjudged, or when more than kMostTrialsNeeded would be needed.
  std::optional<int> trials_needed;
  // From kOutliersFrom figures on: the positions in the input of figures
  // outside the fence, in input order.
  std::vector<std::size_t> outliers;
  double fence_low = 0, fence_high = 0;  // 0 below kOutliersFrom figures
};

SeriesStats summarise(std::span<const double> figures, double noisy_share = kNoisyShare);

// The spread of a series: the farther end of the median's interval from the
// median, as a share of it (0 without a median above 0).
double spread_of(const SeriesStats& s);

// The trials m that would bring the median's 95% interval within `share` of
// the median if the spread stays as it is: the interval's half-width shrinks
// as 1/sqrt(n), and an interval of n trials at `level` is z(level)/z(95%) as
// wide as the same trials' 95% one (z the normal quantile of the two-sided
// level), so
//     m = ceil(n * (spread / share * z(95%) / z(level))^2),
// at least n + 1 and at least kFirstTargetTrials. nullopt where the spread
// is within the share, or m would pass kMostTrialsNeeded.
std::optional<int> trials_for(std::size_t n, double level, double spread, double share);

// The exact null distribution of the Mann-Whitney U of samples of m and n
// distinct figures: element u (0..m*n) is the number of the C(m+n, m)
// orderings whose U is u: the coefficients of the Gaussian binomial
// [m+n choose m] in q, built as the product over i = 1..min(m, n) of
// (1 - q^(n+i)) / (1 - q^i), in doubles, over the lower half only (the
// distribution is symmetric). Exact while the counts stay below 2^53; beyond,
// a relative error below 1e-12 up to 100 against 100. About m*n*min(m, n)/4
// operations (half a millisecond at 100 and 100).
std::vector<double> mann_whitney_counts(int m, int n);

enum class PMethod {
  exact,   // no figure of A equals one of B: the exact U distribution
  normal,  // ties between the sides or samples beyond kExactLimit: normal
           // approximation with the tie-corrected variance and a continuity
           // correction of 1/2
};
inline constexpr int kExactLimit = 10000;  // m * n up to which U is exact

// How B's figures stand against A's.
struct Comparison {
  std::string error;  // non-empty: a side has no usable figure (and nothing else is set)
  std::size_t n_a = 0, n_b = 0;
  double median_a = 0, median_b = 0;
  double shift = 0;  // Hodges-Lehmann: median over all pairs of log b - log a
  double ratio = 1;  // exp(shift): B over A
  // The Moses interval of the ratio: the k-th smallest and largest pair
  // differences, k the largest whose level under the U distribution reaches
  // 95%; when even the widest (all pairs) falls short, that one at its level
  // and reaches_target false. With ties the level is that of untied figures.
  double ratio_low = 1, ratio_high = 1;
  double level = 0;
  bool reaches_target = false;
  double u = 0;        // pairs with b > a, a tie counting one half
  double p_value = 1;  // two-sided
  PMethod method = PMethod::exact;
  double smallest_p = 1;  // the smallest two-sided p these sizes allow (exact only)
};

Comparison compare(std::span<const double> a, std::span<const double> b);

// Holm's step-down adjustment of a family of p-values, in the input's order:
// the i-th smallest becomes max over j <= i of min(1, (k - j + 1) p(j)).
std::vector<double> holm(std::span<const double> p_values);

// Whether the figures are times (lower is faster) or rates (higher is).
enum class Better { lower, higher };

// "B faster by 12% (8..16%)", "B slower by 3.5% (1.2..5.9%)": B's speed over
// A's (the ratio for rates, its inverse for times) as a change in per cent,
// with its interval, when the adjusted p is below alpha and the interval
// reaches 95% and leaves out 1. Otherwise "no difference shown", with
// "(too few trials for 95%: ...)" when the sizes cannot reach it. Per cent
// figures are whole when the interval spans 2 points or more, else to one
// decimal (two below 0.2 points).
std::string verdict_text(const Comparison& c, double adjusted_p, Better better,
                         double alpha = 1 - kTargetLevel);

// The ratio with its interval and level: "0.88 (0.84..0.92, 95.2%)", or
// "1.1 (0.95..1.3, 90.0%: too few trials for 95%)" when it falls short.
std::string ratio_text(const Comparison& c);

}  // namespace karvold::results
