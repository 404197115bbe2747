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

#include "results/latency_histogram.hpp"
#include "results/plan.hpp"

namespace karvold::results {

inline constexpr int kSchema = 1;
inline constexpr const char* kTestRecordFile = "timed.jsonl";

// Wall-clock time as nanoseconds since 1970-01-01 UTC. Stored to the
// millisecond ("2026-12-23T14:40:00.123Z").
using UtcNs = std::int64_t;
std::string format_utc(UtcNs t);
// Nullopt for a text of another form, or a time outside the readers' range.
std::optional<UtcNs> parse_utc(std::string_view text);

// What the readers take of a figure, so that the arithmetic after them (the
// difference of two times, a time plus an offset or a duration, a sum of a
// record's counts) stays well inside 64 bits: time stamps from 1900 up to
// 2100; figures in seconds and other decimals (offsets, uncertainties,
// resolutions, delays, rates) of at most 1e9 either way; whole numbers
// (nanoseconds, bytes, counts) of at most 2^53 either way, which a double
// also holds exactly. Anything beyond is left at its default and noted.
inline constexpr UtcNs kEarliestUtc = -2208988800LL * 1000000000;   // 1900-01-01T00:00:00Z
inline constexpr UtcNs kLatestUtc = 4102444800LL * 1000000000 - 1;  // the last instant of 2099
inline constexpr double kLargestDecimal = 1e9;
inline constexpr std::int64_t kLargestWhole = std::int64_t{1} << 53;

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

// "mixed": some block sizes direct, some buffered (each measurement says);
// "protocol": the test file was reached through a protocol's client library,
// with no client page cache to bypass (both added to schema 1).
enum class IoMode { direct, buffered, mixed, protocol };
// As the records write it: "direct", "buffered", "mixed", "protocol".
const char* io_mode_name(IoMode m);
struct Io {
  IoMode mode = IoMode::direct;
  std::optional<int> alignment;       // bytes, direct I/O only
  std::optional<std::string> reason;  // why direct I/O was refused
  // Whether a timed flush followed each write pass, outside the marks (added
  // to schema 1; absent, unknown, in the interactive station's records and
  // older ones).
  std::optional<bool> flush_after_writes;
};

struct Link {
  std::optional<std::string> server, interface;
  std::optional<int> speed_mbit;  // nullopt: the speed is unknown
  std::string note;               // why a part is unknown (added to schema 1)
  // Where speed_mbit comes from (added to schema 1): "interface", "virtual"
  // (a virtual device's nominal speed, not a ceiling), "given" (the user's);
  // empty while the speed is unknown.
  std::string speed_from;
};

struct Coverage {
  std::int64_t distinct_blocks = 0;
  std::int64_t file_blocks = 0;
};

// A pass timed transfer by transfer (`karvold test --latency`): each
// transfer's time between two monotonic clock readings, and the pass's marks
// on the station's clock and in server time. The pass's rate, from its own
// marks, then includes the clock readings.
struct PassLatency {
  LatencyHistogram histogram;
  UtcNs start_utc = 0, stop_utc = 0;                       // the marks, the station's clock
  std::optional<UtcNs> start_server_utc, stop_server_utc;  // through the clock mapping
  // Read back: why the histogram did not fit the layout (it is left empty).
  std::string rejected;
  // Read back: the figures the record states beside its histogram (written
  // from it), each unset where absent or not a non-negative number; what a
  // reader can still show of a pass whose histogram was rejected.
  struct Stated {
    std::optional<std::uint64_t> count, p50_ns, p90_ns, p99_ns, p999_ns, max_ns;
    std::optional<double> mean_ns;
  } stated;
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
  std::optional<PassLatency> latency;  // --latency tests only (added to schema 1)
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

enum class Scope { measurement, test, series };  // series: judged over a series' trials
std::string_view scope_name(Scope s);            // "measurement", "test", "series"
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

// The series a test belongs to when it is one of several trials run back
// to back under the same load (added to schema 1; absent for a lone test).
struct Series {
  std::string id;
  int trial = 0;   // 1..trials
  int trials = 0;  // as asked
  // A series of a client comparison (`karvold test --compare-client`): "mount"
  // through this machine's file-system client, "url" through the protocol's
  // library, and the other side's series. Empty otherwise.
  std::string side{};
  std::string paired_with{};
};

// The latest `karvold check` made from the test's host on the test's mount
// (check.jsonl): when, what it found overall, and its findings through a
// peer view, which measure what the mount table cannot show.
struct CheckFinding {
  std::string probe, level, sentence;  // level: "ok", "warning", "problem"
};
struct CheckCitation {
  std::string record = "check.jsonl";
  UtcNs time = 0;
  std::string result;                  // the check's worst level
  bool caching_measured = false;       // a peer view measured create and delete visibility
  std::vector<CheckFinding> findings;  // of the peer probes ("peer.create", ...) or the race
};

// The mapping of a --latency test's station clock to the server's, taken
// before the first pass (added to schema 1; absent otherwise).
struct TestClock {
  double mapping_offset_s = 0;  // server = local + offset
  double uncertainty_s = 0;
  double resolution_s = 0;  // of the server's time stamps
  std::string error;        // why no mapping was taken; the passes then have no server times
};

// The shared directory reached through a protocol's client library instead
// of a mount (added to schema 1; absent for a test through a mount).
struct Share {
  std::string url;            // as given, never with credentials
  std::string backend;        // "libsmbclient", "libnfs"
  std::string commit_method;  // what stands in for a flush with this protocol
  std::string note;           // what the client library made of the transfers ("" when nothing)
  // Seconds each connection attempt and request waited at most for the
  // server (--timeout; added to schema 1, absent in older records).
  std::optional<int> timeout_s = std::nullopt;
};

// How a batch load station proved its station number: its claim file, the
// settle time it waited for rivals' claims to show, the numbers it gave up to
// earlier claims, and other hosts whose records appeared under its number
// while it held it (added to schema 1).
struct NumberClaim {
  std::string file;
  double settle_s = 0;
  std::string settle_from;  // "default", or "check of <time>": the check's measured lag
  std::vector<int> given_up;
  bool contested = false;  // kept while an earlier claim held it too
  std::vector<std::string> shared_with;
};

// What `karvold test --expect-loads N` waited for: N, the batch load stations
// waiting when it started, and those whose runs are joined to the test (added
// to schema 1).
struct ExpectedLoads {
  int expected = 0;
  std::vector<int> waiting;
  std::vector<int> ran;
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
  std::optional<Series> series;
  std::optional<ExpectedLoads> expected_loads;  // a test with --expect-loads only
  std::optional<CheckCitation> check;           // null where no check was made on this mount
  std::optional<TestClock> clock;               // --latency tests only
  std::optional<Share> share;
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

// One operation kind's latencies over a stretch of a load run.
struct LatencySummary {
  std::uint64_t count = 0, p50_ns = 0, p99_ns = 0, max_ns = 0;  // all 0 when none
};
LatencySummary summarize(const LatencyHistogram& h);

// A load run timed operation by operation (`karvold load KIND --latency`):
// per operation kind the run's whole histogram, and per second of the run
// (from its start mark) each kind's summary, placed in server time.
struct LoadLatency {
  // At most this many seconds are kept; later ones are only in the whole
  // histograms (seconds_dropped says how many).
  static constexpr std::int64_t kSecondLimit = 7200;
  struct Second {
    std::int64_t second = 0;             // from the start mark
    UtcNs local_utc = 0;                 // its start on the station's clock
    std::optional<UtcNs> server_utc;     // the same in server time (no mapping: none)
    std::vector<LatencySummary> counts;  // one per operation kind, in their order
  };
  std::vector<std::string> operations;  // "write", "read", "commit"; "read"; "lookup"
  std::vector<LatencyHistogram> whole;  // one per operation kind, the run's whole
  std::vector<Second> seconds;
  std::int64_t second_limit = kSecondLimit;
  std::int64_t seconds_dropped = 0;
  // Read back: the histograms that did not fit the layout ("read: ..."),
  // left empty in `whole`.
  std::vector<std::string> rejected;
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
  // "finish_flag", "esc", "signal", "complete" (print); "test_record",
  // "start_flag_gone" (a batch load that never saw "flag.fin")
  std::string ended_by;
  std::int64_t failed_operations = 0;
  UtcNs start_utc = 0, end_utc = 0;  // local real-time clock
  LoadClock clock;
  std::optional<PrintResult> print;
  std::optional<LoadLatency> latency;       // --latency runs only (added to schema 1)
  std::optional<Share> share;               // a station through a URL, not a mount
  std::optional<NumberClaim> number_claim;  // a batch station on a mount (added to schema 1)
};

// A few names of a kind, and a count of the rest: what a reader says of
// names it does not know, bounded however many a file holds.
class NameSample {
 public:
  static constexpr std::size_t kNamed = 5;       // named in the text
  static constexpr std::size_t kTracked = 1024;  // told apart for the count
  static constexpr std::size_t kLongest = 64;    // bytes of a name kept
  void add(std::string_view name);
  bool empty() const { return named_.empty(); }
  // "a, b, c" or "a, b, c, d, e and 7 more" ("more than 1019 more" past kTracked).
  std::string text() const;

