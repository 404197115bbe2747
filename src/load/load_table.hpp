// load/load_table.hpp - the four load generators as the load menu shows and
// runs them. The menu and the run protocol walk this table; a generator's own
// work lives in generators.cpp.
#pragma once
#include <array>
#include <cstdint>
#include <string_view>

#include "load/generators.hpp"
#include "screen/blocks.hpp"

namespace karvold::load {

struct LoadItem {
  char hotkey;             // '1'..'4', the key the menu derives from the selection
  std::string_view label;  // exactly as the menu box shows it
  int bar_row;             // screen row of the item's bar
  LoadOutcome (*entry)(settings::Station&, evaluation::IntervalTimer&);
  bool waits_for_start;    // polls "flag.srt" before running
  bool uses_private_file;  // works on the file named by the station number
  void (*show_status)(screen::Screen&, int, int, int);  // the word shown while working
  std::uint32_t poll_interval;    // operations between finish-flag look-ups; 0: no loop
  int result_left, result_right;  // screen columns of the result window; 0: none
};

inline constexpr std::array<LoadItem, 4> kLoadItems{{
    {'1', "   Network Speed Load", 4, network_speed_load, true, true, screen::show_running, 100, 1,
     25},
    {'2', "   Hard Disk Access Load", 5, disk_access_load, true, true, screen::show_running, 10, 27,
     51},
    {'3', "   Print Server Load:", 6, print_server_load, false, false, screen::show_sending, 0, 0,
     0},
    {'4', "   Directory Access :", 7, directory_access_load, true, false, screen::show_running, 100,
     56, 79},
}};

inline constexpr int kNetworkItem = 0, kDiskItem = 1, kPrintItem = 2, kDirectoryItem = 3;

}  // namespace karvold::load
