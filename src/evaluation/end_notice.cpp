// evaluation/end_notice.cpp - the wind-up failure window.
#include "evaluation/end_notice.hpp"

#include <algorithm>
#include <string>
#include <string_view>
#include <vector>

#include "files/append.hpp"
#include "files/dos_files.hpp"
#include "screen/blocks.hpp"

namespace karvold::evaluation {

namespace {

// The notice's text columns: from column 3 to one before the right border.
constexpr std::size_t kTextWidth = kNoticeRight - kNoticeLeft + 1 - 4;

// `text` as rows of at most kTextWidth, broken at a space where one is.
void wrap_into(std::vector<std::string>& rows, std::string_view text) {
  while (text.size() > kTextWidth) {
    std::size_t cut = text.rfind(' ', kTextWidth);
    if (cut == std::string_view::npos || cut == 0) cut = kTextWidth;
    rows.emplace_back(text.substr(0, cut));
    text.remove_prefix(cut);
    while (!text.empty() && text.front() == ' ') text.remove_prefix(1);
  }
  rows.emplace_back(text);
}

}  // namespace

void show_end_faults(screen::Screen& s, const EndFaults& f) {
  if (!f.any()) return;
  std::vector<std::string> rows;
  if (f.report_error != 0)
    wrap_into(rows, std::string("Results not written to timed.dat: ") +
                        files::error_text(f.report_error));
  if (f.finish_error != 0)
    wrap_into(rows, std::string("flag.fin not created: ") + files::error_text(f.finish_error));
  if (f.record_error != 0)
    wrap_into(rows,
              "Record not written to timed.jsonl: " + files::append_error_text(f.record_error));
  wrap_into(rows, f.finish_error != 0 ? "Load stations were not told to stop. Press a key."
                                      : "Press a key.");
  // A row below the frame's top for each text row, at least the usual size.
  const int bottom = std::max(kNoticeBottom, kNoticeTop + 1 + static_cast<int>(rows.size()));
  screen::open_window(s, kNoticeTop, kNoticeLeft, bottom, kNoticeRight, screen::kRed,
                      screen::kWhite);
  s.clear_window();
  screen::draw_frame(s, kNoticeTop, 1, bottom, kNoticeRight - kNoticeLeft + 1);
  int row = 2;
  for (const std::string& text : rows) {
    s.set_position(row++, 3);
    s.write_text(text);
  }
}

}  // namespace karvold::evaluation
