// screen/blocks.hpp - the screen building blocks every screen is made of:
// windows, frames, boxes, status words and the main screen. The boxes' own
// texts and places stand in the folder of the menu that shows them.
#pragma once
#include <span>
#include <string_view>

#include "screen/colours.hpp"
#include "screen/screen.hpp"

namespace karvold::screen {

// CP437 box-drawing codes.
inline constexpr unsigned char kHLine = 196, kVLine = 179, kTopLeft = 218, kTopRight = 191,
                               kBottomLeft = 192, kBottomRight = 217, kTeeRight = 195,
                               kTeeLeft = 180, kFullBlock = 219;

// Makes the rectangle the text window, then sets the text colour, then the
// background. Neither clears nor draws.
void open_window(Screen& s, int top, int left, int bottom, int right, int background,
                 int text_colour);
// A single-line box of the given extents from the window's first cell, drawn
// through the standard-output path so it takes the colours already in the cells.
void draw_frame(Screen& s, int top, int left, int bottom, int right);

// A fixed text of a box, at a row and column of the box's window.
struct BoxText {
  int row, col;
  std::string_view text;
};

// A box: its screen rectangle, colours and fixed texts, and the width of its
// frame from the window's first column (0: the whole rectangle).
struct Box {
  int top, left, bottom, right;
  int background, text_colour;
  std::span<const BoxText> texts;
  int frame_width = 0;
};

// Opens the box's window and colours, clears it, frames it and writes its
// texts; the box stays the current window.
void draw_box(Screen& s, const Box& b);
// Makes the box's rectangle the window again in the given background, bright
// white, uncleared.
void open_box(Screen& s, const Box& b, int background);

void show_running(Screen& s, int row, int col, int colour);
void show_waiting(Screen& s, int row, int col, int colour);
void show_sending(Screen& s, int row, int col, int colour);
void show_done(Screen& s, int row, int col, int colour);

void draw_main_screen(Screen& s);

inline constexpr std::string_view kTitleText = "Ostrane Karvold Benchmark Series 3.03 ";
inline constexpr std::string_view kMenuBarText = "FILE        LOAD    EVALUATION TEST       HELP";

}  // namespace karvold::screen
