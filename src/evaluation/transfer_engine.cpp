// evaluation/transfer_engine.cpp - the test file, the plan's measurements and
// the wind-up. Between a start mark and a stop mark there are only the
// transfers (and, in a random pass, the generator step that forms the
// offset): every set-up and the presenter's before_start come before the
// start mark, every check, computation and presenter call after the stop mark.
#include "evaluation/transfer_engine.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <new>
#include <optional>
#include <vector>

#include "evaluation/evaluation_record.hpp"
#include "evaluation/latency_clock.hpp"
#include "evaluation/timed_dat_block.hpp"
#include "files/append.hpp"
#include "files/drive_root.hpp"
#include "files/held_file.hpp"
#include "files/host_facts.hpp"
#include "files/mount_facts.hpp"
#include "files/owned_markers.hpp"
#include "files/pending_line.hpp"
#include "measure/random.hpp"
#include "results/clock_mapping.hpp"
#include "results/facts.hpp"
#include "results/json_lines.hpp"
#include "results/verdicts.hpp"
#include "settings/coordination.hpp"

namespace karvold::evaluation {

namespace {

// The test file: its directory (held open for the signal handler's unlink)
// and the file itself.
struct TestFile {
  files::Fd root;
  files::HeldFile file;
};

// How one measurement ended: got is the last transfer's result; a value other
// than the block size means that transfer failed (-1, error in `error`) or
// moved fewer bytes.
struct Outcome {
  bool complete = true;
  ssize_t got = 0;
  int error = 0;
  off_t offset = 0;            // of the failed transfer
  std::int32_t transfers = 0;  // made in full
};

// The end of a pass: the last transfer's result, where the pass stood, how
// many transfers were made in full, errno right after the stop mark.
struct Pass {
  ssize_t got = 0;
  std::int32_t offset = 0;
  std::int32_t transfers = 0;
  int error = 0;
};

// A sequential pass: `transfer()` repeated from offset 0 to the file's end.
// A plain loop over one system call, its result tested with one compare.
template <class Transfer>
[[gnu::always_inline]] inline Pass sequential_pass(TransferPresenter& show, const Step& step,
                                                   measure::IntervalTimer& timer, int fd,
                                                   std::int32_t size, Transfer transfer) {
  const std::int32_t block = step.block;
  const auto sb = static_cast<ssize_t>(block);
  ssize_t got = sb;
  std::int32_t p = 0;
  ::lseek(fd, 0, SEEK_SET);
  show.before_start(step);
  timer.mark_start();
  for (; p < size; p += block) {
    got = transfer();
    if (got != sb) break;
  }
  timer.mark_stop();
  const int error = errno;
  return Pass{got, p, p / block, error};
}

// A random pass: size / block transfers at offsets from the generator, which
// starts anew from kRandomSeed in every pass.
template <class Transfer>
[[gnu::always_inline]] inline Pass random_pass(TransferPresenter& show, const Step& step,
                                               measure::IntervalTimer& timer, std::int32_t size,
                                               Transfer transfer) {
  const std::int32_t block = step.block;
  const auto sb = static_cast<ssize_t>(block);
  ssize_t got = sb;
  std::int32_t p = 0;
  std::int32_t i = 0;
  measure::Random rng;
  rng.seed_random(kRandomSeed);
  const std::int32_t n = size / block;
  const std::int32_t span = size - block;
  show.before_start(step);
  timer.mark_start();
  for (; i < n; ++i) {
    p = random_offset(block, span, rng.next_random());
    got = transfer(p);
    if (got != sb) break;
  }
  timer.mark_stop();
  const int error = errno;
  return Pass{got, p, i, error};
}

// The timed passes of a --latency test: the same passes with the clock read
// once before the first transfer and once after each, each transfer's time
// the difference of two readings in a row (the end of one transfer is the
// start of the next), stored in the clock's unit. Loops of their own, so the
// plain ones above stay as they are.
template <class Clock>
struct Timing {
  Clock clock;
  TransferTimes& times;
  std::size_t recorded = 0;  // the transfers timed (a failed one too)
  // The clock's first reading (just after the start mark) and one just after
  // the stop mark: a tick clock's ticks over the marks' interval.
  std::int64_t first = 0, after_stop = 0;
};

template <class Clock, class Transfer>
[[gnu::always_inline]] inline Pass timed_sequential_pass(TransferPresenter& show, const Step& step,
                                                         measure::IntervalTimer& timer, int fd,
                                                         std::int32_t size, Timing<Clock>& timing,
                                                         Transfer transfer) {
  const std::int32_t block = step.block;
  const auto sb = static_cast<ssize_t>(block);
  const Clock clock = timing.clock;
  TransferTimes& times = timing.times;
  std::uint32_t* at = times.begin();
  ssize_t got = sb;
  std::int32_t p = 0;
  ::lseek(fd, 0, SEEK_SET);
  show.before_start(step);
  timer.mark_start();
  std::int64_t before = clock.read();
  timing.first = before;
  for (; p < size; p += block) {
    got = transfer();
    const std::int64_t after = clock.read();
    times.put(at++, before, after);
    before = after;
    if (got != sb) break;
  }
  timer.mark_stop();
  const int error = errno;
  if constexpr (Clock::kTicks) timing.after_stop = clock.read();
  timing.recorded = static_cast<std::size_t>(at - times.begin());
  return Pass{got, p, p / block, error};
}

template <class Clock, class Transfer>
[[gnu::always_inline]] inline Pass timed_random_pass(TransferPresenter& show, const Step& step,
                                                     measure::IntervalTimer& timer,
                                                     std::int32_t size, Timing<Clock>& timing,
                                                     Transfer transfer) {
  const std::int32_t block = step.block;
  const auto sb = static_cast<ssize_t>(block);
  const Clock clock = timing.clock;
  TransferTimes& times = timing.times;
  std::uint32_t* at = times.begin();
  ssize_t got = sb;
  std::int32_t p = 0;
  std::int32_t i = 0;
  measure::Random rng;
  rng.seed_random(kRandomSeed);
  const std::int32_t n = size / block;
  const std::int32_t span = size - block;
  show.before_start(step);
  timer.mark_start();
  std::int64_t before = clock.read();
  timing.first = before;
  for (; i < n; ++i) {
    p = random_offset(block, span, rng.next_random());
    got = transfer(p);
    const std::int64_t after = clock.read();
    times.put(at++, before, after);
    before = after;
    if (got != sb) break;
  }
  timer.mark_stop();
  const int error = errno;
  if constexpr (Clock::kTicks) timing.after_stop = clock.read();
  timing.recorded = static_cast<std::size_t>(at - times.begin());
  return Pass{got, p, i, error};
}

Outcome outcome_of(const Pass& pass, const Step& step) {
  if (pass.got == static_cast<ssize_t>(step.block))
    return Outcome{true, pass.got, 0, 0, pass.transfers};
  return Outcome{false, pass.got, pass.error, pass.offset, pass.transfers};
}

// One measurement.
Outcome measure(TransferPresenter& show, const Step& step, measure::IntervalTimer& timer, int fd,
                void* buf, std::int32_t size) {
  const auto ub = static_cast<std::size_t>(step.block);
  Pass pass;
  switch (step.op) {
    case Operation::sequential_write:
      pass = sequential_pass(show, step, timer, fd, size, [=] { return ::write(fd, buf, ub); });
      break;
    case Operation::sequential_read:
      pass = sequential_pass(show, step, timer, fd, size, [=] { return ::read(fd, buf, ub); });
      break;
    case Operation::random_read:
      pass = random_pass(show, step, timer, size,
                         [=](std::int32_t p) { return ::pread(fd, buf, ub, p); });
      break;
    case Operation::random_write:
      pass = random_pass(show, step, timer, size,
                         [=](std::int32_t p) { return ::pwrite(fd, buf, ub, p); });
      break;
  }
  return outcome_of(pass, step);
}

// One measurement timed transfer by transfer.
template <class Clock>
Outcome measure_timed(TransferPresenter& show, const Step& step, measure::IntervalTimer& timer,
                      int fd, void* buf, std::int32_t size, Timing<Clock>& timing) {
  const auto ub = static_cast<std::size_t>(step.block);
  Pass pass;
  switch (step.op) {
    case Operation::sequential_write:
      pass = timed_sequential_pass(show, step, timer, fd, size, timing,
                                   [=] { return ::write(fd, buf, ub); });
      break;
    case Operation::sequential_read:
      pass = timed_sequential_pass(show, step, timer, fd, size, timing,
                                   [=] { return ::read(fd, buf, ub); });
      break;
    case Operation::random_read:
      pass = timed_random_pass(show, step, timer, size, timing,
                               [=](std::int32_t p) { return ::pread(fd, buf, ub, p); });
      break;
    case Operation::random_write:
      pass = timed_random_pass(show, step, timer, size, timing,
                               [=](std::int32_t p) { return ::pwrite(fd, buf, ub, p); });
      break;
  }
  return outcome_of(pass, step);
}

// One timed measurement into `timing`'s histogram, through the clock the
// evaluation names, else the time-stamp counter where it is the clock source
// (its ticks turned into nanoseconds by the pass's own marks), else
// clock_gettime. The times go into the histogram after the stop mark.
template <class Clock>
Outcome measure_latency_by(Clock clock, TransferPresenter& show, const Step& step,
                           const Evaluation& ev, int fd, void* buf, std::int32_t size,
                           PassTiming& timing) {
  TransferTimes times(static_cast<std::size_t>(size / step.block));
  Timing<Clock> t{clock, times};
  const Outcome out = measure_timed(show, step, ev.timer, fd, buf, size, t);
  double ns_per_unit = 1.0;
  if constexpr (Clock::kTicks) {
    const std::int64_t ticks = t.after_stop - t.first;
    ns_per_unit =
        ticks > 0 ? static_cast<double>(ev.timer.elapsed_ns()) / static_cast<double>(ticks) : 0.0;
  }
  times.into(t.recorded, ns_per_unit, timing.histogram);
  return out;
}

Outcome measure_latency(TransferPresenter& show, const Step& step, const Evaluation& ev, int fd,
                        void* buf, std::int32_t size, PassTiming& timing) {
  // The monotonic clock named as the clock is read inline, as where the
  // clock source is not the counter.
  const bool monotonic = ev.latency_clock == &files::monotonic_ns ||
                         (ev.latency_clock == nullptr && !tsc_is_clock_source());
  if (monotonic) return measure_latency_by(MonotonicClock{}, show, step, ev, fd, buf, size, timing);
  if (ev.latency_clock != nullptr)
    return measure_latency_by(NanosecondClock{ev.latency_clock}, show, step, ev, fd, buf, size,
                              timing);
  return measure_latency_by(TickClock{}, show, step, ev, fd, buf, size, timing);
}

// The clock a --latency test places its passes by, taken before the first
// pass: the monotonic and real-time clocks read together, and a probe of
// the shared directory (a line appended to kClockProbeFile, its mtime read
// back, the file deleted) for the mapping to the server's clock, as a load
// station takes its own.
LatencyClock take_latency_clock(const settings::Station& st) {
  LatencyClock c;
  c.anchor = files::read_clocks();
  const results::ProgramInfo program = results::this_program();
  const auto p = results::probe_server_clock(
      st.dir, kClockProbeFile,
      results::clock_probe_line(program, files::host_facts().host,
                                std::atoi(st.station_number.data()), c.anchor.realtime_ns),
      results::system_real_clock);
  // Deleted once this probe has written it (never a link or FIFO it refused).
  if (p.error == 0 || p.sample.local_after != 0) ::unlinkat(st.dir.fd(), kClockProbeFile, 0);
  c.error = p.error;
  if (p.error != 0) return c;
  const results::UtcNs stamps[] = {p.sample.server_mtime};
  const auto m = files::mount_facts(files::directory_path(st.dir.fd()));
  c.mapping = results::map_clock(p.sample, results::detect_resolution(stamps, m ? m->type : ""));
  return c;
}

// A direct transfer that the kernel cut short fails as misaligned: one
// ordinary retry, after the measurement and on a file about to be deleted,
// gives the real reason.
void explain_direct_failure(int fd, void* buf, std::int32_t block, Operation op, Outcome& o) {
  if (o.got >= 0 || o.error != EINVAL) return;
  const auto n = static_cast<std::size_t>(block);
  const files::RetryResult r =
      files::retry_without_direct(fd, buf, n, o.offset, results::info(op).writes);
  if (!r.tried) return;
  if (r.got < 0)
    o.error = r.error;
  else if (r.got < static_cast<ssize_t>(n))
    o.got = r.got;
}

files::Fd open_root(const settings::Station& st, const Evaluation& ev) {
  if (ev.test_root.empty()) return files::open_drive_root(st.dir);
  return files::open_directory(ev.test_root.c_str());
}

// Where the shared directory is itself the root (stations started in the
// mount point), a test file named 2 would be the very file that station 2
// opens as its private load file, without exclusion, and writes and deletes
// during the test. Station numbers stop at 1000, so there the names start
// above them.
int first_test_number(const settings::Station& st, const Evaluation& ev, int root_fd) {
  return files::is_shared_dir(root_fd, st.dir)
             ? std::max(ev.next_test_number, kFirstTestNumberInSharedDir)
             : ev.next_test_number;
}

// The first free decimal name from next_test_number upwards, created
// exclusively: a name taken meanwhile moves on to the next number. A client
// may report the taken name with another errno (sshfs: EPERM); a name that
// exists after the failed create was taken all the same.
TransferStatus make_test_file(const settings::Station& st, Evaluation& ev, TestFile& t,
                              int& error) {
  t.root = open_root(st, ev);
  if (!t.root.ok()) {
    error = errno;
    return TransferStatus::open_failed;
  }
  char name[16];
  for (int n = first_test_number(st, ev, t.root.get()); n <= kLastTestNumber; ++n) {
    std::snprintf(name, sizeof name, "%d", n);
    if (t.file.open(t.root.get(), name, results::kTransferSizes, O_EXCL)) {
      ev.next_test_number = n + 1;
      return TransferStatus::complete;
    }
    const int failed = errno;
    if (failed != EEXIST && !files::exists(files::SharedDir(t.root.get()), name)) {
      error = failed;
      return TransferStatus::open_failed;
    }
  }
  return TransferStatus::no_name;
}

// The markers a running test holds: a signal removes "flag.srt" and raises
// "flag.fin" (after the test file is deleted), as the test's own end would.
struct RunMarkers {
  int start = -1, finish = -1;
  void own_run(const files::SharedDir& dir) {
    start = files::own_marker(dir.fd(), settings::kStartFlag, files::MarkerDuty::remove);
    finish = files::own_marker(dir.fd(), settings::kFinishFlag, files::MarkerDuty::raise);
  }
  // From the run to the final key: "flag.fin" is then the key's to remove.
  void own_final_key(const files::SharedDir& dir) {
    // The new duty goes in before the old ones go, so no moment holds none.
    const int removal =
        files::own_marker(dir.fd(), settings::kFinishFlag, files::MarkerDuty::remove);
    drop();
    finish = removal;
  }
  void drop() {
    files::disown_marker(start);
    files::disown_marker(finish);
    start = finish = -1;
  }
};

// A trial's start or end in a series: "flag.srt", which the series holds
// raised, set to now (the client asks for the server's time where its
// protocol has that request: NFS), or raised again if it went meanwhile.
void mark_trial(const settings::Station& st) {
  const struct timespec now[2] = {{0, UTIME_NOW}, {0, UTIME_NOW}};
  if (::utimensat(st.dir.fd(), settings::kStartFlag, now, AT_SYMLINK_NOFOLLOW) != 0)
    settings::flag_op(st.dir, settings::kCreateStartFlag);
}

// The run's end: "flag.srt" deleted, the test file deleted, "flag.fin"
// raised. Returns the errno of a failed raise (0 when raised). A trial of a
// series deletes only the test file and marks its end.
int end_run(const settings::Station& st, TestFile& t, files::TransferBuffer& buffer,
            RunMarkers& markers, bool trial) {
  if (trial) {
    t.file.close_and_delete();
    buffer.reset();
    mark_trial(st);
    return 0;
  }
  settings::flag_op(st.dir, settings::kDeleteStartFlag);
  t.file.close_and_delete();
  buffer.reset();
  const int finish_error = settings::flag_op_checked(st.dir, settings::kCreateFinishFlag);
  markers.own_final_key(st.dir);
  return finish_error;
}

// The presenter's last calls with the record, then "flag.fin" deleted after
// the key.
void acknowledge(const settings::Station& st, TransferPresenter& show, const TransferResult& r,
                 RunMarkers& markers, RecordSink& sink, bool trial) {
  show.finish(sink, r);
  files::release_pending_line();
  if (!trial) settings::flag_op(st.dir, settings::kDeleteFinishFlag);
  markers.drop();
}

std::string test_file_path(const Evaluation& ev, const TestFile& t) {
  const std::string dir = ev.test_root.empty() ? files::directory_path(t.root.get()) : ev.test_root;
  return (!dir.empty() && dir.back() == '/' ? dir : dir + "/") + t.file.name();
}

// The server's time of a flag this station just created: its mtime.
std::optional<results::UtcNs> flag_time(const settings::Station& st, const char* name) {
  struct stat sb {};
  if (::fstatat(st.dir.fd(), name, &sb, AT_SYMLINK_NOFOLLOW) != 0) return std::nullopt;
  return static_cast<results::UtcNs>(sb.st_mtim.tv_sec) * 1'000'000'000 + sb.st_mtim.tv_nsec;
}

// The flags' resolution from their mtimes and the shared directory's type.
void set_flag_resolution(const settings::Station& st, results::Flags& flags) {
  std::vector<results::UtcNs> times;
  if (flags.srt_server_utc) times.push_back(*flags.srt_server_utc);
  if (flags.fin_server_utc) times.push_back(*flags.fin_server_utc);
  const auto m = files::mount_facts(files::directory_path(st.dir.fd()));
  flags.resolution_s = results::detect_resolution(times, m ? m->type : "");
}

std::string local_date_line(results::UtcNs utc) {
  const auto t = static_cast<std::time_t>(utc / 1'000'000'000);
  std::tm local{};
  localtime_r(&t, &local);
  std::string line = results::date_text(local);
  line.pop_back();
  return line;
}

// The record a signal would leave, held for the handler before each pass.
void hold_signal_record(const settings::Station& st, const TransferResult& r,
                        const RecordFacts& facts, const Step& step) {
  files::hold_pending_line(st.dir.fd(), results::kTestRecordFile,
                           results::to_line(signal_record(st, r, facts, step)));
}

// The record a signal would leave once the twelve passes are made, held for
// the handler until the record is appended the ordinary way.
void hold_wind_up_record(const settings::Station& st, const TransferResult& r,
                         const RecordFacts& facts, bool block_due) {
  files::hold_pending_line(st.dir.fd(), results::kTestRecordFile,
                           results::to_line(wind_up_signal_record(st, r, facts, block_due)));
}

// The wind-up's facts for the record: "flag.fin" raised (or not) just now;
// for a trial, "flag.srt" marked at its end.
void note_finish_flag(const settings::Station& st, const TransferResult& r, RecordFacts& facts) {
  if (facts.series)
    facts.flags.fin_server_utc = flag_time(st, settings::kStartFlag);
  else if (r.finish_error == 0)
    facts.flags.fin_server_utc = flag_time(st, settings::kFinishFlag);
  set_flag_resolution(st, facts.flags);
}

// A run that could not start measuring: no file of ours is left, no
// marker was raised.
TransferResult not_started(TransferPresenter& show, const TransferResult& r) {
  show.failed(r);
  show.acknowledge();
  return r;
}

// Each block size's own choice; where the file opened with direct I/O for
// every size, that choice holds for each.
results::PerBlock<BlockIo> modes_by_block(const files::ServerFile& f) {
  results::PerBlock<BlockIo> out{};
  if (f.direct) {
    out.fill(BlockIo{true, f.alignment, files::DirectRefusal::none});
    return out;
  }
  const auto each = files::direct_by_size(f.fd.get(), results::kTransferSizes);
  for (std::size_t b = 0; b < results::kBlockCount; ++b)
    out[b] = BlockIo{each[b].direct, each[b].alignment, each[b].refused};
  return out;
}

// Before the first pass of a block size, outside the marks: the file's mode
// set to the block's. Into direct I/O, what the page cache holds of the file
// is written out and dropped first. A switch the system refuses leaves the
// block buffered.
void enter_block_mode(int fd, BlockIo& io, bool& direct_now) {
  if (io.direct == direct_now) return;
  if (io.direct) {
    ::fsync(fd);
    ::posix_fadvise(fd, 0, 0, POSIX_FADV_DONTNEED);
  }
  if (files::set_direct_io(fd, io.direct)) {
    direct_now = io.direct;
  } else {
    io = BlockIo{false, 0, files::DirectRefusal::flag_refused};
  }
}

// The flush after a write pass, outside the marks: how long the data not yet
// on the server took to get there, and a second flush with nothing left to
// write, the cost of any flush on this file system.
void flush_after_write(int fd, PassResult& m) {
  std::int64_t t0 = files::monotonic_ns();
  int rc = ::fsync(fd);
  m.flush_error = rc == 0 ? 0 : errno;
  m.flush_ns = files::monotonic_ns() - t0;
  t0 = files::monotonic_ns();
  rc = ::fsync(fd);
  if (rc != 0 && m.flush_error == 0) m.flush_error = errno;
  m.idle_flush_ns = files::monotonic_ns() - t0;
}

// What a run that started measuring holds until its wind-up.
struct Run {
  const settings::Station& st;
  const Evaluation& ev;
  TransferPresenter& show;
  TestFile& file;
  files::TransferBuffer& buffer;
  RunMarkers markers;
  RecordFacts facts;
};

}  // namespace

results::TestRecord signal_record(const settings::Station& st, TransferResult r,
                                  const RecordFacts& facts, const Step& step) {
  r.status = TransferStatus::transfer_failed;
  r.failure = TransferFailure{step.index, step.block, step.op, 0, 0, 0};
  RecordFacts f = facts;
  f.timed_dat.written = false;
  f.timed_dat.error = kNoBlockReason;
  results::TestRecord rec = build_test_record(st, r, f);
  rec.outcome.failure->reason = kSignalReason;
  rec.verdicts = results::judge_test(rec);
  return rec;
}

results::TestRecord wind_up_signal_record(const settings::Station& st, const TransferResult& r,
                                          const RecordFacts& facts, bool block_due) {
  RecordFacts f = facts;
  if (block_due) {
    f.timed_dat.written = false;
    f.timed_dat.error = kSignalBeforeBlock;
  }
  results::TestRecord rec = build_test_record(st, r, f);
  rec.outcome.note = kWindUpCutShort;
  rec.verdicts = results::judge_test(rec);
  return rec;
}

int test_file_mb(const settings::SettingsRecord& record) {
  return std::clamp<int>(record.number(settings::timed_file_size), 0, kLargestTestMb);
}

bool size_out_of_range(const settings::SettingsRecord& record) {
  const int n = record.number(settings::timed_file_size);
  return n < 0 || n > kLargestTestMb;
}

std::int32_t test_file_size(const settings::SettingsRecord& record) {
  return static_cast<std::int32_t>(results::test_file_bytes(test_file_mb(record)));
}

int RecordSink::append() {
  if (done_) return error_;
  done_ = true;
  if (append_with_) {
    error_ = append_with_(record_);
    return error_;
  }
  // The load records are the other stations' files: however they are, the
  // test's own record is written (without loads when they cannot be held).
  try {
    gather_loads(st_, record_);
  } catch (const std::bad_alloc&) {
    record_.loads.clear();
    record_.loads.shrink_to_fit();
  }
  error_ = append_test_record(st_, record_);
  // Written or not, a signal now must not add a second line.
  files::release_pending_line();
  return error_;
}

PassResult& take_pass(Evaluation& ev, TransferResult& r, const results::Step& step,
                      std::int64_t transfers, std::int32_t file_size, bool direct) {
  const std::size_t b = step.block_index, o = results::operation_index(step.op);
  const float e = ev.timer.elapsed_ms();
  ev.time_matrix[b][o] = e;
  const float rate = transfer_rate(file_size, e);
  ev.rate_matrix[b][o] = rate;
  PassResult& m = r.measurements[r.made++];
  m = PassResult{step.index, b,
                 step.block, step.op,
                 transfers,  transfers * step.block,
                 e,          ev.timer.elapsed_ns(),
                 e * 0.001f, rate,
                 direct};
  return m;
}

float transfer_rate(std::int32_t file_size, float elapsed) {
  const float d = elapsed == 0.0f ? 1.0f : elapsed;
  return static_cast<float>(static_cast<std::int32_t>(file_size * 8)) / d;
}

ScreenAverages screen_averages(const Matrix& t, std::int32_t file_size) {
  using results::kOperationCount;
  // Each operation's times over the block sizes, from 1.0 (no division by 0).
  std::array<float, kOperationCount> s{};
  for (std::size_t op = 0; op < kOperationCount; ++op) {
    s[op] = 1.0f;
    for (std::size_t b = 0; b < results::kBlockCount; ++b) s[op] += t[b][op];
  }
  float write_sum = 0.0f, read_sum = 0.0f;
  for (std::size_t op = 0; op < kOperationCount; ++op)
    (results::kOperations[op].writes ? write_sum : read_sum) += s[op];
  // The total adds the sums in this order; single-precision sums depend
  // on their order, and the figures shown have always come from this one.
  constexpr std::array<Operation, 4> kTotalOrder{Operation::sequential_read,
                                                 Operation::random_write, Operation::random_read,
                                                 Operation::sequential_write};
  static_assert(kTotalOrder.size() == kOperationCount);
  float all_sum = s[results::operation_index(kTotalOrder[0])];
  for (std::size_t k = 1; k < kTotalOrder.size(); ++k)
    all_sum += s[results::operation_index(kTotalOrder[k])];
  // Bits moved: the file's bytes x 8 once per pass; in 64 bits, since the
  // products leave the 32-bit range from 22 MB on. Bits per millisecond x
  // 0.001 is megabits per second.
  const auto bits = [file_size](std::size_t passes) {
    return static_cast<float>(static_cast<std::int64_t>(file_size) *
                              static_cast<std::int64_t>(8 * passes));
  };
  ScreenAverages a;
  a.write = bits(results::kWritePasses) / write_sum * 0.001f;
  a.read = bits(results::kReadPasses) / read_sum * 0.001f;
  a.total = bits(kMeasurements) / all_sum * 0.001f;
  return a;
}

namespace {

// The wind-up of a run that started measuring, complete or stopped by a
// failed transfer: the markers and the test file as end_run leaves them, the
// face told, the block of a complete run appended, the record handed to the
// face's finish and "flag.fin" deleted after its key.
TransferResult wind_up(Run& run, TransferResult& r) {
  const settings::Station& st = run.st;
  RecordFacts& facts = run.facts;
  const bool complete = r.status == TransferStatus::complete;
  // From the last pass on, a signal leaves the complete record, not the
  // record of a test stopped at its last pass.
  if (complete) {
    r.averages = screen_averages(run.ev.time_matrix, r.file_size);
    hold_wind_up_record(st, r, facts, true);
  }
  const bool trial = facts.series.has_value();
  r.finish_error = end_run(st, run.file, run.buffer, run.markers, trial);
  note_finish_flag(st, r, facts);
  if (complete) {
    run.show.completed(r);
    const TimedDatWrite w = append_timed_dat(st, run.ev);
    r.report_error = w.error;
    facts.start_local = w.date_line;
    facts.timed_dat.offset = w.offset;
    facts.timed_dat.date_line = w.date_line;
    facts.timed_dat.written = w.written;
    if (!w.written) facts.timed_dat.error = files::append_error_text(w.error);
    hold_wind_up_record(st, r, facts, false);
  } else {
    run.show.failed(r);
    facts.timed_dat.error = kNoBlockReason;
  }
  RecordSink sink(st, build_test_record(st, r, facts));
  acknowledge(st, run.show, r, run.markers, sink, trial);
  return r;
}

}  // namespace

TransferResult run_transfers(settings::Station& st, Evaluation& ev, TransferPresenter& show,
                             const results::Series* trial) {
  TransferResult r;
  const std::int32_t size = test_file_size(st.settings);
  r.file_size = size;

  files::TransferBuffer buffer(ev.alloc_buffer(kTransferBufferSize));
  if (!buffer) {
    r.status = TransferStatus::no_memory;
    return not_started(show, r);
  }

  TestFile t;
  r.status = make_test_file(st, ev, t, r.open_error);
  if (r.status != TransferStatus::complete) {
    // The create was exclusive, so no file of ours is left to delete.
    buffer.reset();
    return not_started(show, r);
  }
  const files::ServerFile& f = t.file.file();
  r.io = TestFileIo{f.direct, f.alignment, f.refused, modes_by_block(f)};
  r.test_file = test_file_path(ev, t);
  ev.last_test_file = t.file.name();
  ev.last_direct = f.direct;
  bool direct_now = f.direct;

  // Only one timing station runs at a time: a "flag.fin" present now is left
  // from an earlier test and would stop the loads started for this one.
  if (trial == nullptr) settings::flag_op(st.dir, settings::kDeleteFinishFlag);
  Run run{st, ev, show, t, buffer, {}, {}};
  if (trial != nullptr) run.facts.series = *trial;
  // The latest check of this mount says where writes held back are held:
  // the probe a face gives takes its place.
  const MountCheck checked = cited_check(st, r.test_file);
  run.facts.check = checked.citation;
  run.facts.write_behind_probe =
      ev.write_behind_probe ? ev.write_behind_probe : checked.write_behind;
  run.facts.start_utc = results::system_real_clock();
  run.facts.start_local = local_date_line(run.facts.start_utc);
  run.facts.link_mbit = ev.link_mbit;
  run.facts.expected_loads = ev.expected_loads;
  if (ev.record_flush_setting) run.facts.flush_after_writes = ev.flush_after_writes;
  if (trial != nullptr) {
    mark_trial(st);
  } else {
    settings::flag_op(st.dir, settings::kCreateStartFlag);
    run.markers.own_run(st.dir);
  }
  run.facts.flags.srt_server_utc = flag_time(st, settings::kStartFlag);
  set_flag_resolution(st, run.facts.flags);

  if (ev.latency) {
    r.clock = take_latency_clock(st);
    r.latency.reserve(kMeasurements);
  }

  for (const Step& step : results::kRunOrder) {
    BlockIo& mode = r.io.by_block[step.block_index];
    enter_block_mode(t.file.fd(), mode, direct_now);
    hold_signal_record(st, r, run.facts, step);
    Outcome out;
    if (ev.latency) {
      PassTiming& timing = r.latency.emplace_back();
      out = measure_latency(show, step, ev, t.file.fd(), buffer.get(), size, timing);
      timing.start_ns = files::nanoseconds_between(timespec{}, ev.timer.start_raw);
      timing.stop_ns = files::nanoseconds_between(timespec{}, ev.timer.stop_raw);
    } else {
      out = measure(show, step, ev.timer, t.file.fd(), buffer.get(), size);
    }
    if (!out.complete) {
      explain_direct_failure(t.file.fd(), buffer.get(), step.block, step.op, out);
      r.status = TransferStatus::transfer_failed;
      r.failure = TransferFailure{step.index, step.block, step.op, out.got, out.error, out.offset};
      return wind_up(run, r);
    }
    PassResult& m = take_pass(ev, r, step, out.transfers, size, mode.direct);
    if (ev.flush_after_writes && results::info(step.op).writes) flush_after_write(t.file.fd(), m);
    show.after_stop(m);
  }
  return wind_up(run, r);
}

}  // namespace karvold::evaluation
