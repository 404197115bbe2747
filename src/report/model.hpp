// report/model.hpp - one test as the report shows it, whichever file it came
// from (a "timed.jsonl" record or a "timed.dat" block), and the load runs.
// Plain data: the readers fill it, the formats and the chart read it. Figures
// are kept as the strings the files hold, so no output can round them anew.
#pragma once
#include <array>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "results/clock_mapping.hpp"
#include "results/plan.hpp"
#include "results/records.hpp"

namespace karvold::report {

// The test's plan: its block sizes, and its operations in the order of the
// "timed.dat" rows (key: as the records name them; label: as the table and
// the chart do).
inline constexpr const auto& kBlocks = results::kBlockSizes;
using results::kOperations;

// -1 when not one of kBlocks.
inline int block_index(std::int64_t block) {
  const auto b = results::block_index(block);
  return b ? static_cast<int>(*b) : -1;
}
// -1 when unknown.
inline int operation_index(std::string_view key) {
  const auto op = results::operation_from_key(key);
  return op ? static_cast<int>(results::operation_index(*op)) : -1;
}

// A verdict as the report marks it: on the figure it is about, by the
// figure's place in the table.
struct ShownVerdict {
  std::string code;
  std::string sentence;
  int block = -1;  // block index of a measurement verdict; -1: about the whole test
  int op = -1;
  bool provisional = false;  // about the loads, judged before every load record was in
  bool rejudged = false;     // about the loads, judged again by the report over the runs it joined
};

struct LoadRun {
  int station = 0;
  std::string load;
  std::string rate;         // operations per second, as the record holds the number
  std::string start_delay;  // seconds after the test's start (server time); "" unknown
  std::string stop_delay;
  double uncertainty_s = 0;      // of both delays: the run's clock mapping
  std::string record;            // the load record file: "load2.jsonl"
  bool found_by_report = false;  // joined by its window, not listed in the test record
};

enum class Source { record, timed_dat };

struct Test {
  Source source = Source::record;
  std::size_t number = 0;       // 1-based place in the whole history read, whatever is selected
  std::string file;             // path as it was read, as the outputs name it
  std::string path;             // where its line is read again: `file`, or a private copy's
  std::uint64_t offset = 0;     // record: offset of its line; block: of its first byte
  std::uint64_t length = 0;     // record: length of its line
  std::uint64_t line_hash = 0;  // record: std::hash of its line's bytes as read and parsed
  std::uint64_t line = 0;       // 1-based line of the record or of the block's date line
  std::string date_line;        // "Wed Dec 23 14:36:30 2026", local time: the test's start
  std::int64_t date_key = -1;   // YYYYMMDDhhmmss of date_line; -1 unknown
  bool date_is_end = false;     // date_line is the block's, written at the test's end
  double duration_s = -1;       // from start to end; < 0 unknown
  // Records: the start mark on the station's clock; 0 unknown.
  results::UtcNs start_utc = 0;
  std::string host;
  int station = 0;
  std::string evaluator, lan, file_size, comment;  // file_size: the text, in MB
  results::PerMeasurement<std::string> mbit;       // [block][operation]; "" missing
  results::PerMeasurement<std::string> seconds;    // records only
  // By the nanosecond clock (results::precise_mbit), "%.4f"; "" without a
  // record's nanoseconds. Where there is one it is the figure shown.
  results::PerMeasurement<std::string> precise;
  results::PerMeasurement<bool> shown_differs{};  // mbit lies > 0.5% from precise
  results::PerBlock<std::string> column_average;  // timed.dat only
  std::string read, write, total;
  std::string failure;  // why a test stopped, "" when complete
  std::vector<ShownVerdict> verdicts;
  std::vector<LoadRun> loads;
  bool loads_provisional = false;
  // What the load verdicts are judged from (settings, flags, times, loads),
  // with the runs the report joined added; records only.
  results::TestRecord load_basis;
  std::vector<std::string> withdrawn;  // provisional load verdicts that no longer hold
  // The test's window in server time for joining loads (results::test_window).
  std::optional<results::TestWindow> window;
  // A record's "timed_dat" block, to show a test found in both files once.
  std::int64_t dat_offset = -1;
  std::string dat_date_line;
  bool matched_block = false;
  bool has_report_member = false;  // a member named as the one --json adds
  // Records only: the series the test is a trial of, its figures to the
  // nanosecond (0: none), and its set-up as a comparison weighs it.
  std::optional<results::Series> series;
  // The series' place among those of the whole history read, by its first
  // trial's place (1-based; 0 where unknown), whatever is selected.
  std::size_t series_number = 0;
  results::PerMeasurement<double> precise_value{};
  bool complete = true;
  struct Setup {
    std::string fs_type, mount_options, io_mode, program_version, test_dir;
    std::int64_t file_size_bytes = 0;
    std::optional<bool> flushes;  // a timed flush after each write pass; unset: not recorded
  } setup;
};

// The figure a face shows: the one by the nanosecond clock where known,
// otherwise the station's.
inline const std::string& figure(const Test& t, std::size_t block, std::size_t op) {
  return t.precise[block][op].empty() ? t.mbit[block][op] : t.precise[block][op];
}

// What one input file gave and what of it was skipped, said once per file.
struct FileNotes {
  std::string file;
  std::size_t tests = 0, loads = 0;
  struct Reason {
    std::size_t count = 0;
    std::uint64_t first_line = 0;
  };
  std::map<std::string, Reason> skipped;  // why -> how many, first at
  results::NameSample unknown_fields;     // "tier", "measurements.x"
  results::NameSample wrong_type_fields;  // read as absent
  std::size_t newer_schema = 0;
  int newest_schema = 0;
  bool unreadable = false;
  std::string error;  // why the file could not be read at all

  void skip(std::string_view why, std::uint64_t line, std::size_t count = 1) {
    Reason& r = skipped[std::string(why)];
    if (r.count == 0) r.first_line = line;
    r.count += count;
  }
  // One line, or "" when there is nothing to say.
  std::string summary() const;
};

}  // namespace karvold::report
