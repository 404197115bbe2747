// results/records.hpp - the machine-readable records: one test record per
// evaluation test ("timed.jsonl"), one load record per timed load run
// ("loadN.jsonl"). Plain data with JSON conversions; the field names are the
// stored schema and only ever grow. Knows nothing of screens or commands.
#pragma once
#include <cstdint>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "results/plan.hpp"

namespace karvold::results {

inline constexpr int kSchema = 1;
inline constexpr const char* kTestRecordFile = "timed.jsonl";

// Wall-clock time as nanoseconds since 1970-01-01 UTC. Stored to the
// millisecond ("2026-12-23T14:40:00.123Z").
using UtcNs = std::int64_t;
std::string format_utc(UtcNs t);
std::optional<UtcNs> parse_utc(std::string_view text);

std::string_view operation_name(Operation op);  // its key in the plan: "sequential_write", ...
std::optional<Operation> operation_from_name(std::string_view name);

struct ProgramInfo {
  std::string name = "karvold";
  std::string version;
};

struct SystemInfo {
  std::string sysname, release, version, machine;
};

// The six shared settings and the comment are held as stored: CP437 bytes up
// to the field's first NUL. In JSON they are UTF-8 through the CP437 table,
// and read back to the same bytes.
struct Settings {
  std::string evaluator, lan, file_size, alarm, print_load, load_wait;
};
// Whether load stations wait for "flag.srt": unless the setting begins with N.
bool loads_wait(const Settings& s);

struct TimedDat {
  std::string path = "timed.dat";
  std::int64_t offset = 0;  // byte offset of the block's first byte
  std::string date_line;    // as written, without the line end
  bool written = false;
  std::optional<std::string> error;
};

struct FileSystem {
  std::string type, source, mount_point, mount_options, super_options;
  bool network = false;
};

// "mixed": some block sizes direct, some buffered (each measurement says).
enum class IoMode { direct, buffered, mixed };
struct Io {
  IoMode mode = IoMode::direct;
  std::optional<int> alignment;       // bytes, direct I/O only
  std::optional<std::string> reason;  // why direct I/O was refused
};

struct Link {
  std::optional<std::string> server, interface;
  std::optional<int> speed_mbit;  // nullopt: the speed is unknown
  std::string note;               // why a part is unknown (added to schema 1)
};

struct Coverage {
  std::int64_t distinct_blocks = 0;
  std::int64_t file_blocks = 0;
};

struct Measurement {
  int block = 0;
  Operation operation = Operation::sequential_write;
  std::int64_t transfers = 0;
  std::int64_t bytes = 0;
  std::int64_t elapsed_ns = 0;  // the monotonic clock between the same marks
  double elapsed_ms = 0;        // the interval timer's float milliseconds
  std::string seconds_shown, mbit_shown;
  double seconds = 0, mbit = 0;
  std::optional<Coverage> coverage;  // random passes only
  // Added to schema 1: the pass's I/O mode (direct or buffered; absent in
  // older records, where io.mode holds for every pass), and the flush after a
  // write pass where one was made: its time, the time of a second flush with
  // nothing left to write, and why it failed.
  std::optional<IoMode> io_mode;
  std::optional<std::int64_t> flush_ns, idle_flush_ns;
  std::optional<std::string> flush_error;
};

struct Averages {
  std::string read_shown, write_shown, total_shown;
  double read = 0, write = 0, total = 0;
};

struct Failure {
  int block = 0;
  Operation operation = Operation::sequential_write;
  std::string reason;
};

struct Outcome {
  bool complete = true;
  std::optional<Failure> failure;
  std::string note;  // what cut the wind-up short; "" (not stored) when nothing did
};

enum class Scope { measurement, test };
struct Verdict {
  std::string code;
  Scope scope = Scope::test;
  std::optional<int> block;            // scope measurement only
  std::optional<Operation> operation;  // scope measurement only
  std::string sentence;
  bool provisional = false;  // load verdicts, made before every load record is in
};

struct Flags {
  std::optional<UtcNs> srt_server_utc, fin_server_utc;  // the flags' mtimes
  double resolution_s = 1.0;                            // of those mtimes
};

// The write-behind probe of `karvold check --peer` on the test's mount, where
// a check was at hand (added to schema 1).
struct WriteBehindProbe {
  std::string checked_utc;            // when the check ran
  bool peer_saw_at_once = true;       // a burst written here read at once through the peer
  std::optional<double> peer_lag_ms;  // until the peer read it, where not at once
  double commit_ms = 0;               // the flush of one direct write on this view
};

struct LoadEntry {
  int station = 0;
  std::string load;  // "network", "disk", "directory", "print"
  double rate = 0;   // operations per second
  double start_delay_s = 0, stop_delay_s = 0, uncertainty_s = 0;  // server time
  std::string record;  // the file it came from: "load2.jsonl"
};

struct TestRecord {
  int schema = kSchema;
  ProgramInfo program;
  UtcNs start_utc = 0, end_utc = 0;
  std::string start_local;
  std::string host;
  SystemInfo system;
  int station = 0;
  Settings settings;
  std::string comment;  // CP437 bytes, as Settings
  std::int64_t file_size_bytes = 0;
  std::string test_file;
  TimedDat timed_dat;
  FileSystem filesystem;
  Io io;
  Link link;
  std::vector<Measurement> measurements;
  Averages averages;
  Outcome outcome;
  std::vector<Verdict> verdicts;
  std::optional<WriteBehindProbe> write_behind_probe;
  Flags flags;
  std::vector<LoadEntry> loads;
  bool loads_provisional = true;
};

// The I/O mode a pass used: its own, or in an older record the test's.
IoMode pass_io_mode(const TestRecord& r, const Measurement& m);

struct LoadCounts {
  std::optional<std::int64_t> writes, reads;  // the network load
  std::optional<std::int64_t> total;          // the others
};

struct LoadClock {
  double mapping_offset_s = 0;  // server = local + offset
  double uncertainty_s = 0;
  std::optional<UtcNs> srt_seen_utc, fin_seen_utc;                // local real-time clock
  std::optional<UtcNs> srt_seen_server_utc, fin_seen_server_utc;  // mapped
  double resolution_s = 0;  // of the server's time stamps (added to schema 1)
};

struct PrintResult {
  std::int64_t bytes = 0;
  bool accepted = false;
  std::string message;
};

struct LoadRecord {
  int schema = kSchema;
  ProgramInfo program;
  std::string host;
  int station = 0;
  std::string load;
  std::optional<int> reads_per_write;
  LoadCounts counts;
  std::string seconds_shown;
  double seconds = 0, ops_per_second = 0;
  std::string ended_by;  // "finish_flag", "esc", "signal"
  std::int64_t failed_operations = 0;
  UtcNs start_utc = 0, end_utc = 0;  // local real-time clock
  LoadClock clock;
  std::optional<PrintResult> print;
};

void to_json(nlohmann::json& j, const TestRecord& r);
void from_json(const nlohmann::json& j, TestRecord& r);
void to_json(nlohmann::json& j, const LoadRecord& r);
void from_json(const nlohmann::json& j, LoadRecord& r);

// One JSON Lines line, '\n' included. Any byte that is not valid UTF-8 in a
// text taken from the system (a path, a mount source) becomes U+FFFD, so the
// line is always valid JSON.
std::string to_line(const TestRecord& r);
std::string to_line(const LoadRecord& r);

}  // namespace karvold::results
