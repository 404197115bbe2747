// app/main_menu.hpp - start-up, the main menu bar and the exit sequence.
// The menu table is the single source of the four menus, their title windows
// and routines; it points at each menu's box, which its own folder holds.
#pragma once
#include <array>
#include <span>
#include <string_view>

#include "app/help_viewer.hpp"
#include "evaluation/evaluation_menu.hpp"
#include "load/load_screens.hpp"
#include "measure/interval_timer.hpp"
#include "screen/blocks.hpp"
#include "screen/console.hpp"
#include "settings/settings_dialog.hpp"
#include "settings/station.hpp"

namespace karvold::app {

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

struct MenuItem {
  char hotkey;                  // upper-case letter; the lower case also selects it
  int title_left, title_right;  // title window on screen row 2
  std::string_view title;       // written in black on light grey
  const screen::Box* box;       // the drop-down box, drawn before the routine
  void (*routine)(Program&);    // works inside the box
};

// The menus' routines.
void run_file(Program& p);
void run_load(Program& p);
void run_evaluation(Program& p);
void run_help(Program& p);

// The four menus in menu-bar order.
inline constexpr std::array<MenuItem, 4> kMenus{{
    {'F', 14, 20, " FILE ", &settings::kFileBox, run_file},
    {'L', 26, 34, " LOAD ", &load::kLoadBox, run_load},
    {'E', 35, 51, "EVALUATION TEST", &evaluation::kEvaluationBox, run_evaluation},
    {'H', 56, 63, " HELP ", &kHelpBox, run_help},
}};

// The hotkeys in menu-bar order, from the table.
inline constexpr std::array<char, kMenus.size()> kHotkeyLetters = [] {
  std::array<char, kMenus.size()> k{};
  for (std::size_t i = 0; i < k.size(); ++i) k[i] = kMenus[i].hotkey;
  return k;
}();
inline constexpr std::string_view kHotkeys{kHotkeyLetters.data(), kHotkeyLetters.size()};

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
// Handles one key of the main loop; returns false after the exit sequence.
bool main_loop_step(Program& p);
// "karvold: station N" in the terminal's title, where it has one.
void show_station_title(Program& p);
void exit_sequence(Program& p);

}  // namespace karvold::app
