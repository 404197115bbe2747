// evaluation/transfer_engine.hpp - the measurements of the test file, one per
// block size and operation of the plan (results/plan.hpp), the figures taken from them and the
// test file's life. Nothing here draws: a presenter is told what is about to
// run just before each start mark and what was measured just after each stop
// mark, never between the marks. The timed transfers are plain system calls
// on the handle files/ opened; every other file operation goes through files/.
//
//   settings::load_settings(st, false);
//   MyPresenter show;                          // evaluation_menu.hpp: the screens
//   TransferResult r = run_transfers(st, ev, show);
#pragma once
#include <sys/types.h>

#include <array>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "files/clock.hpp"
#include "files/server_io.hpp"
#include "measure/interval_timer.hpp"
#include "results/clock_mapping.hpp"
#include "results/latency_histogram.hpp"
#include "results/plan.hpp"
#include "results/records.hpp"
#include "results/test_file_size.hpp"
#include "settings/station.hpp"

namespace karvold::evaluation {

using results::kMeasurements;
using results::Operation;
using Matrix = results::PerMeasurement<float>;

// What is about to run: told just before the start mark.
using Step = results::Step;

// One transfer of the largest block.
inline constexpr std::size_t kTransferBufferSize = results::kLargestBlock;
inline constexpr std::uint32_t kRandomSeed = 4747;
// Test file names are decimal numbers of at most eight digits (8.3 names).
inline constexpr int kLastTestNumber = 99999999;
// The first test file name when the root is the shared directory itself,
// above every station number (the private load files' names).
inline constexpr int kFirstTestNumberInSharedDir = 1001;

// What survives between tests of one program run.
struct Evaluation {
  measure::IntervalTimer& timer;
  Matrix time_matrix{};      // elapsed milliseconds, as elapsed_ms returns them
  Matrix rate_matrix{};      // bits per millisecond
  int next_test_number = 2;  // the test file's name counts up from here
  // Where the test file goes. Empty: the drive root of the shared directory
  // (the real program); tests point it at a directory of their own.
  std::string test_root{};
  // Source of the transfer buffer; tests make it fail.
  void* (*alloc_buffer)(std::size_t) = files::alloc_transfer_buffer;
  // The name of the last test file made, for tests and the benchmark.
  std::string last_test_file{};
  // Whether the last test file moved its data with direct I/O in every pass.
  bool last_direct = false;
  // The link's speed as the user knows it (Mbit/s), for the record in place
  // of the interface's; unset: the interface's.
  std::optional<int> link_mbit{};
  // After each write pass, outside the marks: an fsync of the test file,
  // timed (PassResult::flush_ns). The interactive station never flushes.
  bool flush_after_writes = false;
  // Whether the record states if the flush was made (io.flush_after_writes):
  // the command line's tests do; the station's records stay as they were.
  bool record_flush_setting = false;
  // The write-behind probe of a check of this mount, for the record and the
  // write-behind verdict's sentence; none: the flush alone speaks.
  std::optional<results::WriteBehindProbe> write_behind_probe{};
  // Time each transfer on its own (`karvold test --latency`): the passes run
  // in a loop of their own that reads the clock once before the first
  // transfer and once after each; without it the plain loops run.
  bool latency = false;
  // A clock in nanoseconds for those readings (tests give one that cannot
  // resolve); none: the time-stamp counter where it is the clock source,
  // else the monotonic clock.
  std::int64_t (*latency_clock)() = nullptr;
  // The batch load stations the test waited for (`karvold test
  // --expect-loads`), for the record and the load-missing verdict.
  std::optional<results::ExpectedLoads> expected_loads{};
};

using results::kLargestTestMb;

// The test file size in megabytes, by the number rule: above 255 (a
// hand-edited "file.ini", the command line) tested as 255, below 0 as 0.
int test_file_mb(const settings::SettingsRecord& record);
// Whether the settings' size text is one that test_file_mb holds to its range.
bool size_out_of_range(const settings::SettingsRecord& record);
// The test file size in bytes: results::test_file_bytes of test_file_mb.
std::int32_t test_file_size(const settings::SettingsRecord& record);

// Random offsets: (block x r) modulo (file size - block), in 32 bits. Every
// offset is a multiple of the block and lies below the file's last block.
constexpr std::int32_t random_offset(std::int32_t block, std::int32_t span, int r) {
  return (block * r) % span;
}

// Rate in bits per millisecond of a whole-file transfer, with the zero-time
// guard: a time of 0.0 counts as 1 ms.
float transfer_rate(std::int32_t file_size, float elapsed);

// The screen averages, from operation sums that start at 1.0.
struct ScreenAverages {
  float read = 0, write = 0, total = 0;
};
ScreenAverages screen_averages(const Matrix& time_matrix, std::int32_t file_size);

// One measurement made, all from the same two marks.
struct PassResult {
  std::size_t index = 0;  // 1..kMeasurements
  std::size_t block_index = 0;
  std::int32_t block = 0;
  Operation op = Operation::sequential_write;
  std::int64_t transfers = 0;  // made in full
  std::int64_t bytes = 0;      // moved, a short transfer's part included
  float elapsed_ms = 0;        // the interval timer's, single precision
  std::int64_t elapsed_ns = 0;
  float seconds = 0;    // elapsed_ms x 0.001, as the box shows it
  float rate = 0;       // bits per millisecond, zero-time guard applied
  bool direct = false;  // the pass moved its data with direct I/O
  // The flush after a write pass (Evaluation::flush_after_writes): its
  // monotonic nanoseconds, -1 where none was made, a second flush right after
  // it (nothing left to write: what any flush costs there), and the
  // first failed flush's errno (0: done).
  std::int64_t flush_ns = -1;
  std::int64_t idle_flush_ns = -1;
  int flush_error = 0;
};

// How the passes of one block size move their data.
struct BlockIo {
  bool direct = false;
  std::size_t alignment = 0;  // with direct I/O: the alignment found
  files::DirectRefusal refused = files::DirectRefusal::none;  // without: why
};

// How the test file moves its data: each block size with direct I/O where the
// file system takes it at that size, through the page cache only where not.
struct TestFileIo {
  bool direct = false;        // every block size direct
  std::size_t alignment = 0;  // with direct I/O: the alignment found
  files::DirectRefusal refused = files::DirectRefusal::none;  // otherwise: why
  results::PerBlock<BlockIo> by_block{};
};

enum class TransferStatus {
  complete,
  no_memory,        // the transfer buffer could not be had
  no_name,          // every test file name is taken
  open_failed,      // the test file could not be created (open_error)
  transfer_failed,  // a transfer failed or fell short (failure)
};

// The transfer that stopped a test.
struct TransferFailure {
  std::size_t index = 0;  // 1..kMeasurements
  std::int32_t block = 0;
  Operation op = Operation::sequential_write;
  ssize_t got = 0;  // -1: failed with `error`; otherwise the bytes it moved
  int error = 0;
  off_t offset = 0;
};

// A pass timed transfer by transfer: every call's time (the failed one's
// too) and the pass's marks, nanoseconds on the monotonic clock.
struct PassTiming {
  results::LatencyHistogram histogram;
  std::int64_t start_ns = 0, stop_ns = 0;
};

// How a --latency test places its passes in server time: the monotonic and
// real-time clocks read together, and the station's real-time clock mapped
// to the server's by a probe of the shared directory, both before the first
// pass. No mapping when the probe failed (`error`, its errno).
struct LatencyClock {
  files::ClockReading anchor{};
  std::optional<results::ClockMapping> mapping;
  int error = 0;
};

// The file a --latency test's clock probe appends to and deletes at once.
inline constexpr const char* kClockProbeFile = "timed.clk";

struct TransferResult {
  TransferStatus status = TransferStatus::complete;
  std::int32_t file_size = 0;
  std::array<PassResult, kMeasurements> measurements{};
  std::size_t made = 0;  // measurements completed
  TestFileIo io{};
  std::string test_file{};  // its path
  int open_error = 0;
  TransferFailure failure{};
  ScreenAverages averages{};  // complete runs only
  // A --latency test: one per measurement made, and the clock they are
  // placed by.
  std::vector<PassTiming> latency{};
  std::optional<LatencyClock> clock{};
  // The wind-up: errno of the failed append to "timed.dat" and of the failed
  // create of "flag.fin"; 0 when done (or, for the report, not due).
  int report_error = 0;
  int finish_error = 0;
  // A run that a signal ended and the engine wound up itself (a station
  // through a URL, whose files no signal handler can reach): the signal, and
  // the errno of the append of the record it left (0: appended).
  int signal = 0;
  int signal_record_error = 0;
};

// After a pass's stop mark: its figures into the matrices and the next
// measurement of `r`, all from the timer's two marks. Both engines take a
// pass this way; nothing here runs between the marks.
PassResult& take_pass(Evaluation& ev, TransferResult& r, const results::Step& step,
                      std::int64_t transfers, std::int32_t file_size, bool direct);

// The record of a test that started measuring, made after the last stop
// mark and appended to "timed.jsonl" when the face says: append() gathers the
// load records that overlap the test into it first. Until then a copy is kept
// for a signal that ends the station (files/pending_line.hpp).
class RecordSink {
 public:
  RecordSink(const settings::Station& st, results::TestRecord record)
      : st_(st), record_(std::move(record)) {}
  // The loads gathered and the record appended by `append_with` (a station
  // that reaches the shared directory through a protocol's client library).
  using Appender = std::function<int(results::TestRecord&)>;
  RecordSink(const settings::Station& st, results::TestRecord record, Appender append_with)
      : st_(st), record_(std::move(record)), append_with_(std::move(append_with)) {}
  // Once; later calls return the first result. 0 or the errno of the failure.
  int append();
  bool appended() const { return done_ && error_ == 0; }
  int error() const { return error_; }
  const results::TestRecord& record() const { return record_; }

