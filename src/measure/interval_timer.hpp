// measure/interval_timer.hpp - the program's one stopwatch. The load runs and
// the evaluation test use the same pair of stamps, one activity at a time. Depends on
// files/clock.hpp only.
#pragma once
#include <cstdint>
#include <ctime>

#include "files/clock.hpp"

namespace karvold::measure {

// Milliseconds from start to stop, by four steps at fixed widths: a 16-bit
// millisecond difference, a 16-bit whole-second difference taken through a
// double, that times 1000.0f, plus the millisecond difference.
float elapsed_ms(files::ClockStamp start, files::ClockStamp stop);

// Each mark keeps the raw monotonic reading beside its stamp, so the same two
// marks give both the milliseconds of the four-step rule and nanoseconds.
struct IntervalTimer {
  files::ClockStamp start_stamp{};
  files::ClockStamp stop_stamp{};
  timespec start_raw{};
  timespec stop_raw{};
  void mark_start() {
    start_raw = files::read_monotonic();
    start_stamp = files::to_stamp(start_raw);
  }
  void mark_stop() {
    stop_raw = files::read_monotonic();
    stop_stamp = files::to_stamp(stop_raw);
  }
  float elapsed_ms() const { return measure::elapsed_ms(start_stamp, stop_stamp); }
  std::int64_t elapsed_ns() const { return files::nanoseconds_between(start_raw, stop_raw); }
};

}  // namespace karvold::measure
