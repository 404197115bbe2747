// cli/series.hpp - `karvold test --trials`: the parts that decide before any
// trial runs (the order the trials take over the directories, the series'
// identifiers, whether the directories named may hold a series), and the run
// over its sides: each side a place the trials run (a directory through this
// machine's file system, or a shared directory through a protocol's library),
// with a series of its own. Sides that name the same shared directory share
// its flags.
#pragma once
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "cli/options.hpp"
#include "evaluation/transfer_engine.hpp"
#include "results/records.hpp"
#include "results/statistics.hpp"
#include "settings/station.hpp"

namespace karvold::cli {

inline constexpr int kFewestTrials = 2;
inline constexpr int kMostTrials = results::kMostTrials;  // as the noisy advice cites it
// Two marker duties per directory (files/owned_markers.hpp has room for them).
inline constexpr std::size_t kMostDirs = 8;

// The directory of each trial in run order: round k runs every directory
// once, the list rotated by k (A B, B A, A B, ... / A B C, B C A, C A B, ...),
// so that none always goes first or always follows the same one.
std::vector<std::size_t> interleaved_order(std::size_t dirs, int trials);

// "host-20261223T154012Z-3f9a0c12": the host, the start in UTC to the
// second, and 32 random bits; `n` directories get n identifiers that differ
// in their random part.
std::vector<std::string> series_ids(const std::string& host, std::int64_t start_utc_ns,
                                    std::size_t n);

// Why the directories cannot hold a series, or nullopt when they can. Each
// must be a writable directory, each a different one (the same directory
// under two paths counts once: device and inode), and each on the file
// system of the current directory, the share the load stations watch.
std::optional<std::string> refuse_series_dirs(const std::vector<std::string>& paths);

struct SeriesSide {
  virtual ~SeriesSide() = default;

  std::string label;  // as progress and the summary name the side: "B", "the mount"
  std::string where;  // the directory as the summary names it: a path or a URL
  std::unique_ptr<settings::Station> st;
  std::unique_ptr<evaluation::Evaluation> ev;
  results::Series series;
  std::vector<results::TestRecord> records;  // as appended, in trial order
  int done = 0;                              // trials run
  int failed = 0;                            // of them, not complete
  // The side whose calls raise and lower this directory's flags: itself, or
  // another side of the same directory. Its flags are raised before the
  // first trial of any side it holds them for and lowered after the last.
  SeriesSide* flags = this;
  bool raised = false, lowered = false;
  // Whether a signal's handler winds up one of its trials (this machine's
  // file system: the record so far, the test file removed). Otherwise the
  // trial reads the stop flag and winds itself up through its library.
  bool signal_wind_up = true;

  // "flag.fin" removed, "flag.srt" raised (with a signal's duties where the
  // side can carry them out).
  virtual void raise_flags() = 0;
  // "flag.srt" removed, "flag.fin" raised; the errno of a failed raise.
  virtual int lower_flags() = 0;
  // After the hold: "flag.fin" removed.
  virtual void remove_finish_flag() = 0;
  // Load runs under way whose record is not yet in the directory.
  virtual bool runs_pending() = 0;
  virtual std::vector<results::GatheredLoad> load_records() = 0;
  // One trial of `series` (its trial number set), under the flags held.
  virtual evaluation::TransferResult run_trial(evaluation::TransferPresenter& show) = 0;
};

// The trials interleaved over the sides (interleaved_order), each trial's
// record appended at once and printed with --json, the flags held as above,
// "flag.fin" held for the loads' records, then each side's summary. The exit
// status: 0 when every trial completed and was recorded.
//
// `stop` (stop_on_signals' flag, started before any thread), where a side
// winds up its own trials: a signal during one of them ends the series
// after that trial's wind-up, a signal between trials before the next, the
// holders' flags lowered ("flag.fin" left for the loads) or, after the last
// trial, "flag.fin" removed; 128 + the signal. The trials of sides with
// signal_wind_up take the signals by the series' handler as without `stop`.
int run_series_sides(const TestOptions& options, std::vector<std::unique_ptr<SeriesSide>>& sides,
                     const std::atomic<int>* stop = nullptr);

// A side in a directory of this machine's file system: `path` as named
// ("." for the current one). nullptr after saying why it cannot be used
// (status set: 1, or 2 where the options give no test size).
std::unique_ptr<SeriesSide> open_posix_side(const TestOptions& options, const std::string& path,
                                            bool named, int& status);

}  // namespace karvold::cli
