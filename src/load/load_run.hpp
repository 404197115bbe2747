// load/load_run.hpp - what one timed load run measured and how its record
// went: plain data that the engine (run_protocol.hpp) fills, its presenters
// show and the recorder (load_record.hpp) writes. Draws nothing.
#pragma once
#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "files/clock.hpp"
#include "measure/interval_timer.hpp"

namespace karvold::load {

// When a flag was seen, on both clocks. `seen` is false where the run went on
// without it (a load_wait_flag of 'N', an ESC); the readings are then those of
// that moment.
struct FlagSeen {
  bool seen = false;
  files::ClockReading at{};
};

class LatencyLog;  // latency_log.hpp

// How a timed load run ended.
enum class RunEnd {
  finish_flag,  // "flag.fin" seen
  esc,          // ESC during the run (for the batch face: a signal)
  abandoned,    // ESC while waiting for "flag.srt": nothing ran
  no_memory,    // the load's buffer could not be had: nothing ran
  // The batch face's ends for a view that never shows "flag.fin":
  test_record,      // the test's record appeared in "timed.jsonl"
  start_flag_gone,  // "flag.srt" stayed gone longer than a look-up lags
};

// How the run's line in the station's own "loadN.jsonl" went.
struct RecordOutcome {
  bool attempted = false;  // the run got as far as recording
  int error = 0;           // 0: written; otherwise the errno of the append
  std::string file;        // "load7.jsonl"; empty when the station has no number
  std::string line;        // the line as appended (or as it would have been)
  // "" when written; otherwise why not, for the screen ("load7.jsonl is a
  // symbolic link (not followed)").
  std::string reason() const;
};

// What one timed load run measured, as its result window shows it.
struct LoadRun {
  // The counts the result window shows: the operations, and for the network
  // speed load the reads made with them.
  std::array<std::uint32_t, 2> counts{};
  float elapsed_ms = 0;  // the timer's, as the "Sec =" line takes it
  // Operations per second, from the nanoseconds between the same two marks
  // (so a run under a millisecond has a rate too); 0 for a run of no time.
  double ops_per_second = 0;
  RunEnd end = RunEnd::finish_flag;
  bool file_ok = true;  // the private file opened (runs go on without it)
  int file_error = 0;   // the errno of its open, when it failed
  FlagSeen start{}, finish{};
  std::uint32_t failed = 0;            // operations whose calls failed
  std::optional<int> reads_per_write;  // the network speed load's
  // --latency runs: the operations' latencies, per second and whole.
  std::shared_ptr<const LatencyLog> latency;
  RecordOutcome record{};
};

// The rate of `operations` over the timer's last run.
inline double ops_per_second(std::uint32_t operations, const measure::IntervalTimer& timer) {
  const std::int64_t ns = timer.elapsed_ns();
  return ns > 0 ? static_cast<double>(operations) * 1e9 / static_cast<double>(ns) : 0;
}

}  // namespace karvold::load
