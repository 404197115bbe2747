#include "results/statistics.hpp"

#include <algorithm>
#include <boost/math/distributions/binomial.hpp>
#include <boost/math/distributions/normal.hpp>
#include <cmath>
#include <cstdio>
#include <memory>
#include <mutex>
#include <numeric>

namespace karvold::results {

namespace {

bool usable(double x) {
  return std::isfinite(x) && x > 0;
}

std::vector<double> sorted_usable(std::span<const double> figures) {
  std::vector<double> v;
  for (double x : figures) {
    if (usable(x)) v.push_back(x);
  }
  std::sort(v.begin(), v.end());
  return v;
}

// P(j <= B <= n - j) for B ~ Binomial(n, 1/2).
double order_level(int n, int j) {
  const boost::math::binomial_distribution<double> b(n, 0.5);
  return 1 - 2 * boost::math::cdf(b, j - 1);
}

}  // namespace

double spread_of(const SeriesStats& s) {
  if (!(s.median > 0)) return 0;
  return std::max(s.median - s.low, s.high - s.median) / s.median;
}

std::optional<int> trials_for(std::size_t n, double level, double spread, double share) {
  if (n < 1 || !(level > 0 && level < 1) || !(share > 0) || !(spread > share)) return std::nullopt;
  const boost::math::normal_distribution<double> unit;
  const double z_target = boost::math::quantile(unit, (1 + kTargetLevel) / 2);
  const double z_level = boost::math::quantile(unit, (1 + level) / 2);
  const double ratio = spread / share * z_target / z_level;
  const double m = std::ceil(static_cast<double>(n) * ratio * ratio);
  if (!(m <= kMostTrialsNeeded)) return std::nullopt;
  return std::max({static_cast<int>(m), static_cast<int>(n) + 1, kFirstTargetTrials});
}

double quantile_of_sorted(std::span<const double> sorted, double p) {
  const std::size_t n = sorted.size();
  if (n == 1) return sorted[0];
  const double pos = std::clamp(p, 0.0, 1.0) * static_cast<double>(n - 1);
  const std::size_t i = std::min(static_cast<std::size_t>(pos), n - 2);
  const double frac = pos - static_cast<double>(i);
  return sorted[i] + frac * (sorted[i + 1] - sorted[i]);
}

OrderInterval median_order_interval(int n, double target) {
  if (n < 1) return {0, 0, 0};
  // Start near the normal approximation's j, n/2 - z sqrt(n)/2 (for 95% the
  // exact j lies at it or one above, n = 6..10000), then step to the exact one.
  const boost::math::normal_distribution<double> unit;
  const double z = boost::math::quantile(unit, (1 + std::clamp(target, 0.0, 0.999999)) / 2);
  const int widest = (n + 1) / 2;
  int j = std::clamp(static_cast<int>(std::floor(n / 2.0 - z * std::sqrt(n) / 2)), 1, widest);
  while (j > 1 && order_level(n, j) < target) --j;
  while (j < widest && order_level(n, j + 1) >= target) ++j;
  return {j, n + 1 - j, order_level(n, j)};
}

SeriesStats summarise(std::span<const double> figures, double noisy_share) {
  SeriesStats s;
  const std::vector<double> v = sorted_usable(figures);
  s.n = v.size();
  s.unusable = figures.size() - v.size();
  if (v.empty()) return s;
  const int n = static_cast<int>(s.n);
  s.min = v.front();
  s.max = v.back();
  s.median = quantile_of_sorted(v, 0.5);
  s.interval = median_order_interval(n);
  s.low = v[static_cast<std::size_t>(s.interval.low_rank - 1)];
  s.high = v[static_cast<std::size_t>(s.interval.high_rank - 1)];
  if (n < 2) return s;

  const double mean = std::accumulate(v.begin(), v.end(), 0.0) / n;
  double squares = 0;
  for (double x : v) squares += (x - mean) * (x - mean);
  s.cv = std::sqrt(squares / (n - 1)) / mean;

  const bool noisy =
      s.median - s.low > noisy_share * s.median || s.high - s.median > noisy_share * s.median;
  s.noise = noisy ? Noise::noisy : Noise::steady;
  if (noisy) s.trials_needed = trials_for(n, s.interval.level, spread_of(s), noisy_share);

  if (n >= kOutliersFrom) {
    const double q1 = quantile_of_sorted(v, 0.25), q3 = quantile_of_sorted(v, 0.75);
    s.fence_low = q1 - kFenceIqrs * (q3 - q1);
    s.fence_high = q3 + kFenceIqrs * (q3 - q1);
    for (std::size_t i = 0; i < figures.size(); ++i) {
      if (usable(figures[i]) && (figures[i] < s.fence_low || figures[i] > s.fence_high)) {
        s.outliers.push_back(i);
      }
    }
  }
  return s;
}

std::vector<double> mann_whitney_counts(int m, int n) {
  if (m > n) std::swap(m, n);  // the same distribution; fewer steps
  const std::size_t top = static_cast<std::size_t>(m) * static_cast<std::size_t>(n);
  const std::size_t half = top / 2;
  // c holds the coefficients of the Gaussian binomial [n+i choose i] in q,
  // the counts of i against n, for U = 0..half. Step i multiplies by
  // (1 - q^(n+i)) / (1 - q^i): the division first, a running sum with
  // stride i (additions only), then the multiplication, one subtraction a
  // coefficient. Each step computes only the lower half of its polynomial,
  // up to i*n/2, where the counts rise towards the middle, so that what is
  // subtracted stays below min(i, n)/2 times the result, and takes the rest
  // from the symmetry c[u] = c[i*n - u]. About m*m*n/4 operations.
  std::vector<double> c(half + 1, 0.0);
  c[0] = 1;
  const auto un = static_cast<std::size_t>(n);
  for (std::size_t i = 1; i <= static_cast<std::size_t>(m); ++i) {
    const std::size_t degree = i * un, low = degree / 2;
    for (std::size_t u = i; u <= low; ++u) c[u] += c[u - i];
    for (std::size_t u = low; u >= un + i; --u) c[u] -= c[u - un - i];
    const std::size_t end = std::min(degree, half);
    for (std::size_t u = low + 1; u <= end; ++u) c[u] = c[degree - u];
  }
  std::vector<double> all(top + 1);
  for (std::size_t u = 0; u <= half; ++u) all[u] = all[top - u] = c[u];
  return all;
}

namespace {

// P(U <= u) for u = 0..mn. A report compares a dozen measurements of the
// same two series, so the last few sizes' tails are kept (80 KB each at 100
// and 100).
std::shared_ptr<const std::vector<double>> u_lower_tail(int m, int n) {
  static std::mutex mutex;
  static std::vector<std::pair<std::pair<int, int>, std::shared_ptr<const std::vector<double>>>>
      kept;
  const std::pair<int, int> key{std::min(m, n), std::max(m, n)};
  {
    const std::lock_guard<std::mutex> lock(mutex);
    for (const auto& [k, tail] : kept) {
      if (k == key) return tail;
    }
  }
  const std::vector<double> counts = mann_whitney_counts(m, n);
  const double total = std::accumulate(counts.begin(), counts.end(), 0.0);
  auto tail = std::make_shared<std::vector<double>>(counts.size());
  double sum = 0;
  for (std::size_t u = 0; u < counts.size(); ++u) (*tail)[u] = (sum += counts[u]) / total;
  const std::lock_guard<std::mutex> lock(mutex);
  if (kept.size() >= 8) kept.erase(kept.begin());
  kept.emplace_back(key, tail);
  return tail;
}

}  // namespace

namespace {

// The two-sided p of U under the normal approximation, with the variance
// corrected for ties over both samples (sorted) and a continuity correction
// of 1/2.
double normal_p_value(const std::vector<double>& a, const std::vector<double>& b, double u) {
  const double mn = static_cast<double>(a.size() * b.size());
  const double big_n = static_cast<double>(a.size() + b.size());
  std::vector<double> all(a);
  all.insert(all.end(), b.begin(), b.end());
  std::sort(all.begin(), all.end());
  double tie_sum = 0;
  for (std::size_t i = 0; i < all.size();) {
    std::size_t j = i;
    while (j < all.size() && all[j] == all[i]) ++j;
    const double t = static_cast<double>(j - i);
    tie_sum += t * t * t - t;
    i = j;
  }
  const double var = mn / 12 * ((big_n + 1) - tie_sum / (big_n * (big_n - 1)));
  if (!(var > 0)) return 1;
  const boost::math::normal_distribution<double> unit;
  const double z = std::max(0.0, std::abs(u - mn / 2) - 0.5) / std::sqrt(var);
  return std::min(1.0, 2 * boost::math::cdf(boost::math::complement(unit, z)));
}

}  // namespace

Comparison compare(std::span<const double> a_in, std::span<const double> b_in) {
  Comparison c;
  const std::vector<double> a = sorted_usable(a_in), b = sorted_usable(b_in);
  if (a.empty() || b.empty()) {
    c.error = a.empty() ? "side A has no usable figure" : "side B has no usable figure";
    return c;
  }
  const std::size_t m = a.size(), n = b.size();
  c.n_a = m;
  c.n_b = n;
  c.median_a = quantile_of_sorted(a, 0.5);
  c.median_b = quantile_of_sorted(b, 0.5);

  // U, the ties between the sides, and every pair's difference of logarithms
  // (each figure's logarithm taken once).
  std::vector<double> log_b(n);
  std::transform(b.begin(), b.end(), log_b.begin(), [](double y) { return std::log(y); });
  std::vector<double> d;
  d.reserve(m * n);
  bool ties = false;
  for (double x : a) {
    const double log_x = std::log(x);
    for (std::size_t j = 0; j < n; ++j) {
      const double y = b[j];
      c.u += y > x ? 1 : (y == x ? 0.5 : 0);
      ties = ties || y == x;
      d.push_back(log_b[j] - log_x);
    }
  }
  const std::size_t pairs = d.size();
  // Only a few order statistics of the differences are needed: the median
  // and the interval's ends, each found by selection rather than a sort.
  // Once the middle one is in place, the interval's ends are selected within
  // the half each lies in.
  const std::size_t mid = pairs / 2;
  auto kth = [&d, mid](std::size_t i) {  // 0-based, of the sorted differences
    const auto at = [&d](std::size_t x) { return d.begin() + static_cast<std::ptrdiff_t>(x); };
    if (i < mid)
      std::nth_element(at(0), at(i), at(mid));
    else if (i > mid)
      std::nth_element(at(mid + 1), at(i), d.end());
    return d[i];
  };
  {
    std::nth_element(d.begin(), d.begin() + static_cast<std::ptrdiff_t>(mid), d.end());
    const double upper = d[mid];
    // The elements below pairs / 2 are now all <= it: the lower middle is their largest.
    c.shift =
        pairs % 2 == 1
            ? upper
            : (*std::max_element(d.begin(), d.begin() + static_cast<std::ptrdiff_t>(mid)) + upper) /
                  2;
  }
  c.ratio = std::exp(c.shift);

  const double mn = static_cast<double>(pairs);
  const bool small = mn <= kExactLimit;
  // The U distribution's lower tail P(U <= u) for the interval's k, exact
  // where the sizes allow.
  std::shared_ptr<const std::vector<double>> tail_held;
  if (small) {
    tail_held = u_lower_tail(static_cast<int>(m), static_cast<int>(n));
    const std::vector<double>& tail = *tail_held;
    c.smallest_p = std::min(1.0, 2 * tail[0]);
    if (!ties) {
      // P(U >= u) = P(U <= mn - u): both tails summed from their own end.
      const auto uo = static_cast<std::size_t>(c.u);
      c.p_value = std::min(1.0, 2 * std::min(tail[uo], tail[pairs - uo]));
    }
  }
  const boost::math::normal_distribution<double> unit;
  if (!small || ties) {
    c.method = PMethod::normal;
    c.p_value = normal_p_value(a, b, c.u);
  }

  // Moses: [d(k), d(mn+1-k)] has level 1 - 2 P(U <= k-1).
  auto level_of = [&](std::size_t k) {
    if (small) return 1 - 2 * (*tail_held)[k - 1];
    const double sd = std::sqrt(mn * static_cast<double>(m + n + 1) / 12);
    return 1 - 2 * boost::math::cdf(unit, (static_cast<double>(k) - 0.5 - mn / 2) / sd);
  };
  std::size_t k = 1;
  while (2 * (k + 1) <= pairs + 1 && level_of(k + 1) >= kTargetLevel) ++k;
  c.level = level_of(k);
  c.reaches_target = c.level >= kTargetLevel;
  c.ratio_low = std::exp(kth(k - 1));
  c.ratio_high = std::exp(kth(pairs - k));
  return c;
}

std::vector<double> holm(std::span<const double> p_values) {
  const std::size_t k = p_values.size();
  std::vector<std::size_t> order(k);
  std::iota(order.begin(), order.end(), 0);
  std::stable_sort(order.begin(), order.end(),
                   [&](std::size_t x, std::size_t y) { return p_values[x] < p_values[y]; });
  std::vector<double> adjusted(k);
  double running = 0;
  for (std::size_t i = 0; i < k; ++i) {
    const double p = std::min(1.0, static_cast<double>(k - i) * p_values[order[i]]);
    running = std::max(running, p);
    adjusted[order[i]] = running;
  }
  return adjusted;
}

namespace {

std::string format(const char* fmt, double x) {
  char buf[64];
  std::snprintf(buf, sizeof buf, fmt, x);
  return buf;
}

std::string percent(double x, int decimals) {
  char buf[64];
  std::snprintf(buf, sizeof buf, "%.*f", decimals, x);
  return buf;
}

}  // namespace

std::string verdict_text(const Comparison& c, double adjusted_p, Better better, double alpha) {
  if (!c.error.empty()) return "no difference shown (" + c.error + ")";
  const bool shown = c.reaches_target && adjusted_p < alpha &&
                     (c.ratio_low > 1 || c.ratio_high < 1) && c.ratio != 1;
  if (!shown) {
    if (c.reaches_target) return "no difference shown";
    std::string why = "no difference shown (too few trials for 95%";
    if (c.method == PMethod::exact) {
      why += ": the smallest two-sided p of " + std::to_string(c.n_a) + " against " +
             std::to_string(c.n_b) + " trials is " + format("%.2g", c.smallest_p);
    }
    return why + ")";
  }
  // B's speed over A's, and its interval.
  double r = c.ratio, lo = c.ratio_low, hi = c.ratio_high;
  if (better == Better::lower) {
    r = 1 / c.ratio;
    lo = 1 / c.ratio_high;
    hi = 1 / c.ratio_low;
  }
  const bool faster = r > 1;
  const double x = 100 * std::abs(r - 1);
  const double from = faster ? 100 * (lo - 1) : 100 * (1 - hi);
  const double to = faster ? 100 * (hi - 1) : 100 * (1 - lo);
  const int decimals = to - from >= 2 ? 0 : (to - from >= 0.2 ? 1 : 2);
  return std::string(faster ? "B faster by " : "B slower by ") + percent(x, decimals) + "% (" +
         percent(from, decimals) + ".." + percent(to, decimals) + "%)";
}

std::string ratio_text(const Comparison& c) {
  if (!c.error.empty()) return c.error;
  std::string s = format("%.3g", c.ratio) + " (" + format("%.3g", c.ratio_low) + ".." +
                  format("%.3g", c.ratio_high) + ", ";
  s += format("%.1f", 100 * c.level) + "%";
  return s + (c.reaches_target ? ")" : ": too few trials for 95%)");
}

}  // namespace karvold::results
