// load/run_protocol.hpp - the engine of every timed load run: wait for
// "flag.srt", open the private file, repeat one operation until "flag.fin" or
// the face's stop source (ESC, a signal), hand the counts and the time to a
// presenter, finish. A load station only tests the two flags, never makes
// them. Nothing here draws or reads the console: the presenter
// (load_screens.hpp for the interactive station) is called only before the
// start mark and after the stop mark, never inside the loop.
//
//   LoadScreen screen(st);                      // or another presenter
//   LoadRecorder recorder(st);                  // the station's "loadN.jsonl"
//   LoadRun run;
//   TimedFace face{st, timer, StopSource::keys(st.con), screen, recorder, run};
//   NetworkLoad load{reads_per_write};          // the load's operation
//   run_timed_load(face, kLoadKinds[kNetworkKind], load);
#pragma once
#include <array>
#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <memory>
#include <optional>
#include <span>
#include <string_view>
#include <type_traits>

#include "files/clock.hpp"
#include "files/dos_files.hpp"
#include "files/held_file.hpp"
#include "files/share_files.hpp"
#include "load/end_watch.hpp"
#include "load/latency_log.hpp"
#include "load/load_record.hpp"
#include "load/load_run.hpp"
#include "load/load_table.hpp"
#include "load/stop_source.hpp"
#include "measure/interval_timer.hpp"
#include "settings/coordination.hpp"
#include "settings/station.hpp"

namespace karvold::load {

enum class StartOutcome { go_on, abandon };

// Polls, without pause, the stop source (at the keyboard: ESC abandons, other
// keys are dropped) and then "flag.srt"; a load_wait_flag beginning with 'N'
// goes on after the first pass. Both clocks are read once the loop has
// decided, outside it.
StartOutcome poll_start(const settings::Station& st, StopSource stop, FlagSeen& start);

// The same on any backend; `waits` false: a load_wait_flag beginning with 'N'.
template <files::ShareFiles B>
StartOutcome poll_start_on(B& share, bool waits, StopSource stop, FlagSeen& start) {
  for (;;) {
    if (stop.stop_asked()) {
      start.at = files::read_clocks();
      return StartOutcome::abandon;
    }
    if (share.exists(settings::kStartFlag)) {
      start.at = files::read_clocks();
      start.seen = true;
      return StartOutcome::go_on;
    }
    if (!waits) {
      start.at = files::read_clocks();
      return StartOutcome::go_on;
    }
  }
}

// esc: the stop source asked (ESC, or a signal at the batch face);
// test_record, start_flag_gone: the batch face's EndWatch.
enum class LoopEnd { finish_flag, esc, test_record, start_flag_gone };

// No watch: the loop ends on "flag.fin" and the stop source alone.
struct NoWatch {};

// How run_load_loop stopped, read after the stop mark.
struct LoopStop {
  LoopEnd end = LoopEnd::finish_flag;
  FlagSeen finish{};
};

// Repeats `operation` from mark_start to mark_stop and returns how many were
// done. Before each one the stop source may end the run (at the keyboard: a
// waiting ESC; other keys are dropped); after the 1st, (interval+1)th, ... one
// "flag.fin" is looked up, and where a watch (EndWatch) is given, it is asked
// there too. The face brings its screen up to date before this is called, so
// nothing renders inside the run. `poll_interval` must not be 0.
// The operation is inlined: the loop holds nothing but the stop test, the
// operation, the count and the occasional look-up (the stop branch notes its
// reason only on the way out). Without a watch (NoWatch) the loop is the
// plain one: the watch's test is not compiled in.
template <files::ShareFiles B, class Operation, class Watch = NoWatch>
std::uint32_t run_load_loop_on(B& share, StopSource stop, measure::IntervalTimer& timer,
                               Operation&& operation, std::uint32_t poll_interval,
                               LoopStop& loop_stop, Watch&& watch = {}) {
  constexpr bool kWatching = !std::is_same_v<std::remove_cvref_t<Watch>, NoWatch>;
  std::uint32_t operation_count = 0;
  LoopEnd end = LoopEnd::finish_flag;
  timer.mark_start();
  for (;;) {
    if (stop.stop_asked()) {
      end = LoopEnd::esc;
      break;
    }
    operation();
    const std::uint32_t kept = operation_count++;
    if constexpr (kWatching) {
      if (kept % poll_interval == 0) {
        if (share.exists(settings::kFinishFlag)) break;
        if (const std::optional<RunEnd> e = watch.ended()) {
          end = *e == RunEnd::test_record ? LoopEnd::test_record : LoopEnd::start_flag_gone;
          break;
        }
      }
    } else {
      if (kept % poll_interval == 0 && share.exists(settings::kFinishFlag)) break;
    }
  }
  timer.mark_stop();
  loop_stop.finish.at = files::read_clocks();
  loop_stop.end = end;
  loop_stop.finish.seen = end == LoopEnd::finish_flag;
  return operation_count;
}

// The loop on this machine's file system (the station's directory).
template <class Operation, class Watch = NoWatch>
std::uint32_t run_load_loop(const files::SharedDir& dir, StopSource stop,
                            measure::IntervalTimer& timer, Operation&& operation,
                            std::uint32_t poll_interval, LoopStop& loop_stop, Watch&& watch = {}) {
  files::PosixShare share(dir);
  return run_load_loop_on(share, stop, timer, static_cast<Operation&&>(operation), poll_interval,
                          loop_stop, static_cast<Watch&&>(watch));
}

template <class Operation>
std::uint32_t run_load_loop(const files::SharedDir& dir, StopSource stop,
                            measure::IntervalTimer& timer, Operation&& operation,
                            std::uint32_t poll_interval) {
  LoopStop loop_stop;
  return run_load_loop(dir, stop, timer, static_cast<Operation&&>(operation), poll_interval,
                       loop_stop);
}

// How a run ended, from how its loop stopped.
constexpr RunEnd run_end_of(LoopEnd end) {
  switch (end) {
    case LoopEnd::finish_flag:
      return RunEnd::finish_flag;
    case LoopEnd::esc:
      return RunEnd::esc;
    case LoopEnd::test_record:
      return RunEnd::test_record;
    case LoopEnd::start_flag_gone:
      return RunEnd::start_flag_gone;
  }
  return RunEnd::esc;
}

// The station's private load file: named by its station number in the shared
// directory, binary, read and write, created when absent, never truncated and
// never opened through a symbolic link. While open it is held for removal on a
// signal. close_and_delete() removes only a file this run opened: a name that
// could not be opened (a planted link, another user's file) is left alone.
class PrivateLoadFile {
 public:
  PrivateLoadFile() = default;  // none: fd() is -1
  PrivateLoadFile(const settings::Station& st, std::span<const std::size_t> sizes) {
    open(st, sizes);
  }
  PrivateLoadFile(const settings::Station& st, std::initializer_list<std::size_t> sizes)
      : PrivateLoadFile(st, std::span<const std::size_t>(sizes.begin(), sizes.size())) {}

