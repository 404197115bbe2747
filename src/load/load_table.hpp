// load/load_table.hpp - the kinds of load (kLoadKinds), which the load
// driver (run_protocol.hpp), the records and the command line (`karvold load
// KIND`) walk, and the load menu's four rows (kLoadItems), each naming its
// kind. A kind's operation lives in operations.hpp, a row's entry in
// generators.cpp.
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

// The operation a load repeats (operations.hpp), or the print load's job.
enum class LoadOperation { network, disk, print, directory };

// A kind of load: what both faces (the menu, `karvold load KIND`) and every
// backend run, and how its records and latencies name it. The one place a
// kind is listed; the command line, its completion and help walk this table.
struct LoadKind {
  LoadOperation operation;
  std::string_view name;  // the load in its records, its title and on the command line
  // Operations between finish-flag look-ups; 0: not a timed load (no loop).
  std::uint32_t poll_interval;
  bool waits_for_start;  // polls "flag.srt" before running
  // The private file (named by the station number) is opened for these
  // transfer sizes; empty: the load uses none.
  std::span<const std::size_t> file_sizes;
  // The kinds of call a --latency run times, in the order the operation
  // records them (nullptr past the last).
  std::array<const char*, 3> latency_operations;
  constexpr bool timed() const { return poll_interval != 0; }
};

inline constexpr std::array<LoadKind, 4> kLoadKinds{{
    {LoadOperation::network, "network", 100, true, kNetworkFileSizes, {"write", "read", "commit"}},
    {LoadOperation::disk, "disk", 10, true, kDiskFileSizes, {"read", nullptr, nullptr}},
    {LoadOperation::print, "print", 0, false, {}, {nullptr, nullptr, nullptr}},
    {LoadOperation::directory, "directory", 100, true, {}, {"lookup", nullptr, nullptr}},
}};

inline constexpr int kNetworkKind = 0, kDiskKind = 1, kPrintKind = 2, kDirectoryKind = 3;

// The kind of that name; nullptr for none.
constexpr const LoadKind* load_kind_named(std::string_view name) {
  for (const LoadKind& kind : kLoadKinds)
    if (kind.name == name) return &kind;
  return nullptr;
}

// A row of the load menu: the four rows the interactive station shows, each
// naming the kind it runs.
struct LoadItem {
  char hotkey;             // '1'..'4', the key the menu derives from the selection
  std::string_view label;  // exactly as the menu box shows it
  int bar_row;             // screen row of the item's bar
  // The menu's action: the interactive station's prompt, if any, then the run.
  LoadOutcome (*entry)(settings::Station&, measure::IntervalTimer&);
  void (*show_status)(screen::Screen&, int, int, int);  // the word shown while working
  ResultWindow result;
  const LoadKind* kind;
};

inline constexpr std::array<LoadItem, 4> kLoadItems{{
    {'1',
     "   Network Speed Load",
     4,
     network_speed_load,
     screen::show_running,
     {" Read & Write ", "1 Byte Transfers ", {"Writes =  %lu ", "Reads  =  %lu "}, 1, 25},
     &kLoadKinds[kNetworkKind]},
    {'2',
     "   Hard Disk Access Load",
     5,
     disk_access_load,
     screen::show_running,
     {" 10K Read     ", "Random Read      ", {"Total =   %lu ", nullptr}, 27, 51},
     &kLoadKinds[kDiskKind]},
    {'3',
     "   Print Server Load:",
     6,
     print_server_load,
     screen::show_sending,
     {{}, {}, {nullptr, nullptr}, 0, 0},
     &kLoadKinds[kPrintKind]},
    {'4',
     "   Directory Access :",
     7,
     directory_access_load,
     screen::show_running,
     {" File Lookup  ", "Directory Access ", {"Total =   %lu ", nullptr}, 56, 79},
     &kLoadKinds[kDirectoryKind]},
}};

inline constexpr int kNetworkItem = 0, kDiskItem = 1, kPrintItem = 2, kDirectoryItem = 3;

// The menu row of a kind; nullptr for a kind the menu does not show.
constexpr const LoadItem* menu_row_of(const LoadKind& kind) {
  for (const LoadItem& item : kLoadItems)
    if (item.kind == &kind) return &item;
  return nullptr;
}

}  // namespace karvold::load
