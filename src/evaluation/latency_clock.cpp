// evaluation/latency_clock.cpp - the clock source's name, and a pass's times
// into its histogram.
#include "evaluation/latency_clock.hpp"

#include <cmath>
#include <fstream>
#include <string>

namespace karvold::evaluation {

namespace {

// Reads which clock source the kernel uses, and replays a pass's stored times in order into a
// histogram as nanoseconds.
bool read_clock_source_is_tsc() {
#if KARVOLD_HAS_TSC
  std::ifstream in("/sys/devices/system/clocksource/clocksource0/current_clocksource");
  std::string name;
  // A file that cannot be opened makes the extraction fail, which gives false; `>>` also leaves
  // out the line end.
  return static_cast<bool>(in >> name) && name == "tsc";
#else
  return false;
#endif
}

}  // namespace

bool tsc_is_clock_source() {
  static const bool tsc = read_clock_source_is_tsc();
  return tsc;
}

void TransferTimes::into(std::size_t n, double ns_per_unit, results::LatencyHistogram& out) const {
  // `long_` keeps no positions, so its entries match the kLong marks only when walked from the
  // first transfer: {5, kLong, 7} with {5000000000} gives 5, 5000000000, 7.
  std::size_t next_long = 0;
  for (std::size_t i = 0; i < n && i < times_.size(); ++i) {
    const std::uint64_t t = times_[i] != kLong ? times_[i] : long_[next_long++];
    // A factor of 1.0 bypasses double, which is inexact above 2^53; otherwise 7 ticks at 0.4 give
    // 2.8, recorded as 3.
    out.record(ns_per_unit == 1.0 ? t
                                  : static_cast<std::uint64_t>(
                                        std::llround(static_cast<double>(t) * ns_per_unit)));
  }
}

}  // namespace karvold::evaluation