 private:
  const settings::Station& st_;
  results::TestRecord record_;
  Appender append_with_;
  bool done_ = false;
  int error_ = 0;
};

// The face of the engine.
class TransferPresenter {
 public:
  virtual ~TransferPresenter() = default;
  // The last call before a start mark.
  virtual void before_start(const Step& step) = 0;
  // The first call after a stop mark; the matrices hold the measurement.
  virtual void after_stop(const PassResult& m) = 0;
  // The run could not be made or stopped; the test file is gone.
  virtual void failed(const TransferResult& r) = 0;
  // Every measurement made, the test file gone; "timed.dat" is appended after.
  virtual void completed(const TransferResult& r) = 0;
  // Just before acknowledge, when the report or "flag.fin" failed
  // (report_error, finish_error); the default shows nothing.
  virtual void wind_up_failed(const TransferResult& r) { (void)r; }
  // The very last call of a run (an interactive face waits for a key).
  virtual void acknowledge() = 0;
  // In place of wind_up_failed and acknowledge for a test that started
  // measuring: the record is ready. The face appends it when its test ends
  // (before the key, after a hold), shows what failed and acknowledges. The
  // default appends, then calls the two.
  virtual void finish(RecordSink& sink, const TransferResult& r) {
    sink.append();
    if (r.report_error != 0 || r.finish_error != 0) wind_up_failed(r);
    acknowledge();
  }
};

// Where the passes change from buffered to direct I/O, the file's data is
// made durable (fsync) and its cached pages dropped before the start mark, so
// that no direct pass reads what the page cache held.
//
// Makes the test file (a "flag.fin" left from an earlier test deleted, then
// flag.srt created once the file exists), the plan's measurements into ev's
// matrices, deletes the file ("flag.srt" deleted, "flag.fin" created), appends
// the report of a complete run, hands the record of any run that started
// measuring to the presenter's finish and then deletes "flag.fin". Reads the settings as st holds
// them. While it runs, a signal or the break key (files/owned_markers.hpp) leaves the markers as
// this path would: during the measurements "flag.srt" deleted and "flag.fin" raised, from then on
// "flag.fin" deleted.
//
// With `trial` the test is one trial of a series whose caller holds the markers: "flag.srt"
// raised before the first trial and "flag.fin" raised after the last, with the duties a
// signal carries out. The engine then neither raises nor removes either flag; it marks the
// trial's start and end by setting "flag.srt"'s time to now (creating it if it went) and
// takes those mtimes as the record's window, and the record carries the series.
TransferResult run_transfers(settings::Station& st, Evaluation& ev, TransferPresenter& show,
                             const results::Series* trial = nullptr);

}  // namespace karvold::evaluation
