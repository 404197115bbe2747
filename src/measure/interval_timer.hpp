// evaluation/interval_timer.hpp - the program's one stopwatch and the shared
// pseudo-random generator. The load runs and the evaluation test use the same
// pair of stamps, one activity at a time.
#pragma once
#include <cstdint>

#include "files/clock.hpp"

namespace karvold::evaluation {

// Milliseconds from start to stop, by four steps at fixed widths: a 16-bit
// millisecond difference, a 16-bit whole-second difference taken through a
// double, that times 1000.0f, plus the millisecond difference.
float elapsed_ms(files::ClockStamp start, files::ClockStamp stop);

struct IntervalTimer {
  files::ClockStamp start_stamp{};
  files::ClockStamp stop_stamp{};
  void mark_start() { start_stamp = files::read_clock(); }
  void mark_stop() { stop_stamp = files::read_clock(); }
  float elapsed_ms() const { return evaluation::elapsed_ms(start_stamp, stop_stamp); }
};

// state = state * 214013 + 2531011 (mod 2^32); returns bits 16-30 (0..32767).
struct Random {
  std::uint32_t state = 0;
  void seed_random(std::uint32_t seed) { state = seed; }
  int next_random() {
    state = state * 214013u + 2531011u;
    return static_cast<int>((state >> 16) & 0x7FFFu);
  }
};

}  // namespace karvold::evaluation
