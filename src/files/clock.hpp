// files/clock.hpp - the clocks: a monotonic clock in whole seconds and
// milliseconds for the interval timer, the same reading in nanoseconds, the
// real-time clock, and the monotonic and real-time pair that dates an event
// between stations. The real-time clock is read here only.
#pragma once
#include <cstdint>
#include <ctime>

namespace karvold::files {

struct ClockStamp {
  std::int32_t seconds = 0;        // whole seconds; only differences are used
  std::uint16_t milliseconds = 0;  // 0-999
};

// The monotonic clock: a wall-clock jump cannot corrupt a measurement.
inline timespec read_monotonic() {
  timespec ts;
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return ts;
}

// The monotonic clock in nanoseconds: the one reader the engines' timing,
// latency logs and flush timings share.
inline std::int64_t monotonic_ns() {
  const timespec t = read_monotonic();
  return static_cast<std::int64_t>(t.tv_sec) * 1'000'000'000 + t.tv_nsec;
}

inline ClockStamp to_stamp(const timespec& ts) {
  return ClockStamp{static_cast<std::int32_t>(ts.tv_sec),
                    static_cast<std::uint16_t>(ts.tv_nsec / 1000000)};
}

inline ClockStamp read_clock() {
  return to_stamp(read_monotonic());
}

// Nanoseconds from a to b.
inline std::int64_t nanoseconds_between(const timespec& a, const timespec& b) {
  return (static_cast<std::int64_t>(b.tv_sec) - static_cast<std::int64_t>(a.tv_sec)) *
             1'000'000'000 +
         (static_cast<std::int64_t>(b.tv_nsec) - static_cast<std::int64_t>(a.tv_nsec));
}

// One moment on both clocks, in nanoseconds since each clock's origin: the
// monotonic reading orders events on this machine, the real-time one lines
// them up with other stations.
struct ClockReading {
  std::int64_t monotonic_ns = 0;
  std::int64_t realtime_ns = 0;
};

// The real-time clock in nanoseconds since 1970 (UTC): the one reader of it,
// for records and for lining up with the server's file times.
inline std::int64_t read_realtime_ns() {
  timespec r;
  clock_gettime(CLOCK_REALTIME, &r);
  return static_cast<std::int64_t>(r.tv_sec) * 1'000'000'000 + r.tv_nsec;
}

inline ClockReading read_clocks() {
  return ClockReading{monotonic_ns(), read_realtime_ns()};
}

}  // namespace karvold::files
