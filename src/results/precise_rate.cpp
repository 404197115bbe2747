// results/precise_rate.cpp - the rate by the nanosecond clock.
#include "results/precise_rate.hpp"

#include <cmath>
#include <cstdio>
#include <cstdlib>

namespace karvold::results {

std::optional<double> precise_mbit(std::int64_t bytes, std::int64_t elapsed_ns) {
  if (bytes <= 0 || elapsed_ns <= 0) return std::nullopt;
  // Converted before the multiplication, so that bytes * 8 cannot overflow an integer. 1,000,000
  // bytes in 8,000,000 ns give 1000 Mbit/s.
  return static_cast<double>(bytes) * 8 / static_cast<double>(elapsed_ns) * 1000;
}

std::optional<double> precise_mbit(const Measurement& m) {
  return precise_mbit(m.bytes, m.elapsed_ns);
}

std::string figure_text(double mbit) {
  char buf[64];
  std::snprintf(buf, sizeof buf, "%.4f", mbit);
  return buf;
}

bool shown_differs(std::string_view shown, double precise) {
  if (shown.empty() || !(precise > 0)) return false;
  const std::string text(shown);
  char* end = nullptr;
  // strtod stops at the '*', so "0.0000*" reads as 0 and differs from any positive rate. Against
  // 100, 100.4 is within the share and 100.6 is not.
  const double v = std::strtod(text.c_str(), &end);
  if (end == text.c_str()) return false;
  return std::fabs(v - precise) > kShownDiffersShare * precise;
}

}  // namespace karvold::results
