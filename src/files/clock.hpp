// files/clock.hpp - the clocks: a monotonic clock in whole seconds and
// milliseconds for the interval timer, and local calendar time for the report.
#pragma once
#include <cstdint>
#include <ctime>

namespace karvold::files {

struct ClockStamp {
  std::int32_t seconds = 0;        // whole seconds; only differences are used
  std::uint16_t milliseconds = 0;  // 0-999
};

// The monotonic clock: a wall-clock jump cannot corrupt a measurement.
inline ClockStamp read_clock() {
  timespec ts;
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return ClockStamp{static_cast<std::int32_t>(ts.tv_sec),
                    static_cast<std::uint16_t>(ts.tv_nsec / 1000000)};
}

}  // namespace karvold::files
