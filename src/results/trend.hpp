// results/trend.hpp - whether a series' figures drift with the order of its
// trials: Kendall's rank correlation of each figure against its trial number.
// A machine that warms, fills a cache or throttles between trials moves the
// figures in one direction; trials of a steady set-up fall in no order.
//
// Rules:
// - S = concordant - discordant pairs of (trial number, figure); tau-b =
//   S / sqrt(n0 (n0 - n2)), n0 = n(n-1)/2 pairs, n2 = sum t(t-1)/2 over each
//   group of t equal figures (trial numbers never tie). Without ties tau-b
//   is Kendall's tau, S / n0.
// - Without ties, up to kMostTrials figures: the exact two-sided p under the
//   null that every order is equally likely, from the counts of permutations
//   by their number of inversions (kendall_inversion_counts).
// - With ties, or beyond kMostTrials: the normal approximation, z = S /
//   sqrt(var S), var S = (n(n-1)(2n+5) - sum t(t-1)(2t+5)) / 18 (the
//   variance corrected for ties in the figures), no continuity correction.
// - A series drifts where that p is below kTrendAlpha.
#pragma once
#include <cstddef>
#include <span>
#include <vector>

#include "results/statistics.hpp"

namespace karvold::results {

inline constexpr double kTrendAlpha = 0.01;  // two-sided
inline constexpr int kTrendFrom = 3;         // the fewest figures with an order to test

// The number of permutations of n items with k inversions, k = 0 ..
// n(n-1)/2 (the Mahonian numbers), by the recurrence
//     I(n, k) = sum over j = 0 .. min(k, n-1) of I(n-1, k-j),  I(1, 0) = 1,
// in doubles over the lower half only (the counts are symmetric). Exact while
// they stay below 2^53 (n up to 19); beyond, each is a sum of at most n
// rounded terms a row: a relative error below 1e-12 at n = 100.
// Empty for n < 1.
std::vector<double> kendall_inversion_counts(int n);

enum class TrendMethod {
  exact,   // no two figures equal and n <= kMostTrials
  normal,  // tau-b with the tie-corrected variance
};

struct Trend {
  std::size_t n = 0;   // figures used: finite ones, in their order
  double s = 0;        // concordant - discordant pairs
  double tau = 0;      // tau-b; 0 where every figure is the same
  double p_value = 1;  // two-sided; 1 where fewer than kTrendFrom figures
  TrendMethod method = TrendMethod::exact;
  bool drifts = false;  // p_value < kTrendAlpha
};

// The trend of `figures` taken in trial order (the first figure is trial 1).
// Figures that are not finite are left out; the others keep their order.
Trend trend_of(std::span<const double> figures);

}  // namespace karvold::results
