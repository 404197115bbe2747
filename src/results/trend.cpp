#include "results/trend.hpp"

#include <algorithm>
#include <boost/math/distributions/normal.hpp>
#include <cmath>
#include <map>
#include <memory>
#include <mutex>

namespace karvold::results {

std::vector<double> kendall_inversion_counts(int n) {
  if (n < 1) return {};
  std::vector<double> row{1.0};  // n = 1: one permutation, no inversion
  for (int m = 2; m <= n; ++m) {
    const std::size_t top = static_cast<std::size_t>(m) * (m - 1) / 2;
    std::vector<double> next(top + 1);
    const std::size_t half = top / 2;
    const std::size_t prev_top = row.size() - 1;
    for (std::size_t k = 0; k <= half; ++k) {
      double sum = 0;
      const std::size_t lowest = k >= static_cast<std::size_t>(m - 1) ? k - (m - 1) : 0;
      for (std::size_t i = lowest; i <= k; ++i) sum += i <= prev_top ? row[i] : 0;
      next[k] = sum;
    }
    for (std::size_t k = half + 1; k <= top; ++k) next[k] = next[top - k];
    row = std::move(next);
  }
  return row;
}

namespace {

// P(I <= k) for k = 0 .. n(n-1)/2, I the inversions of a random permutation
// of n. A report compares the sides measurement by measurement, mostly of
// one n: the last few sizes are kept.
std::shared_ptr<const std::vector<double>> lower_tail(int n) {
  static std::mutex mutex;
  static std::vector<std::pair<int, std::shared_ptr<const std::vector<double>>>> kept;
  {
    const std::lock_guard<std::mutex> lock(mutex);
    for (const auto& [k, tail] : kept)
      if (k == n) return tail;
  }
  const std::vector<double> counts = kendall_inversion_counts(n);
  double total = 0;
  for (double c : counts) total += c;
  auto tail = std::make_shared<std::vector<double>>(counts.size());
  double sum = 0;
  for (std::size_t k = 0; k < counts.size(); ++k) (*tail)[k] = (sum += counts[k]) / total;
  const std::lock_guard<std::mutex> lock(mutex);
  if (kept.size() >= 4) kept.erase(kept.begin());
  kept.emplace_back(n, tail);
  return tail;
}

}  // namespace

Trend trend_of(std::span<const double> figures) {
  std::vector<double> y;
  for (double f : figures)
    if (std::isfinite(f)) y.push_back(f);
  Trend t;
  t.n = y.size();
  if (t.n < static_cast<std::size_t>(kTrendFrom)) return t;
  // Trial i before trial j: concordant where y rises, discordant where it
  // falls, neither where it is equal. n <= 100 in practice: n^2 / 2 pairs.
  double concordant = 0, discordant = 0;
  for (std::size_t i = 0; i < y.size(); ++i)
    for (std::size_t j = i + 1; j < y.size(); ++j) {
      if (y[j] > y[i]) ++concordant;
      if (y[j] < y[i]) ++discordant;
    }
  t.s = concordant - discordant;
  const double n = static_cast<double>(t.n);
  const double pairs = n * (n - 1) / 2;
  // The groups of equal figures.
  std::map<double, double> groups;
  for (double v : y) ++groups[v];
  double tied_pairs = 0, tie_var = 0;
  for (const auto& [v, c] : groups) {
    tied_pairs += c * (c - 1) / 2;
    tie_var += c * (c - 1) * (2 * c + 5);
  }
  if (!(pairs - tied_pairs > 0)) return t;  // every figure the same: no order
  t.tau = t.s / std::sqrt(pairs * (pairs - tied_pairs));
  if (tied_pairs == 0 && t.n <= static_cast<std::size_t>(kMostTrials)) {
    t.method = TrendMethod::exact;
    // S = pairs - 2 D: |S| at least as large is D at most min(D, pairs - D)
    // or, by symmetry, as many from the top.
    const auto tail = lower_tail(static_cast<int>(t.n));
    const auto d = static_cast<std::size_t>(std::min(discordant, pairs - discordant));
    t.p_value = std::min(1.0, 2 * (*tail)[d]);
  } else {
    t.method = TrendMethod::normal;
    const double var = (n * (n - 1) * (2 * n + 5) - tie_var) / 18;
    const boost::math::normal_distribution<double> unit;
    const double z = std::abs(t.s) / std::sqrt(var);
    t.p_value = std::min(1.0, 2 * boost::math::cdf(boost::math::complement(unit, z)));
  }
  t.drifts = t.p_value < kTrendAlpha;
  return t;
}

}  // namespace karvold::results
