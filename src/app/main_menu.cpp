// app/main_menu.cpp - the menu table, key translation and the main loop.
#include "app/main_menu.hpp"

#include <array>

#include "app/help_viewer.hpp"
#include "load/load_menu.hpp"
#include "screen/blocks.hpp"
#include "screen/title_text.hpp"
#include "settings/coordination.hpp"
#include "settings/settings_dialog.hpp"
#include "settings/settings_file.hpp"

namespace karvold::app {

namespace {

using screen::kKeyEnter;
using screen::kKeyEsc;

// Compares the key with each hotkey in both cases: for 'F' (70) the second test is 70 - 65 + 97 =
// 102, 'f'. A key that belongs to no menu, such as the 0 from menu_step, gives null.
const MenuItem* menu_for(int key) {
  for (const MenuItem& m : kMenus)
    if (key == m.hotkey || key == m.hotkey - 'A' + 'a') return &m;
  return nullptr;
}

// Repaints the whole main screen first, so the previous menu's title window or an open box is gone
// before this title is drawn.
void highlight(screen::Screen& s, const MenuItem& m) {
  screen::draw_main_screen(s);
  screen::open_window(s, 2, m.title_left, 2, m.title_right, screen::kLightGrey, screen::kBlack);
  s.clear_window();
  s.write_text(m.title);
}

void menu_action(Program& p, const MenuItem& m) {
  screen::Console& con = p.station.con;
  highlight(con, m);
  // Stays -1 when no key is waiting, which cannot match Enter; an Enter already typed behind the
  // hotkey opens the box at once.
  int key = -1;
  if (con.key_waiting()) key = con.read_key();
  if (key == kKeyEnter || p.open_request == 'y') {
    // Cleared before the routine runs, so one Enter opens one box and the next arrow key only
    // moves the highlight.
    p.open_request = 'n';
    screen::draw_box(con, *m.box);
    m.routine(p);
    highlight(con, m);
  }
}

}  // namespace

void run_file(Program& p) {
  settings::settings_dialog(p.station);
}
void run_load(Program& p) {
  load::load_menu(p.station, p.timer);
}
void run_evaluation(Program& p) {
  evaluation::evaluation_test(p.station, p.evaluation);
}
void run_help(Program& p) {
  view_help(p.station);
}

std::span<const MenuItem> menu_table() {
  return kMenus;
}

int menu_step(screen::Console& con, int key, unsigned char current_menu_key,
              std::string_view hotkeys) {
  unsigned char current = current_menu_key;
  // The hotkeys are upper case, while the stored key may be lower case: the starting 'h' becomes
  // 'H', index 3.
  if (current >= 'a' && current <= 'z') current = static_cast<unsigned char>(current - 'a' + 'A');
  const int last = static_cast<int>(hotkeys.size()) - 1;
  // A current key that is no menu steps as if from the last menu, HELP, the
  // menu the program starts on.
  std::size_t found = hotkeys.find(static_cast<char>(current));
  int i = found == std::string_view::npos ? last : static_cast<int>(found);
  int scan = key;
  if (key == 0) {
    scan = con.read_key();
  } else if (!con.last_key_was_scan_code()) {
    return key;
  }
  if (scan == screen::kScanUp || scan == screen::kScanRight) {
    // Wraps at the right end: from HELP, i = 3 and last = 3, so 4 > 3 gives 0, FILE.
    i = i + 1 > last ? 0 : i + 1;
    return static_cast<unsigned char>(hotkeys[static_cast<std::size_t>(i)]);
  }
  if (scan == screen::kScanDown || scan == screen::kScanLeft) {
    // Wraps at the left end: from FILE, 0 - 1 < 0 gives last, HELP.
    i = i - 1 < 0 ? last : i - 1;
    return static_cast<unsigned char>(hotkeys[static_cast<std::size_t>(i)]);
  }
  return 0;
}

void show_station_title(Program& p) {
  p.station.con.set_title(screen::station_title(p.station.station_number.data()));
}

void start_up(Program& p) {
  p.current_menu_key = 'h';
  p.open_request = 'n';
  settings::show_number_outcome(p.station.con, settings::take_station_number(p.station));
  screen::draw_main_screen(p.station.con);
  settings::load_settings(p.station, false);
}

void exit_sequence(Program& p) {
  screen::Console& con = p.station.con;
  for (std::int16_t code :
       {settings::kDeleteStartFlag, settings::kDeleteFinishFlag, settings::kDeleteInUseFlag})
    settings::flag_op(p.station.dir, code);
  con.set_background(screen::kBlack);
  con.set_text_colour(screen::kLightGrey);
  con.clear_screen();
  con.set_cursor_shape(screen::kCursorUnderline);
  con.present();
}

bool main_loop_step(Program& p) {
  screen::Console& con = p.station.con;
  int key = con.read_key();
  key = menu_step(con, key, p.current_menu_key, kHotkeys);
  if (key == kKeyEnter) {
    // Enter is turned into the current menu's own key with the request set, so menu_for finds that
    // menu again and menu_action opens it without waiting for another key.
    p.open_request = 'y';
    key = p.current_menu_key;
  }
  if (key == kKeyEsc) {
    exit_sequence(p);
    return false;
  }
  if (const MenuItem* m = menu_for(key)) {
    menu_action(p, *m);
    show_station_title(p);  // back at the main menu, after whatever the menu showed
  }
  // Stored even when no menu matched; the next arrow key then steps as if from HELP.
  p.current_menu_key = static_cast<unsigned char>(key);
  return true;
}

int run_program(Program& p) {
  start_up(p);
  // Follows start_up, which takes the station number that the title shows.
  show_station_title(p);
  while (main_loop_step(p)) {
  }
  return 0;
}

}  // namespace karvold::app
