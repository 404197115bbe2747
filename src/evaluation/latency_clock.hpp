// evaluation/latency_clock.hpp - the clocks a --latency pass reads once per
// transfer (the reading after one transfer is the start of the next), and
// the log of each transfer's time that the pass fills between its marks:
// one store a transfer, turned into the pass's histogram after the stop
// mark. The time-stamp counter where the kernel itself keeps time by it (its
// ticks turned into nanoseconds by the pass's own marks on the monotonic
// clock); a nanosecond clock (clock_gettime, or a test's) otherwise.
#pragma once
#include <cstdint>
#include <vector>

#include "files/clock.hpp"
#include "results/latency_histogram.hpp"

#if defined(__x86_64__) || defined(__i386__)
#include <x86intrin.h>
#define KARVOLD_HAS_TSC 1
#else
#define KARVOLD_HAS_TSC 0
#endif

namespace karvold::evaluation {

// The monotonic clock through clock_gettime, read inline.
struct MonotonicClock {
  static constexpr bool kTicks = false;
  static std::int64_t read() { return files::monotonic_ns(); }
};

// A clock in nanoseconds behind a function (a test's).
struct NanosecondClock {
  static constexpr bool kTicks = false;
  std::int64_t (*now)();
  std::int64_t read() const { return now(); }
};

// The time-stamp counter, in ticks.
struct TickClock {
  static constexpr bool kTicks = true;
  static std::int64_t read() {
#if KARVOLD_HAS_TSC
    return static_cast<std::int64_t>(__rdtsc());
#else
    return 0;
#endif
  }
};

// Whether this machine's clock source is the time-stamp counter
// (/sys/devices/system/clocksource/clocksource0/current_clocksource reads
// "tsc"): the kernel then vouches that it runs at one rate on every CPU, and
// a pass may read it in place of clock_gettime. Read once per process.
bool tsc_is_clock_source();

// Each transfer's time in one pass, in the clock's unit, as the pass records
// it: 32 bits a transfer in an array filled before the start mark (so no
// page is first touched between the marks); a time that does not fit (over
// 4.29 s of nanoseconds, 1.4 s of a 3 GHz counter) is kept whole beside it.
class TransferTimes {
 public:
  static constexpr std::uint32_t kLong = UINT32_MAX;  // the time is in `long_`

  explicit TransferTimes(std::size_t transfers) : times_(transfers + 1) {}
  std::uint32_t* begin() { return times_.data(); }
  // A reading in the loop: the time from `before` to `after` at `at`, 0
  // where the clock went back.
  [[gnu::always_inline]] void put(std::uint32_t* at, std::int64_t before, std::int64_t after) {
    const std::uint64_t t = after > before ? static_cast<std::uint64_t>(after - before) : 0;
    if (t >= kLong) [[unlikely]] {
      *at = kLong;
      long_.push_back(t);
      return;
    }
    *at = static_cast<std::uint32_t>(t);
  }
  // The first `n` times into `out`, each turned into nanoseconds at
  // `ns_per_unit` (1 for a nanosecond clock: exact) and rounded.
  void into(std::size_t n, double ns_per_unit, results::LatencyHistogram& out) const;

 private:
  std::vector<std::uint32_t> times_;
  std::vector<std::uint64_t> long_;
};

}  // namespace karvold::evaluation
