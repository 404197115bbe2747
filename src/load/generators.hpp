// load/generators.hpp - the four load generators the load menu starts, and the
// small rules they are built from (kept apart so tests can check them alone).
// Each entry point opens the windows it writes to; the menu repaints its bar.
#pragma once
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "files/printer.hpp"
#include "load/operations.hpp"
#include "measure/interval_timer.hpp"
#include "screen/console.hpp"
#include "settings/settings_record.hpp"
#include "settings/station.hpp"

namespace karvold::load {

// What the menu does after an entry point: repaint the bar and go on, or return.
enum class LoadOutcome { stay, leave };
struct LoadItem;

LoadOutcome network_speed_load(settings::Station& st, measure::IntervalTimer& timer);
LoadOutcome disk_access_load(settings::Station& st, measure::IntervalTimer& timer);
LoadOutcome print_server_load(settings::Station& st, measure::IntervalTimer& timer);
LoadOutcome directory_access_load(settings::Station& st, measure::IntervalTimer& timer);

// A timed load alone, for any face: the kind's load (the network speed load
// with face.reads_per_write) on the station's directory, through
// run_kind_load (share_load.hpp).
struct TimedFace;
struct LoadKind;
LoadOutcome timed_load(const LoadKind& kind, TimedFace& face);

inline constexpr std::uint32_t kDefaultPrintBlocks = 50;
inline constexpr unsigned char kFormFeed = 12;

// The reads-per-write entry at the cursor: up to three digits, each echoed by
// console output; Enter ends it early; every other key is ignored. Returns the
// entered value, or kDefaultReadsPerWrite when it is 0 (nothing, or only
// zeros, entered).
std::int16_t read_reads_per_write(screen::Console& con);

// Blocks the print load sends: the print_load_blocks number when it lies in
// 1..9999 (the range the settings dialog accepts); otherwise, 0 and an empty
// field included, 50. A negative field would otherwise read as about 2^32 blocks.
std::uint32_t print_block_count(const settings::SettingsRecord& record);

// The plain sentence shown when the print queue could not take the job.
std::string print_failure_text(const files::PrintResult& r);

struct PrintSent;
// The print load's work: its blocks of `block` (10240 bytes) and a form feed
// to the print queue, committed; what went and whether the queue took it.
PrintSent send_print_load(const settings::SettingsRecord& record, const void* block);

}  // namespace karvold::load