  void open(const settings::Station& st, std::span<const std::size_t> sizes);
  bool ok() const { return file_.ok(); }
  int fd() const { return file_.fd(); }  // -1 when the open failed
  bool direct() const { return file_.file().direct; }
  void close_and_delete() { file_.close_and_delete(); }

 private:
  files::HeldFile file_;
};

// A run's files on this machine's file system: the station's directory and
// its private load file, whose handle the loads' operations take (a file
// descriptor). run_timed_load_in takes any type of this shape:
//   share()                          the backend of the loop's flag look-ups
//   access()                         the same for the end watch
//   int open_private(st, sizes)      0, or the errno of the open
//   handle()                         what load.prepare and load.operation take,
//                                    by value (a descriptor, a pointer to a File)
//   close_and_delete_private()
class PosixRunFiles {
 public:
  explicit PosixRunFiles(const settings::Station& st) : share_(st.dir), access_(st.dir) {}
  files::PosixShare& share() { return share_; }
  files::ShareAccess& access() { return access_; }
  int open_private(const settings::Station& st, std::span<const std::size_t> sizes) {
    file_.open(st, sizes);
    return file_.ok() ? 0 : errno;
  }
  int handle() const { return file_.fd(); }
  void close_and_delete_private() { file_.close_and_delete(); }

