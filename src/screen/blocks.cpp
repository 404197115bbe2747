// screen/blocks.cpp - windows, frames, status words and the main screen.
#include "screen/blocks.hpp"

#include <array>
#include <string>

namespace karvold::screen {

// Sets state that later calls rely on: positions count from this window's first cell, and both
// colours stay in force until changed. Nothing is painted here, so a caller wanting a filled area
// must clear it afterwards.
void open_window(Screen& s, int top, int left, int bottom, int right, int background,
                 int text_colour) {
  s.set_window(top, left, bottom, right);
  s.set_text_colour(text_colour);
  s.set_background(background);
}

// The extents give only the size; drawing starts at cell 1,1 of the current window. The corners go
// last because the lines run through three of them, and the bottom right cell is reached by no
// line at all.
void draw_frame(Screen& s, int top, int left, int bottom, int right) {
  const int h = bottom - top + 1;
  const int w = right - left + 1;
  auto put = [&s](int row, int col, unsigned char c) {
    s.set_position(row, col);
    s.std_glyph(c);
  };
  for (int col = 1; col <= w - 1; ++col) put(1, col, kHLine);
  for (int col = 1; col <= w - 1; ++col) put(h, col, kHLine);
  for (int row = 1; row <= h - 1; ++row) put(row, 1, kVLine);
  for (int row = 1; row <= h - 1; ++row) put(row, w, kVLine);
  put(1, 1, kTopLeft);
  put(h, w, kBottomRight);
  put(1, w, kTopRight);
  put(h, 1, kBottomLeft);
}

void draw_box(Screen& s, const Box& b) {
  open_window(s, b.top, b.left, b.bottom, b.right, b.background, b.text_colour);
  // Must come before the frame, whose glyphs take the colours already in the cells.
  s.clear_window();
  // A frame_width of 20 with left 10 gives right 29, so draw_frame computes a width of 20 again.
  draw_frame(s, b.top, b.left, b.bottom, b.frame_width ? b.left + b.frame_width - 1 : b.right);
  for (const BoxText& t : b.texts) {
    s.set_position(t.row, t.col);
    s.write_text(t.text);
  }
}

// The background argument replaces b.background; the text colour still comes from the box.
void open_box(Screen& s, const Box& b, int background) {
  open_window(s, b.top, b.left, b.bottom, b.right, background, b.text_colour);
}

namespace {
void show_status(Screen& s, int row, int col, int colour, std::string_view word) {
  // Row and column are single bytes.
  s.set_position(row & 0xFF, col & 0xFF);
  s.set_text_colour(colour);
  s.write_text(word);
}

// The monogram: a K beside a V, five rows of nine cells, '#' a full block.
constexpr std::array<std::string_view, 5> kMonogram = {
    "#--#-#--#", "#-#--#--#", "##---#--#", "#-#---#-#", "#--#---#-",
};
}  // namespace

void show_running(Screen& s, int row, int col, int colour) {
  show_status(s, row, col, colour, "Running");
}
void show_waiting(Screen& s, int row, int col, int colour) {
  show_status(s, row, col, colour, "Waiting");
}
void show_sending(Screen& s, int row, int col, int colour) {
  show_status(s, row, col, colour, "Sending");
}
void show_done(Screen& s, int row, int col, int colour) {
  // Eight cells against seven for the other words, so it fully covers one written at the same
  // place.
  show_status(s, row, col, colour, "--Done--");
}

void draw_main_screen(Screen& s) {
  s.set_cursor_shape(kCursorHidden);
  s.set_background(kBlue);
  s.clear_screen();

  // The title bar, then the menu bar: a whole row each, bright white.
  struct Bar {
    int row, background, col;
    std::string_view text;
  };
  for (const Bar& b : {Bar{1, kRed, 18, kTitleText}, Bar{2, kCyan, 15, kMenuBarText}}) {
    s.set_window(b.row, 1, b.row, 80);
    s.set_text_colour(kWhite);
    s.set_background(b.background);
    s.clear_window();
    s.set_position(1, b.col);
    s.write_text(b.text);
  }

  // Rows below are 11 cells wide, so column 12 is left unwritten. This window stays current on
  // return.
  open_window(s, 1, 1, 9, 12, kRed, kWhite);
  auto row = [&s](int r, std::string_view cells) {
    s.set_position(r, 1);
    // The cast keeps codes above 127 from turning negative where char is signed.
    for (char c : cells) s.write_glyph(static_cast<unsigned char>(c));
  };
  const std::string_view line9 = "\xC4\xC4\xC4\xC4\xC4\xC4\xC4\xC4\xC4";
  row(1, std::string("\xDA") + std::string(line9) + "\xBF");
  for (int k = 0; k < 5; ++k) {
    std::string r = "\xC3";
    for (char c : kMonogram[static_cast<size_t>(k)])
      r.push_back(static_cast<char>(c == '#' ? kFullBlock : kHLine));
    // Rows 2 to 5 end in a tee, row 6 in a plain vertical line.
    r.push_back(static_cast<char>(k < 4 ? kTeeLeft : kVLine));
    row(k + 2, r);
  }
  row(7, std::string("\xC3") + std::string(line9) + "\xB4");
  row(8, "\xB3 KARVOLD \xB3");
  row(9, std::string("\xC0") + std::string(line9) + "\xD9");
}

}  // namespace karvold::screen
