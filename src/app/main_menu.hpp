// app/main_menu.hpp - start-up, the main menu bar and the exit sequence.
// The menu table is the single source of the four menus, their title windows,
// drop-down boxes, fixed texts and routines.
#pragma once
#include <span>
#include <string_view>

#include "evaluation/evaluation_menu.hpp"
#include "measure/interval_timer.hpp"
#include "screen/console.hpp"
#include "settings/station.hpp"

namespace karvold::app {

inline constexpr std::string_view kHotkeys = "FLEH";

// Everything one running program holds.
struct Program {
  explicit Program(screen::Console& con, files::SharedDir dir = {})
      : station(con, dir), evaluation{timer} {}
  settings::Station station;
  measure::IntervalTimer timer;
  evaluation::Evaluation evaluation;
  unsigned char current_menu_key = 'h';
  char open_request = 'n';
};

struct BoxText {
  int row, col;
  std::string_view text;
};

struct MenuItem {
  char hotkey;                     // upper-case letter; the lower case also selects it
  int title_left, title_right;     // title window on screen row 2
  std::string_view title;          // written in black on light grey
  int top, left, bottom, right;    // the drop-down box
  int background, text_colour;     // the box's colours
  std::span<const BoxText> texts;  // fixed texts, written after the frame
  void (*routine)(Program&);       // works inside the box
};

// The four menus in menu-bar order (the order of kHotkeys).
std::span<const MenuItem> menu_table();

// Translates a key of the main loop: an extended key's scan code is read from
// behind its 0; Right/Up step one menu right and Left/Down one menu left
// (wrapping), returning the upper-case hotkey. Only keys that came as an
// extended key act as arrows (also a scan code whose 0 a routine read before
// it returned); a non-arrow extended key gives 0 (no menu). Other keys are
// returned unchanged.
int menu_step(screen::Console& con, int key, unsigned char current_menu_key,
              std::string_view hotkeys);

// Start-up: takes the station number, paints the main screen, loads the
// settings. Then the main loop, until ESC; returns the exit code.
int run_program(Program& p);

// Pieces of the above, for tests.
void start_up(Program& p);
// Opens a menu's drop-down box: its window and colours, cleared, framed, with
// its fixed texts; the box stays the current window for the menu's routine.
void draw_box(screen::Screen& s, const MenuItem& m);
// Handles one key of the main loop; returns false after the exit sequence.
bool main_loop_step(Program& p);
void exit_sequence(Program& p);

}  // namespace karvold::app
