// load/end_watch.hpp - what ends a batch load run that cannot see "flag.fin"
// (a view that caches negative look-ups for longer than the test holds the
// flag): the timing station's record of the test appearing in "timed.jsonl",
// or "flag.srt" staying gone for longer than this station's own look-ups can
// lag. The load loop asks it at its finish-flag look-ups; it reads the clock
// there and looks at the files only once a second, so a look-up costs the
// loop a clock read and a compare.
#pragma once
#include <sys/types.h>

#include <cstdint>
#include <optional>
#include <string>

#include "files/clock.hpp"
#include "files/dos_files.hpp"
#include "files/share_files.hpp"
#include "load/load_run.hpp"

namespace karvold::load {

class LoadRecorder;

// The files are looked at no more often than this.
inline constexpr std::int64_t kWatchIntervalNs = 1'000'000'000;
// "flag.srt" gone: the test removes it, deletes its test file and then
// raises "flag.fin", so flag.fin follows within the deletion (one request to
// the server) and this station's look-up lag. The lag is the one measured
// when the run saw flag.srt (its server-time sighting against the flag's
// mtime), at most kMaxLookupLagNs; where none was measured, kUnmeasuredLagNs
// (three times the 10 s a look-up cache commonly keeps a negative entry).
// The margin covers the deletion and the watch's own one-second cadence.
inline constexpr std::int64_t kStartGoneMarginNs = 5'000'000'000;
inline constexpr std::int64_t kMaxLookupLagNs = 60'000'000'000;
inline constexpr std::int64_t kUnmeasuredLagNs = 30'000'000'000;
// A line of "timed.jsonl" longer than this is not read (the readers' limit).
inline constexpr std::size_t kLongestTestLine = 4u << 20;

class EndWatch {
 public:
  EndWatch() = default;
  EndWatch(const EndWatch&) = delete;
  EndWatch& operator=(const EndWatch&) = delete;

  // Just before the loop: the end of "timed.jsonl" as it is now (only lines
  // appended after it count), and the bound for "flag.srt" gone from the
  // run's sighting of it (its lag measured through the recorder's mapping).
  // `share`: the shared directory through a backend, kept by the caller
  // while the watch is armed.
  void arm(files::ShareAccess& share, const FlagSeen& start, const LoadRecorder& recorder);
  void arm(const files::SharedDir& dir, const FlagSeen& start, const LoadRecorder& recorder);
  // The same with the look-up lag given (nullopt: not measured); for tests.
  void arm(files::ShareAccess& share, bool start_seen, std::optional<std::int64_t> lag_ns);
  void arm(const files::SharedDir& dir, bool start_seen, std::optional<std::int64_t> lag_ns);

  // At a finish-flag look-up of the loop: nullopt to go on, else why the run
  // ends. Looks at the files when kWatchIntervalNs have passed since it last did.
  std::optional<RunEnd> ended() {
    const std::int64_t now = files::read_clocks().monotonic_ns;
    if (now < next_ns_) return std::nullopt;
    next_ns_ = now + kWatchIntervalNs;
    return look(now);
  }

  // The files now, at monotonic time `now_ns` (ended() calls it).
  std::optional<RunEnd> look(std::int64_t now_ns);

  std::int64_t start_gone_bound_ns() const { return bound_ns_; }

 private:
  bool test_record_appended();

  files::PosixAccess posix_;  // the directory of the SharedDir forms
  files::ShareAccess* share_ = &posix_;
  std::int64_t read_from_ = 0;  // where the first line not yet read begins
  bool srt_seen_ = false;
  std::optional<std::int64_t> srt_gone_since_;
  std::int64_t bound_ns_ = kUnmeasuredLagNs + kStartGoneMarginNs;
  std::int64_t next_ns_ = 0;
  std::string pending_;    // a line read in part
  bool skipping_ = false;  // within a line too long to read
};

// The word "ended_by" takes for the watch's ends.
inline constexpr const char* kEndedByTestRecord = "test_record";
inline constexpr const char* kEndedByStartFlagGone = "start_flag_gone";

}  // namespace karvold::load
