// evaluation/end_notice.cpp - the wind-up failure window.
#include "evaluation/end_notice.hpp"

#include <cstdio>

#include "files/append.hpp"
#include "files/dos_files.hpp"
#include "screen/blocks.hpp"

namespace karvold::evaluation {

void show_end_faults(screen::Screen& s, const EndFaults& f) {
  if (!f.any()) return;
  const int all_three = f.report_error != 0 && f.finish_error != 0 && f.record_error != 0;
  const int bottom = kNoticeBottom + all_three;
  screen::open_window(s, kNoticeTop, kNoticeLeft, bottom, kNoticeRight, screen::kRed,
                      screen::kWhite);
  s.clear_window();
  screen::draw_frame(s, kNoticeTop, 1, bottom, kNoticeRight - kNoticeLeft + 1);
  char line[128];
  int row = 2;
  if (f.report_error != 0) {
    std::snprintf(line, sizeof line, "Results not written to timed.dat: %s",
                  files::error_text(f.report_error));
    s.set_position(row++, 3);
    s.write_text(line);
  }
  if (f.finish_error != 0) {
    std::snprintf(line, sizeof line, "flag.fin not created: %s", files::error_text(f.finish_error));
    s.set_position(row++, 3);
    s.write_text(line);
  }
  if (f.record_error != 0) {
    std::snprintf(line, sizeof line, "Record not written to timed.jsonl: %s",
                  files::append_error_text(f.record_error).c_str());
    s.set_position(row++, 3);
    s.write_text(line);
  }
  s.set_position(row, 3);
  s.write_text(f.finish_error != 0 ? "Load stations were not told to stop. Press a key."
                                   : "Press a key.");
}

}  // namespace karvold::evaluation
