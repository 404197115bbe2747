// measure/random.hpp - the pseudo-random generator that the timed loads and
// the evaluation test's random passes share.
#pragma once
#include <cstdint>

namespace karvold::measure {

// state = state * 214013 + 2531011 (mod 2^32); returns bits 16-30 (0..32767).
struct Random {
  std::uint32_t state = 0;
  void seed_random(std::uint32_t seed) { state = seed; }
  int next_random() {
    state = state * 214013u + 2531011u;
    return static_cast<int>((state >> 16) & 0x7FFFu);
  }
};

}  // namespace karvold::measure
