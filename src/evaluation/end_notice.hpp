// evaluation/end_notice.hpp - what went wrong in the wind-up of a test: the
// results block that did not reach "timed.dat", the "flag.fin" that could not
// be raised, the record that did not reach "timed.jsonl". Shown in a framed window of the test
// box's colours before the test's last key; draws into the screen model only.
#pragma once
#include "screen/screen.hpp"

namespace karvold::evaluation {

struct EndFaults {
  int report_error = 0;  // errno of the failed append to "timed.dat"; 0: written or not tried
  int finish_error = 0;  // errno of the failed create of "flag.fin"; 0: raised
  int record_error = 0;  // errno of the failed append to "timed.jsonl"; 0: written
  bool any() const { return report_error != 0 || finish_error != 0 || record_error != 0; }
};

// The notice window's screen rectangle, over the middle of the result panels;
// a row longer when all three failed.
inline constexpr int kNoticeTop = 12, kNoticeLeft = 6, kNoticeBottom = 16, kNoticeRight = 75;

// Draws the notice when anything failed (nothing otherwise): one line for
// each failure with the system's reason, then what it means and "Press a key."
void show_end_faults(screen::Screen& s, const EndFaults& faults);

}  // namespace karvold::evaluation
