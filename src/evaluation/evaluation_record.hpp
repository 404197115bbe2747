// evaluation/evaluation_record.hpp - the results record of one evaluation test, made
// from the engine's result after the last stop mark, and the facts the engine
// gathers around the measurements (times, flags, the timed.dat block). Builds
// data only; the faces decide when it is appended.
#pragma once
#include <optional>
#include <string>

#include "evaluation/transfer_engine.hpp"
#include "files/mount_facts.hpp"
#include "results/records.hpp"
#include "settings/station.hpp"

namespace karvold::evaluation {

// A test through a URL: the record's share, and the share described as a
// mount would be, for the link's facts (server, interface).
struct ShareFacts {
  results::Share share;
  files::MountFacts as_mount;
};

// What the engine learns around the measurements.
struct RecordFacts {
  results::UtcNs start_utc = 0;  // just before the first start mark's set-up
  std::string start_local;       // the timed.dat date line, without its line end
  results::TimedDat timed_dat;
  results::Flags flags;
  std::optional<int> link_mbit;                 // the speed the user gave for the link
  std::optional<results::Series> series;        // a trial of a series
  std::optional<results::CheckCitation> check;  // cited_check, read once before the passes
  // The write-behind probe of the latest check of the test's mount, where the
  // face has one (Evaluation::write_behind_probe).
  std::optional<results::WriteBehindProbe> write_behind_probe;
  std::optional<ShareFacts> share;  // a test through a URL, not a mount
  // Whether a timed flush followed each write pass; unset: not stated.
  std::optional<bool> flush_after_writes;
  std::optional<results::ExpectedLoads> expected_loads;  // --expect-loads
};

// The record of a test that started measuring: settings, set-up (file
// system, link, I/O mode), the measurements made, coverage of the random
// passes, the outcome and every verdict. The loads are gathered separately
// (gather_loads), just before the record is appended.
results::TestRecord build_test_record(const settings::Station& st, const TransferResult& r,
                                      const RecordFacts& facts);

// The latest `karvold check` from this host on the test file's mount
// (check.jsonl's end): as the record cites it, and its write-behind probe;
// nullopt where no check was made (or it ran no such probe).
struct MountCheck {
  std::optional<results::CheckCitation> citation;
  std::optional<results::WriteBehindProbe> write_behind;
};
MountCheck cited_check(const settings::Station& st, const std::string& test_file);

// The failure as a sentence: the system's reason, or the bytes moved.
std::string failure_reason(const TransferFailure& f);

// Puts the load records of the shared directory that overlap the test into
// the record (provisional) and judges it again, its end time now.
void gather_loads(const settings::Station& st, results::TestRecord& record);

// Appends the record as one line to "timed.jsonl" in the shared directory.
// Returns 0 or the errno of the failure (see files/append.hpp).
int append_test_record(const settings::Station& st, const results::TestRecord& record);

// What the records say of a test a signal ended, through a mount or a URL.
inline constexpr const char* kSignalReason = "the station was ended by a signal";
inline constexpr const char* kNoBlockReason = "the test stopped: no block is written for it";
inline constexpr const char* kSignalBeforeBlock =
    "the station was ended by a signal before its block";
inline constexpr const char* kWindUpCutShort =
    "the station was ended by a signal in the wind-up, after the last pass: load records that "
    "came in later are not in this record";

// What a signal leaves in "timed.jsonl", whichever face it ends. During a
// pass (`step`, the one in progress): the measurements made so far, that
// pass as the failure with the signal as its reason, no block.
results::TestRecord signal_record(const settings::Station& st, TransferResult r,
                                  const RecordFacts& facts, const Step& step);
// After the last pass: the complete test, the block as it went so far
// (`block_due`: not yet appended), and the note that the wind-up was cut short.
results::TestRecord wind_up_signal_record(const settings::Station& st, const TransferResult& r,
                                          const RecordFacts& facts, bool block_due);

// "timed.jsonl: is a symbolic link (not followed)": the failure as shown.
std::string record_error_text(int error);

}  // namespace karvold::evaluation
