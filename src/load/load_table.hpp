// load/load_table.hpp - the load generators as the load menu shows and runs
// them. The menu, the load driver (run_protocol.hpp) and the command line
// (`karvold load KIND`, KIND a row's name) walk this table;
// a generator's own operation lives in operations.hpp, its entry in generators.cpp.
#pragma once
#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>

#include "load/generators.hpp"
#include "screen/blocks.hpp"

namespace karvold::load {

// A timed load's result window: the title on its top border, a fixed caption
// on its first line, then one line per count ("%lu" of the count).
struct ResultWindow {
  std::string_view title;
  std::string_view caption;
  std::array<const char*, 2> count_formats;  // nullptr: no such line
  int left, right;                           // screen columns of the window; 0: none
};

// Transfer sizes each private load file is opened for (its direct-I/O check).
inline constexpr std::size_t kNetworkFileSizes[] = {1};
inline constexpr std::size_t kDiskFileSizes[] = {kBlockSize, kDiskReadSize};

struct LoadItem;
struct TimedFace;  // run_protocol.hpp
// A timed load built and run for a face (generators.hpp).
using TimedLoad = LoadOutcome (*)(const LoadItem&, TimedFace&);

struct LoadItem {
  char hotkey;             // '1'..'4', the key the menu derives from the selection
  std::string_view label;  // exactly as the menu box shows it
  int bar_row;             // screen row of the item's bar
  // The menu's action: the interactive station's prompt, if any, then the run.
  LoadOutcome (*entry)(settings::Station&, measure::IntervalTimer&);
  TimedLoad timed;       // the load run by run_timed_load for any face; nullptr: not timed
  bool waits_for_start;  // polls "flag.srt" before running
  // The private file (named by the station number) is opened for these
  // transfer sizes; empty: the load uses none.
  std::span<const std::size_t> file_sizes;
  void (*show_status)(screen::Screen&, int, int, int);  // the word shown while working
  std::uint32_t poll_interval;  // operations between finish-flag look-ups; 0: no loop
  ResultWindow result;
  std::string_view name;  // the load in its records, its title and on the command line
};

inline constexpr std::array<LoadItem, 4> kLoadItems{{
    {'1',
     "   Network Speed Load",
     4,
     network_speed_load,
     timed_load,
     true,
     kNetworkFileSizes,
     screen::show_running,
     100,
     {" Read & Write ", "1 Byte Transfers ", {"Writes =  %lu ", "Reads  =  %lu "}, 1, 25},
     "network"},
    {'2',
     "   Hard Disk Access Load",
     5,
     disk_access_load,
     timed_load,
     true,
     kDiskFileSizes,
     screen::show_running,
     10,
     {" 10K Read     ", "Random Read      ", {"Total =   %lu ", nullptr}, 27, 51},
     "disk"},
    {'3',
     "   Print Server Load:",
     6,
     print_server_load,
     nullptr,
     false,
     {},
     screen::show_sending,
     0,
     {{}, {}, {nullptr, nullptr}, 0, 0},
     "print"},
    {'4',
     "   Directory Access :",
     7,
     directory_access_load,
     timed_load,
     true,
     {},
     screen::show_running,
     100,
     {" File Lookup  ", "Directory Access ", {"Total =   %lu ", nullptr}, 56, 79},
     "directory"},
}};

inline constexpr int kNetworkItem = 0, kDiskItem = 1, kPrintItem = 2, kDirectoryItem = 3;

// The row of that name; nullptr for none.
constexpr const LoadItem* load_item_named(std::string_view name) {
  for (const LoadItem& item : kLoadItems)
    if (item.name == name) return &item;
  return nullptr;
}

}  // namespace karvold::load
