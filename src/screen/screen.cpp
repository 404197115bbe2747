// screen/screen.cpp - the text-screen model's rules: clamping, the two output
// paths, scrolling and colours.
#include "screen/screen.hpp"

#include <algorithm>
#include <cstdarg>
#include <cstdio>

#include "screen/text_format.hpp"

namespace karvold::screen {

namespace {
int clamp(int v, int lo, int hi) {
  return std::min(std::max(v, lo), hi);
}

// Formats into a line's worth of buffer and hands the text to `write`.
template <class Write>
[[gnu::format(printf, 2, 0)]] void write_formatted(Write write, const char* format, va_list ap) {
  char buf[256];
  // An empty result skips `write`, so formatting to nothing leaves the cursor and `generation_` as
  // they were.
  const std::string_view text = format_text(buf, sizeof buf, format, ap);
  if (!text.empty()) write(text);
}
}  // namespace

Screen::Screen() {
  cells_.fill(Cell{});
}

void Screen::set_window(int top, int left, int bottom, int right) {
  window_ = Rect{clamp(top, 1, kRows), clamp(left, 1, kCols), clamp(bottom, 1, kRows),
                 clamp(right, 1, kCols)};
  // A window given upside down keeps at least its first cell.
  window_.bottom = std::max(window_.bottom, window_.top);
  // With top 10 and bottom 5 the window becomes row 10 alone. Later code relies on top <= bottom
  // and left <= right.
  window_.right = std::max(window_.right, window_.left);
  cur_row_ = window_.top;
  cur_col_ = window_.left;
  ++generation_;
}

void Screen::set_position(int row, int col) {
  // In a window of rows 5 to 10, row 9 is clamped to 6 and lands on screen row 5 + 6 - 1 = 10.
  cur_row_ = window_.top + clamp(row, 1, window_.bottom - window_.top + 1) - 1;
  cur_col_ = window_.left + clamp(col, 1, window_.right - window_.left + 1) - 1;
  ++generation_;
}

// Standard output moves the same cursor over the whole screen, so it may stand outside the window.
// Window writes call this first, otherwise window_put() could change cells the window does not
// own.
void Screen::enter_window() {
  cur_row_ = clamp(cur_row_, window_.top, window_.bottom);
  cur_col_ = clamp(cur_col_, window_.left, window_.right);
}

void Screen::set_text_colour(int colour) {
  // Colour 20 gives text colour 4 with blinking on, since 20 is 16 + 4.
  fg_ = static_cast<std::uint8_t>(colour & 15);
  blink_ = (colour & 16) != 0;
}

void Screen::set_background(int colour) {
  bg_ = static_cast<std::uint8_t>(colour & 7);
}

void Screen::fill(const Rect& r) {
  for (int row = r.top; row <= r.bottom; ++row)
    for (int col = r.left; col <= r.right; ++col)
      cells_[index(row, col)] = Cell{' ', fg_, bg_, blink_};
  ++generation_;
}

void Screen::clear_screen() {
  // A default Rect covers the whole screen, yet the cursor goes to the first cell of the window,
  // which need not be row 1, column 1.
  fill(Rect{});
  cur_row_ = window_.top;
  cur_col_ = window_.left;
}

void Screen::clear_window() {
  fill(window_);
  cur_row_ = window_.top;
  cur_col_ = window_.left;
}

void Screen::scroll_window() {
  // Rows are copied from the top down, so each one is read before it is overwritten. A window one
  // row high skips the loop and is only blanked.
  for (int row = window_.top; row < window_.bottom; ++row)
    for (int col = window_.left; col <= window_.right; ++col)
      cells_[index(row, col)] = cells_[index(row + 1, col)];
  fill(Rect{window_.bottom, window_.left, window_.bottom, window_.right});
}

void Screen::window_newline() {
  cur_col_ = window_.left;
  if (cur_row_ < window_.bottom) {
    ++cur_row_;
  } else {
    scroll_window();
  }
}

void Screen::window_put(unsigned char c) {
  cells_[index(cur_row_, cur_col_)] = Cell{c, fg_, bg_, blink_};
  // The wrap comes as soon as the right edge is filled, not at the next character. A byte put in
  // the window's last cell therefore scrolls at once, and a "\n" after it moves down or scrolls
  // once more.
  if (cur_col_ < window_.right) {
    ++cur_col_;
  } else {
    window_newline();
  }
}

void Screen::write_text(std::string_view text) {
  enter_window();
  for (char ch : text) {
    auto c = static_cast<unsigned char>(ch);
    if (c == '\n') {
      window_newline();
    } else if (c == '\r') {
      cur_col_ = window_.left;
    } else {
      window_put(c);
    }
  }
  ++generation_;
}

void Screen::write_glyph(unsigned char c) {
  enter_window();
  window_put(c);
  ++generation_;
}

void Screen::write_printf(const char* format, ...) {
  va_list ap;
  va_start(ap, format);
  write_formatted([this](std::string_view t) { write_text(t); }, format, ap);
  va_end(ap);
}

// The standard-output path moves over the whole screen, not the window; a row
// past the last scrolls the whole screen, the new row keeping the colours of
// the row it replaces.
void Screen::std_newline() {
  cur_col_ = 1;
  if (cur_row_ < kRows) {
    ++cur_row_;
    return;
  }
  // Rows 2 to 25 move up to 1 to 24. The ranges overlap, but a forward copy is valid because the
  // destination starts before the source. The last row keeps its cells, and only their characters
  // are blanked below.
  std::copy(cells_.begin() + kCols, cells_.end(), cells_.begin());
  for (int col = 1; col <= kCols; ++col) cells_[index(kRows, col)].ch = ' ';
}

void Screen::std_put(unsigned char c) {
  // Only the character is replaced; `fg_`, `bg_` and `blink_` play no part on this path.
  cells_[index(cur_row_, cur_col_)].ch = c;
  if (cur_col_ < kCols) {
    ++cur_col_;
  } else {
    std_newline();
  }
}

void Screen::std_write(std::string_view text) {
  for (char ch : text) {
    auto c = static_cast<unsigned char>(ch);
    if (c == '\n') {
      std_newline();
    } else if (c == '\r') {
      cur_col_ = 1;
    } else if (c == 7) {
      ++pending_bells_;
    } else {
      std_put(c);
    }
  }
  ++generation_;
}

void Screen::std_printf(const char* format, ...) {
  va_list ap;
  va_start(ap, format);
  write_formatted([this](std::string_view t) { std_write(t); }, format, ap);
  va_end(ap);
}

void Screen::std_glyph(unsigned char c) {
  std_put(c);
  ++generation_;
}

void Screen::console_char(unsigned char c) {
  if (c == 7) {
    // A bell changes no cell, so `generation_` stays put. The count waits until take_bells()
    // collects it.
    ++pending_bells_;
    return;
  }
  std_glyph(c);
}

}  // namespace karvold::screen
