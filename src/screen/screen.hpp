// screen/screen.hpp - the in-memory 25 x 80 colour text screen and its text window.
// Every screen of the program draws into this model; backends only render it.
// Knows nothing of terminals or curses.
#pragma once
#include <array>
#include <cstdint>
#include <string_view>

namespace karvold::screen {

inline constexpr int kRows = 25;
inline constexpr int kCols = 80;

// Cursor shapes: start scan line in the high byte, end line in the low byte.
inline constexpr std::uint16_t kCursorHidden = 0x2000;
inline constexpr std::uint16_t kCursorUnderline = 0x0707;
inline constexpr std::uint16_t kCursorBlock = 0x0007;

struct Cell {
  unsigned char ch = ' ';  // CP437 code; 0 shows as a blank
  std::uint8_t fg = 7;     // text colour 0-15
  std::uint8_t bg = 0;     // background 0-7
  bool blink = false;
  bool operator==(const Cell&) const = default;
};

// A 1-based rectangle of screen rows and columns.
struct Rect {
  int top = 1, left = 1, bottom = kRows, right = kCols;
};

// The text-screen services. Positions are 1-based. "Window" operations are
// relative to the current text window and clamped into it; the standard-output
// path (std_write, console_char) writes at the cursor, keeps the colours of the
// cells it covers and advances like a terminal over the whole screen.
class Screen {
 public:
  Screen();

  // Text window: out-of-range values are clamped to the screen; the text
  // position goes to the window's first cell.
  void set_window(int top, int left, int bottom, int right);
  // Text position inside the window, clamped into it. Moves the cursor.
  void set_position(int row, int col);
  // Window text output in the current colours: "\n" to column 1 of the next
  // row, "\r" to column 1; wraps at the right edge; scrolls the window.
  void write_text(std::string_view text);
  // Window text output of one byte as its glyph, with no control meaning.
  void write_glyph(unsigned char c);
  void set_text_colour(int colour);  // 0-15, 16-31 blinking
  void set_background(int colour);   // low three bits are kept
  void clear_screen();               // current colours; window unchanged
  void clear_window();
  void set_cursor_shape(std::uint16_t shape) { cursor_shape_ = shape; }

  // Standard output at the cursor: "\n" next row column 1, "\r" column 1,
  // 7 a bell; every other byte is placed as its glyph.
  void std_write(std::string_view text);
  // printf-style formatting onto the standard-output path.
  [[gnu::format(printf, 2, 3)]] void std_printf(const char* format, ...);
  // One byte placed as its glyph on the standard-output path (no control meaning).
  void std_glyph(unsigned char c);
  // The console character: 7 sounds the bell, anything else is placed as std_glyph.
  void console_char(unsigned char c);
  // Printf-style window text output.
  [[gnu::format(printf, 2, 3)]] void write_printf(const char* format, ...);

  // Reading the model.
  const Cell& cell(int row, int col) const { return cells_[index(row, col)]; }
  Rect window() const { return window_; }
  int cursor_row() const { return cur_row_; }  // screen row, 1-based
  int cursor_col() const { return cur_col_; }
  int text_row() const { return cur_row_ - window_.top + 1; }  // window-relative
  int text_col() const { return cur_col_ - window_.left + 1; }
  std::uint16_t cursor_shape() const { return cursor_shape_; }
  int text_colour() const { return fg_ + (blink_ ? 16 : 0); }
  int background() const { return bg_; }

  // Bells rung since the last take_bells(); the backend sounds them.
  int take_bells() {
    int n = pending_bells_;
    pending_bells_ = 0;
    return n;
  }
  // A counter that changes with every change of the model, so a backend can
  // skip rendering when nothing changed.
  std::uint64_t generation() const { return generation_; }

 private:
  static int index(int row, int col) { return (row - 1) * kCols + (col - 1); }
  void window_put(unsigned char c);
  void window_newline();
  void scroll_window();
  void std_put(unsigned char c);
  void std_newline();
  void fill(const Rect& r);
  void enter_window();  // brings a cursor left outside by standard output back in

  std::array<Cell, kRows * kCols> cells_{};
  Rect window_{};
  int cur_row_ = 1, cur_col_ = 1;
  std::uint8_t fg_ = 7, bg_ = 0;
  bool blink_ = false;
  std::uint16_t cursor_shape_ = kCursorUnderline;
  int pending_bells_ = 0;
  std::uint64_t generation_ = 0;
};

}  // namespace karvold::screen