 private:
  files::PosixShare share_;
  files::PosixAccess access_;
  PrivateLoadFile file_;
};

// What a run tells its face once, outside the loop.
enum class Notice {
  no_memory,     // the load's buffer could not be had: nothing runs
  file_refused,  // the private load file cannot be opened: the run goes on
};

// The face of a timed load. Each call comes before the start mark or after
// the stop mark.
class LoadPresenter {
 public:
  virtual ~LoadPresenter() = default;
  // Before the wait for "flag.srt".
  virtual void waiting(const LoadKind& kind) = 0;
  // A one-time notice; an interactive face waits for a key.
  virtual void notice(Notice what) = 0;
  // Just before the loop: a face with a screen brings it up to date here.
  virtual void running(const LoadKind& kind) = 0;
  // After the loop, the file deleted.
  virtual void result(const LoadKind& kind, const LoadRun& run) = 0;
  // After the record was appended, or was not (run.record says which).
  virtual void recorded(const LoadKind& kind, const LoadRun& run) = 0;
  // The last step of a run that ran.
  virtual void done(const LoadKind& kind) = 0;
};

// Shown when the private load file cannot be opened, and when the station
// counter cannot be read.
inline constexpr std::string_view kInvalidTest = settings::kInvalidTest;
inline constexpr std::string_view kNoMemory = "Can't seem to get enough memory!\n";

// The interactive station's text of a notice.
constexpr std::string_view notice_text(Notice what) {
  return what == Notice::no_memory ? kNoMemory : kInvalidTest;
}

// A face's part in one timed run: how it may be stopped, what shows the run,
// the station's record, and where the run's result goes.
struct TimedFace {
  settings::Station& st;
  measure::IntervalTimer& timer;
  StopSource stop;
  LoadPresenter& show;
  LoadRecorder& recorder;
  LoadRun& run;
  std::int16_t reads_per_write = kDefaultReadsPerWrite;  // the network speed load's
  // The batch face's other ends, armed before the loop; nullptr: none (the
  // interactive station, whose loop stays the plain one).
  EndWatch* watch = nullptr;
  // Each operation timed call by call into a LatencyLog (the batch face's
  // --latency); false: the plain operation, untimed.
  bool latency = false;
};

// The one driver of the timed loads, for the item's table row and the load's
// own part, through the face's stop source and presenter, on the run's files
// (PosixRunFiles, or a backend's). When the run starts waiting the recorder
// takes its clock probe; after the run, before "--Done--", it appends the
// run's record. The load gives (H: the files' handle()):
//   bool acquire()                 after the start: false when its memory is refused
//   void prepare(H)                after "running", before the start mark
//   Op operation(H, const settings::Station&)   the step the loop repeats
//   std::array<std::uint32_t, 2> counts(std::uint32_t operations)
//   void release()                 after the file is deleted
//   std::uint32_t failed           the run's failed operations
template <class Load, class RunFiles>
LoadOutcome run_timed_load_in(RunFiles& files, TimedFace& face, const LoadKind& item, Load& load) {
  if constexpr (requires { load.share = &files.share(); }) load.share = &files.share();
  settings::Station& st = face.st;
  LoadPresenter& show = face.show;
  LoadRun& run = face.run;
  run = LoadRun{};
  if (item.waits_for_start) show.waiting(item);
  face.recorder.probe();
  if (item.waits_for_start &&
      poll_start_on(files.share(), st.settings.flag(settings::load_wait_flag) != 'N', face.stop,
                    run.start) == StartOutcome::abandon) {
    run.end = RunEnd::abandoned;
    return LoadOutcome::leave;
  }
  if (!load.acquire()) {
    run.end = RunEnd::no_memory;
    show.notice(Notice::no_memory);
    return LoadOutcome::leave;
  }
  if (!item.file_sizes.empty()) {
    // Told once; the run goes on and its failing operations still count.
    run.file_error = files.open_private(st, item.file_sizes);
    run.file_ok = run.file_error == 0;
    if (!run.file_ok) show.notice(Notice::file_refused);
  }
  show.running(item);
  load.prepare(files.handle());
  LoopStop stop;
  std::uint32_t count = 0;
  if (face.latency) {
    // Only a watched face offers --latency; its loop is a separate one.
    auto log = std::make_shared<LatencyLog>(item.latency_operations);
    EndWatch unwatched;
    EndWatch& watch = face.watch != nullptr ? *face.watch : unwatched;
    watch.arm(files.access(), run.start, face.recorder);
    log->begin(files::monotonic_ns());
    count = run_load_loop_on(files.share(), face.stop, face.timer,
                             load.timed_operation(files.handle(), st, *log), item.poll_interval,
                             stop, watch);
    log->finish();
    run.latency = std::move(log);
  } else if (face.watch != nullptr) {
    face.watch->arm(files.access(), run.start, face.recorder);
    count =
        run_load_loop_on(files.share(), face.stop, face.timer, load.operation(files.handle(), st),
                         item.poll_interval, stop, *face.watch);
  } else {
    count = run_load_loop_on(files.share(), face.stop, face.timer,
                             load.operation(files.handle(), st), item.poll_interval, stop);
  }
  files.close_and_delete_private();
  load.release();

  run.counts = load.counts(count);
  run.elapsed_ms = face.timer.elapsed_ms();
  run.ops_per_second = ops_per_second(count, face.timer);
  run.end = run_end_of(stop.end);
  run.finish = stop.finish;
  run.failed = load.failed;
  if constexpr (requires { load.reads_per_write; }) run.reads_per_write = load.reads_per_write;
  show.result(item, run);
  run.record = face.recorder.record(item, run, face.timer);
  show.recorded(item, run);
  show.done(item);
  return LoadOutcome::stay;
}

// The timed load on the station's directory.
template <class Load>
LoadOutcome run_timed_load(TimedFace& face, const LoadKind& item, Load& load) {
  PosixRunFiles files(face.st);
  return run_timed_load_in(files, face, item, load);
}

}  // namespace karvold::load
