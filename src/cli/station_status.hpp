// cli/station_status.hpp - what the shared directory shows of the stations
// now: the flags and their age, the batch stations' claim files (a test in
// progress, the load stations waiting or running, those left behind), and
// the last test with its verdicts. `karvold status` prints it; `karvold test
// --expect-loads` counts the waiting load stations from it.
#pragma once
#include <cstdint>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

#include "cli/options.hpp"
#include "files/dos_files.hpp"
#include "results/records.hpp"
#include "settings/station_claim.hpp"

namespace karvold::cli {

struct FlagState {
  bool present = false;
  std::int64_t mtime_ns = 0;  // the server's
};

struct StationSeen {
  settings::ClaimSeen claim;
  settings::Staleness stale = settings::Staleness::live;
};

struct SharedState {
  std::string directory;
  // Now by the server's clock: the mtime of a file made and removed for it,
  // or (server_clock false) this machine's clock where none can be made.
  std::int64_t now_ns = 0;
  bool server_clock = false;
  FlagState srt, fin;
  bool test_in_progress = false;  // a flag, or a live test's claim
  std::vector<StationSeen> tests, loads;
  std::optional<results::TestRecord> last_test;
  int error = 0;  // the directory could not be listed
};

// The directory as it is now.
SharedState read_shared_state(const files::SharedDir& dir);

// The load stations that wait for the start (live, state waiting), by number.
std::vector<int> waiting_loads(const SharedState& s);

// The text `karvold status` prints: lines of at most 80 columns.
std::vector<std::string> status_lines(const SharedState& s);
nlohmann::json status_json(const SharedState& s);

// `karvold status [--json] [--watch]`: the exit status.
int run_status_command(const StatusOptions& options);

// `karvold test --expect-loads N`: before anything is made, waits up to
// `seconds` for N batch load stations to wait for the start, saying on
// standard error how many do. The numbers of those waiting when the wait
// ended; `ready` whether they were N (or more).
struct LoadsAwaited {
  bool ready = false;
  std::vector<int> waiting;
};
LoadsAwaited await_loads(const files::SharedDir& dir, int expected, int seconds);

}  // namespace karvold::cli
