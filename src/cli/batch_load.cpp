// cli/batch_load.cpp - `karvold load KIND`: the station number, the settings,
// the runs through the load engine with the batch face, the print load.
#include "cli/batch_load.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <functional>
#include <optional>
#include <string>

#include "cli/batch.hpp"
#include "cli/output_streams.hpp"
#include "cli/station_presence.hpp"
#include "files/host_facts.hpp"
#include "files/owned_markers.hpp"
#include "files/server_io.hpp"
#include "files/share_files.hpp"
#include "files/temp_files.hpp"
#include "load/generators.hpp"
#include "load/load_record.hpp"
#include "load/load_table.hpp"
#include "load/operations.hpp"
#include "measure/interval_timer.hpp"
#include "settings/coordination.hpp"
#include "settings/settings_file.hpp"

namespace karvold::cli {

namespace {

// Zero means no stop was asked; otherwise it holds the number of the first signal. The handler
// writes it while the load loops read it, hence volatile and sig_atomic_t.
volatile std::sig_atomic_t g_stop = 0;

extern "C" void on_stop_signal(int sig) {
  // A closed output stays closed, and each write to it raises SIGPIPE again:
  // it asks for the stop once and is never the second signal.
  if (sig == SIGPIPE) {
    if (g_stop == 0) g_stop = sig;
    return;
  }
  if (g_stop != 0) {
    // Asked twice: the run is stuck (a share that stopped answering). The
    // claim file and a "getnum.hld" being held go with it.
    files::remove_held_temp_files();
    files::withdraw_owned_markers();
    ::_exit(128 + sig);
  }
  g_stop = sig;
}

// Split because tv_nsec must stay below one second: 1500 ms becomes 1 s and 500,000,000 ns. The
// rest of an interrupted sleep is dropped, so a caller's loop gets back to its stop check at once.
void sleep_ms(long ms) {
  timespec ts{ms / 1000, (ms % 1000) * 1'000'000};
  ::nanosleep(&ts, nullptr);  // a signal cuts it short
}

// Why "number.ini" was refused, asked again without creating anything (the
// counter's own open leaves no errno behind it).
int counter_error(const files::SharedDir& dir, settings::NumberOutcome outcome) {
  // Only a refused counter has an errno worth looking for; the other outcomes explain themselves
  // in number_failure.
  if (outcome != settings::NumberOutcome::counter_refused) return 0;
  // AT_EACCESS asks with the effective user, as an open would. Where access is granted after all,
  // the cause stays unknown and 0 leaves it out of the message.
  if (::faccessat(dir.fd(), settings::kNumberFile, R_OK | W_OK, AT_EACCESS | AT_SYMLINK_NOFOLLOW) ==
      0)
    return 0;
  // A missing counter is no reason by itself, since it would have to be created: the question then
  // moves to whether the directory can be written, and that errno is the one reported.
  if (errno != ENOENT) return errno;
  return ::faccessat(dir.fd(), ".", W_OK, AT_EACCESS) == 0 ? 0 : errno;
}

// The age of "flag.srt" in seconds by this station's clock (0 for a clock
// behind the server's), nullopt where there is none.
std::optional<long> start_flag_age_s(files::ShareAccess& share) {
  files::ShareStat flag;
  // Any failed stat counts as no flag, not only a missing file.
  if (share.stat(settings::kStartFlag, flag) != 0) return std::nullopt;
  const long age = static_cast<long>(std::time(nullptr) - flag.mtime_ns / 1'000'000'000);
  return age < 0 ? 0 : age;
}

// Two units, each rounded down: 90000 s gives "1 d 1 h", 3900 s gives "1 h 05 min". Days take over
// from exactly 24 hours.
std::string age_text(long seconds) {
  char text[48];
  if (seconds >= 86400)
    std::snprintf(text, sizeof text, "%ld d %ld h", seconds / 86400, seconds % 86400 / 3600);
  else
    std::snprintf(text, sizeof text, "%ld h %02ld min", seconds / 3600, seconds % 3600 / 60);
  return text;
}

// Returns the failure status so that callers can either return it directly or keep it as their
// status and go on.
int fail(const std::string& what) {
  std::fprintf(stderr, "karvold load: %s\n", what.c_str());
  return kExitFailure;
}

}  // namespace

void install_stop_signals() {
  struct sigaction sa {};
  sigemptyset(&sa.sa_mask);
  sa.sa_flags = SA_RESTART;  // an operation in flight finishes; the loop stops after it
  sa.sa_handler = on_stop_signal;
  sigaction(SIGINT, &sa, nullptr);
  sigaction(SIGTERM, &sa, nullptr);
  // Standard output or error closed by its reader: the run stops and is
  // recorded, as on SIGINT; writes to the closed output then fail with EPIPE.
  sigaction(SIGPIPE, &sa, nullptr);
  struct sigaction old {};
  sigaction(SIGHUP, nullptr, &old);
  if (old.sa_handler != SIG_IGN) sigaction(SIGHUP, &sa, nullptr);  // nohup keeps its meaning
}

bool stop_requested() {
  return g_stop != 0;
}
int stop_signal() {
  return static_cast<int>(g_stop);
}
// Clears the flag only; the installed handlers stay in place.
void reset_stop() {
  g_stop = 0;
}
load::StopSource signal_stop() {
  return load::StopSource::raised(g_stop);
}

// An empty string is the sign to go on, so every outcome that must prevent a run needs its own
// case here. An error of 0 drops the ": reason" part and keeps the rest of the sentence.
std::string number_failure(settings::NumberOutcome outcome, int error) {
  switch (outcome) {
    case settings::NumberOutcome::taken:
      break;
    case settings::NumberOutcome::hold_stayed:
      return std::string(settings::kNumberHold) +
             " stays present (another station is taking a number, or a stale lock: remove "
             "it); no station number, nothing run";
    case settings::NumberOutcome::counter_refused:
      return std::string(settings::kNumberFile) + " cannot be opened for reading and writing" +
             (error != 0 ? std::string(": ") + std::strerror(error) : std::string()) +
             " (a read-only directory, another user's file?); no station number, nothing run";
  }
  return {};
}

std::string BatchLoadPresenter::who(const load::LoadKind& item) const {
  const char* n = st_.station_number.data();
  std::string w = n[0] != '\0' ? "station " + std::string(n) : std::string("no station");
  return w + " " + std::string(item.name) + " load";
}

void BatchLoadPresenter::waiting(const load::LoadKind& item) {
  if (presence_ != nullptr) presence_->set_state(settings::ClaimState::waiting);
  if (st_.settings.flag(settings::load_wait_flag) == 'N')
    std::fprintf(stderr, "%s: starting (loads do not wait for flag.srt)\n", who(item).c_str());
  else
    std::fprintf(stderr, "%s: waiting for flag.srt\n", who(item).c_str());
}

void BatchLoadPresenter::notice(load::Notice what) {
  switch (what) {
    case load::Notice::no_memory:
      std::fputs("karvold load: no memory for the load's 10 KB buffer\n", stderr);
      return;
    case load::Notice::file_refused:
      // The reason comes from the run last given to show_run; without a run, or with a zero errno,
      // the sentence is printed without it.
      std::fprintf(stderr,
                   "karvold load: the private load file \"%s\" cannot be opened%s%s; the run "
                   "goes on with failing operations\n",
                   st_.station_number.data(), run_ && run_->file_error ? ": " : "",
                   run_ && run_->file_error ? std::strerror(run_->file_error) : "");
      return;
  }
}

void BatchLoadPresenter::running(const load::LoadKind& item) {
  if (presence_ != nullptr) presence_->set_state(settings::ClaimState::running);
  std::fprintf(stderr, "%s: running\n", who(item).c_str());
}

// Which form is used depends on reads_per_write: non-zero reports counts[0] as writes and
// counts[1] as reads, zero reports counts[0] alone as the total. snprintf cuts a line that would
// pass 255 characters.
std::string result_line(const std::string& who, const load::LoadRun& run) {
  char text[256];
  const char* ended = "ESC";
  switch (run.end) {
    case load::RunEnd::finish_flag:
      ended = "flag.fin";
      break;
    case load::RunEnd::test_record:
      ended = "the test's record in timed.jsonl";
      break;
    case load::RunEnd::start_flag_gone:
      ended = "flag.srt gone";
      break;
    case load::RunEnd::esc:
    case load::RunEnd::abandoned:
    case load::RunEnd::no_memory:
      // These ends share one text because a batch run is stopped by a signal where a window would
      // be stopped by a key; the flag tells which it was.
      ended = stop_requested() ? "a signal" : "ESC";
      break;
  }
  const std::string sec = load::seconds_shown(run.elapsed_ms);
  if (run.reads_per_write)
    std::snprintf(text, sizeof text,
                  "%s: writes %lu, reads %lu, %s s, %.2f ops/s, ended by %s, %lu failed",
                  who.c_str(), static_cast<unsigned long>(run.counts[0]),
                  static_cast<unsigned long>(run.counts[1]), sec.c_str(), run.ops_per_second, ended,
                  static_cast<unsigned long>(run.failed));
  else
    std::snprintf(text, sizeof text, "%s: total %lu, %s s, %.2f ops/s, ended by %s, %lu failed",
                  who.c_str(), static_cast<unsigned long>(run.counts[0]), sec.c_str(),
                  run.ops_per_second, ended, static_cast<unsigned long>(run.failed));
  return text;
}

void BatchLoadPresenter::result(const load::LoadKind& item, const load::LoadRun& run) {
  std::printf("%s\n", result_line(who(item), run).c_str());
  flush_stdout();
  if (presence_ == nullptr || recorder_ == nullptr) return;
  // Before the record: another host's lines under this number since the
  // claim mean a station that holds the same number (an interactive one, or
  // one whose claim did not show through its view).
  const std::vector<std::string> others =
      other_hosts_since(st_.dir, recorder_->file(), claim_offset_, files::host_facts().host);
  recorder_->note_number_shared(others);
  if (!others.empty()) {
    std::string names;
    for (const std::string& h : others) names += (names.empty() ? "" : ", ") + h;
    std::fprintf(stderr,
                 "karvold load: %s also holds station number %s: its records are in %s beside "
                 "this station's (an interactive station takes its number without a claim)\n",
                 names.c_str(), st_.station_number.data(), recorder_->file().c_str());
  }
}

void BatchLoadPresenter::recorded(const load::LoadKind& item, const load::LoadRun& run) {
  if (run.record.error == 0)
    std::fprintf(stderr, "%s: recorded in %s\n", who(item).c_str(), run.record.file.c_str());
  else
    std::fprintf(stderr, "karvold load: not recorded: %s\n", run.record.reason().c_str());
}

std::string deleted_directory_problem() {
  char path[4096];
  int error = 0;
  // Only ENOENT counts as deleted. A path too long for the buffer fails with ERANGE and is let
  // through.
  if (::getcwd(path, sizeof path) == nullptr && errno == ENOENT) error = ENOENT;
  struct stat sb {};
  // Second check for a directory that is still held open but has no links left, where getcwd did
  // not report it.
  if (error == 0 && ::stat(".", &sb) == 0 && sb.st_nlink == 0) error = ENOENT;
  if (error == 0) return {};
  return std::string("the current directory: ") + std::strerror(error) +
         " (it was deleted; cd into the shared directory again); nothing run";
}

int refuse_stale_start(const settings::Station& st, const LoadOptions& options,
                       files::ShareAccess& share) {
  const load::LoadKind& item = *options.kind;
  const bool waits =
      item.timed() && item.waits_for_start && st.settings.flag(settings::load_wait_flag) != 'N';
  if (const auto age = start_flag_age_s(share);
      waits && age && *age > kStaleStartFlagSeconds && !options.force) {
    std::fprintf(stderr,
                 "karvold load: %s is %s old (by this station's clock): a test that ended "
                 "without removing it, not a test starting now; remove it, or --force starts "
                 "on it\n",
                 settings::kStartFlag, age_text(*age).c_str());
    return kExitFailure;
  }
  return kExitOk;
}

int run_timed_batch(settings::Station& st, const LoadOptions& options, load::LoadRecorder& recorder,
                    files::ShareAccess& share, const std::function<void(load::TimedFace&)>& run_one,
                    PresenceFile* presence, std::int64_t claim_offset) {
  const load::LoadKind& item = *options.kind;
  measure::IntervalTimer timer;
  BatchLoadPresenter who(st);
  who.keep_claim(presence, &recorder, claim_offset);
  int status = kExitOk;
  for (int n = 0; options.runs == 0 || n < options.runs; ++n) {
    if (n > 0) {
      // The last test's "flag.fin" must be gone, or the next run would stop
      // after its first operation.
      bool told = false;
      while (!stop_requested() && share.exists(settings::kFinishFlag)) {
        if (!told) std::fprintf(stderr, "%s: waiting for flag.fin to go\n", who.who(item).c_str());
        told = true;
        sleep_ms(20);
      }
    }
    if (stop_requested()) break;
    load::LoadRun run;
    load::EndWatch watch;
    load::TimedFace face{
        st,
        timer,
        signal_stop(),
        who,
        recorder,
        run,
        static_cast<std::int16_t>(options.reads.value_or(load::kDefaultReadsPerWrite)),
        &watch,
        options.latency};
    who.show_run(run);
    run_one(face);
    if (run.end == load::RunEnd::abandoned) {
      std::fprintf(stderr, "%s: stopped while waiting for flag.srt; no run\n",
                   who.who(item).c_str());
      break;
    }
    if (run.end == load::RunEnd::no_memory) return kExitFailure;
    if (run.record.error) status = kExitFailure;
  }
  return status;
}

int run_load_command(const LoadOptions& options) {
  const load::LoadKind& item = *options.kind;
  if (const std::string gone = deleted_directory_problem(); !gone.empty()) return fail(gone);
  if (!item.timed() && options.runs == 0) {
    std::fprintf(stderr, "karvold load: --runs: 0 (until stopped) does not apply to the %s load\n",
                 std::string(item.name).c_str());
    return kExitUsage;
  }
  install_stop_signals();
  settings::Station st;
  settings::load_settings(st, false);
  if (options.no_wait) st.settings.field(settings::load_wait_flag)[0] = 'N';
  files::PosixAccess share(st.dir);
  if (const int refused = refuse_stale_start(st, options, share); refused != kExitOk)
    return refused;
  // Stations started together (a fan-out tool starts them in one instant)
  // find "getnum.hld" held by each other for a moment: the number's taking
  // tries again for two seconds, at random pauses, before going on without a
  // number. The number is then proved by a claim file, which is also this
  // station's presence for `karvold status`.
  PresenceFile presence;
  const settings::ClaimOutcome claimed = take_batch_number(st, std::string(item.name), presence,
                                                           "load", [] { return stop_requested(); });
  const std::string no_number =
      number_failure(claimed.number, counter_error(st.dir, claimed.number));
  if (!no_number.empty()) return fail(no_number);
  if (claimed.stopped) {
    std::fprintf(stderr, "karvold load: stopped while proving station number %s; no run\n",
                 st.station_number.data());
    return kExitOk;
  }

  load::LoadRecorder recorder(st);
  recorder.set_esc_name("signal");
  recorder.set_number_claim(number_claim_of(claimed, presence));
  if (item.timed())
    return run_timed_batch(
        st, options, recorder, share,
        [&item](load::TimedFace& face) { load::timed_load(item, face); }, &presence,
        file_size(st.dir, recorder.file()));

  BatchLoadPresenter who(st);
  presence.set_state(settings::ClaimState::running);  // the print load waits for nothing
  int status = kExitOk;
  for (int n = 0; n < options.runs && !stop_requested(); ++n) {
    // The print load: one job to the print queue, no loop.
    files::TransferBuffer buffer(files::alloc_transfer_buffer(load::kBlockSize));
    if (!buffer) return fail("no memory for the print load's 10 KB buffer");
    std::fprintf(stderr, "%s: sending\n", who.who(item).c_str());
    recorder.probe();
    const load::PrintSent sent = load::send_print_load(st.settings, buffer.get());
    const load::RecordOutcome rec = recorder.record_print(sent);
    std::printf("%s: %lld bytes (%lu blocks and a form feed) %s\n", who.who(item).c_str(),
                static_cast<long long>(sent.bytes), static_cast<unsigned long>(sent.blocks),
                sent.accepted ? "taken by the print queue" : "not printed");
    flush_stdout();
    if (!sent.accepted) status = fail(sent.message);
    if (rec.error) status = fail("not recorded: " + rec.reason());
  }
  return status;
}

}  // namespace karvold::cli
