// measure/interval_timer.cpp - the elapsed-time rule.
#include "measure/interval_timer.hpp"

namespace karvold::measure {

float elapsed_ms(files::ClockStamp start, files::ClockStamp stop) {
  // Negative when the stop falls earlier within its second: from 10 s 900 ms to 12 s 100 ms this
  // is -800, and the sum below gives 2000 - 800 = 1200.
  const auto ms = static_cast<std::int16_t>(static_cast<int>(stop.milliseconds) -
                                            static_cast<int>(start.milliseconds));
  const double seconds = static_cast<double>(stop.seconds) - static_cast<double>(start.seconds);
  // Sixteen bits hold a difference of up to 32767 s, a little over nine hours.
  const auto whole = static_cast<std::int16_t>(static_cast<long>(seconds));
  const float product = static_cast<float>(whole) * 1000.0f;
  return product + static_cast<float>(ms);
}

}  // namespace karvold::measure