 private:
  std::vector<std::string> named_;
  std::vector<std::string> others_;  // sorted, at most kTracked - kNamed
  bool overflow_ = false;
};

// What reading records passed over, for a whole file: fields this version
// does not know, fields of another JSON type than the schema's (left at
// their default), and entries or values it could not take.
struct ReadNotes {
  std::uint64_t line = 0;  // set by the caller before each record: where it stands
  struct Problem {
    std::string_view what;  // "fields of the wrong type", ...
    std::size_t count = 0;
    std::uint64_t first_line = 0;
  };
  std::vector<Problem> problems;  // in the order first met
  NameSample unknown_fields;      // "tier", "measurements.x"
  NameSample wrong_type_fields;
  void problem(std::string_view what);
};

// The record of one parsed line: every field of the schema taken where it is
// of its type; nothing throws. `j` is expected to be an object (anything else
// reads as an empty record, noted as a wrong type).
TestRecord read_test_record(const nlohmann::json& j, ReadNotes& notes);
LoadRecord read_load_record(const nlohmann::json& j, ReadNotes& notes);
// A test record's line read again by its place in its file: nullopt when it
// no longer parses within the readers' limits or is of another kind.
std::optional<TestRecord> test_record_of_line(std::string_view line);

// The record kinds, as the "kind" field names them.
inline constexpr std::string_view kTestKind = "test";
inline constexpr std::string_view kLoadKind = "load";
// A line's kind: "" when it is no object or its "kind" is not a string.
std::string_view kind_of(const nlohmann::json& j);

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
