// cli/batch.cpp - the batch face of the evaluation test: the same engine as
// the interactive test, its progress on standard error between measurements,
// "flag.fin" held for the load stations' records, a summary or the record on
// standard output; with --trials a series of such tests under one raising
// of the flags, and the series' statistics. The load station's face is in
// batch_load.cpp.
#include "cli/batch.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "cli/note_lines.hpp"
#include "cli/output_streams.hpp"
#include "cli/series.hpp"
#include "cli/signal_stop.hpp"
#include "cli/size_choice.hpp"
#include "cli/station_presence.hpp"
#include "cli/station_status.hpp"
#include "evaluation/evaluation_record.hpp"
#include "evaluation/transfer_engine.hpp"
#include "files/clock.hpp"
#include "files/host_facts.hpp"
#include "files/owned_markers.hpp"
#include "files/pending_line.hpp"
#include "files/signal_handlers.hpp"
#include "files/temp_files.hpp"
#include "measure/interval_timer.hpp"
#include "results/clock_mapping.hpp"
#include "results/json_lines.hpp"
#include "results/load_timing.hpp"
#include "results/plan.hpp"
#include "results/precise_rate.hpp"
#include "results/series.hpp"
#include "results/test_file_size.hpp"
#include "results/timed_dat.hpp"
#include "results/verdicts.hpp"
#include "settings/coordination.hpp"
#include "settings/settings_file.hpp"

namespace karvold::cli {

namespace {

using evaluation::PassResult;
using evaluation::RecordSink;
using evaluation::Step;
using evaluation::TransferResult;
using evaluation::TransferStatus;

// What a signal that ends a series says on standard error: written before
// each trial, so the handler only copies it out.
char g_signal_note[1024];
volatile sig_atomic_t g_signal_note_length = 0;

void set_signal_note(const std::string& text) {
  g_signal_note_length = 0;
  const std::size_t n = std::min(text.size(), sizeof g_signal_note);
  std::memcpy(g_signal_note, text.data(), n);
  g_signal_note_length = static_cast<sig_atomic_t>(n);
}

// SIGINT, SIGTERM, SIGHUP during a batch test, as at the interactive
// station, and SIGPIPE (standard output or error closed by its reader): the
// record of the test so far, the test file removed, the markers left as the
// test's own end would leave them ("flag.srt" removed, "flag.fin" raised so
// the loads stop). Only async-signal-safe calls.
extern "C" void on_batch_signal(int sig) {
  files::append_pending_line();
  files::remove_held_temp_files();
  files::withdraw_owned_markers();
  if (g_signal_note_length > 0)
    (void)!::write(STDERR_FILENO, g_signal_note, static_cast<std::size_t>(g_signal_note_length));
  if (sig == SIGPIPE) say_closed_output();
  ::_exit(exit_status_for_signal(sig));
}

void catch_signals() {
  struct sigaction sa {};
  sa.sa_handler = on_batch_signal;
  sigfillset(&sa.sa_mask);
  for (int sig : files::kStoppingSignals) ::sigaction(sig, &sa, nullptr);
}

std::string minutes(long seconds) {
  char buf[32];
  std::snprintf(buf, sizeof buf, "%ld:%02ld", seconds / 60, seconds % 60);
  return buf;
}

// A settings field from an option: the bytes and a NUL, within the record.
void set_field(settings::SettingsRecord& r, int k, const std::string& text) {
  unsigned char* p = r.field(k);
  unsigned char* end = r.bytes.data() + settings::kRecordSize;
  for (char c : text) {
    if (p + 1 >= end) break;
    *p++ = static_cast<unsigned char>(c);
  }
  *p = 0;
}

// "flag.fin" stays until every run under way in these directories has
// written its record, or until `seconds` have passed.
void hold_finish_flags(const std::vector<const files::SharedDir*>& dirs, int seconds) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
  const auto waiting = [&dirs] {
    return std::any_of(dirs.begin(), dirs.end(), [](const files::SharedDir* d) {
      return !results::runs_without_record(*d).empty();
    });
  };
  while (std::chrono::steady_clock::now() < deadline && waiting())
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
}

class BatchPresenter : public evaluation::TransferPresenter {
 public:
  // `prefix` leads each progress line ("trial 2/5: "); without `hold` the
  // record is appended at once, "flag.fin" being the series' to hold.
  BatchPresenter(const settings::Station& st, const TestOptions& o, std::string prefix = {},
                 bool hold = true)
      : st_(st),
        options_(o),
        tty_(::isatty(STDERR_FILENO) == 1),
        prefix_(std::move(prefix)),
        hold_(hold) {}

  void before_start(const Step& step) override {
    const auto now = std::chrono::steady_clock::now();
    if (step.index == 1) start_ = now;
    const long elapsed =
        static_cast<long>(std::chrono::duration_cast<std::chrono::seconds>(now - start_).count());
    std::string line = prefix_ + std::to_string(step.index) + "/" +
                       std::to_string(results::kMeasurements) + " " +
                       std::string(results::info(step.op).name) + ", " +
                       std::to_string(step.block) + " B, elapsed " + minutes(elapsed);
    if (step.index > 1) {
      // The passes so far took this long each on average; so will the rest.
      const double each =
          std::chrono::duration<double>(now - start_).count() / static_cast<double>(step.index - 1);
      const auto left = static_cast<long>(
          each * static_cast<double>(results::kMeasurements + 1 - step.index) + 0.5);
      line += ", about " + minutes(left) + " left";
    }
    if (tty_)
      std::fprintf(stderr, "\r\033[K%s", line.c_str());
    else
      std::fprintf(stderr, "%s\n", line.c_str());
    std::fflush(stderr);
    // Through a URL the signals wait for their own thread; a closed standard
    // error then shows as a failed write, which asks for their stop.
    stop_if_closed(stderr);
  }

  void after_stop(const PassResult&) override {}

  void failed(const TransferResult& r) override {
    end_progress();
    switch (r.status) {
      case TransferStatus::no_memory:
        reason_ = "not enough memory for the transfer buffer";
        break;
      case TransferStatus::no_name:
        reason_ = "every test file name is taken";
        break;
      case TransferStatus::open_failed:
        reason_ = std::string("the test file could not be created: ") + std::strerror(r.open_error);
        break;
      case TransferStatus::transfer_failed: {
        const std::string_view op = results::info(r.failure.op).name;
        reason_ = "a transfer failed (" + std::string(op) + ", " + std::to_string(r.failure.block) +
                  " byte blocks): " + evaluation::failure_reason(r.failure);
        break;
      }
      case TransferStatus::complete:
        break;
    }
  }

  void completed(const TransferResult&) override { end_progress(); }
  void acknowledge() override {}

  // The wait for the load stations' records where the shared directory is
  // not this machine's (a URL).
  void hold_with(std::function<void(int seconds)> hold) { hold_with_ = std::move(hold); }

  void finish(RecordSink& sink, const TransferResult& r) override {
    finish_error_ = r.finish_error;
    if (hold_ && hold_with_)
      hold_with_(options_.fin_hold_seconds);
    else if (hold_)
      hold_finish_flags({&st_.dir}, options_.fin_hold_seconds);
    const int error = sink.append();
    record_ = sink.record();
    record_error_ = error;
    finished_ = true;
  }

  const std::string& reason() const { return reason_; }
  // After finish: the record as appended (or not: record_error).
  bool finished() const { return finished_; }
  const results::TestRecord& record() const { return record_; }
  int record_error() const { return record_error_; }
  int finish_error() const { return finish_error_; }

 private:
  void end_progress() {
    if (tty_) std::fputs("\r\033[K", stderr);
    std::fflush(stderr);
  }

  const settings::Station& st_;
  const TestOptions& options_;
  bool tty_;
  std::string prefix_;
  bool hold_;
  std::function<void(int)> hold_with_;
  std::chrono::steady_clock::time_point start_{};
  std::string reason_;
  bool finished_ = false;
  results::TestRecord record_;
  int record_error_ = 0;
  int finish_error_ = 0;
};

// The summary: the rates in timed.dat's table, the averages, the
// verdicts, and where the block and the record went.
// A --latency test's passes: microseconds per transfer, in run order.
void print_latencies(const results::TestRecord& r) {
  bool header = false;
  for (const results::Measurement& m : r.measurements) {
    if (!m.latency) continue;
    const results::LatencyHistogram& h = m.latency->histogram;
    if (!header) {
      std::printf(
          "Latency per transfer, us    count      mean       p50       p90       p99"
          "     p99.9       max\n");
      header = true;
    }
    const results::LatencyHistogram::Percentiles p = h.percentiles();
    const auto us = [](double ns) { return ns / 1000.0; };
    std::printf("%-16s %6d B %9llu %9.1f %9.1f %9.1f %9.1f %9.1f %9.1f\n",
                std::string(results::info(m.operation).label).c_str(), m.block,
                static_cast<unsigned long long>(h.count()), us(h.mean_ns()),
                us(static_cast<double>(p.p50)), us(static_cast<double>(p.p90)),
                us(static_cast<double>(p.p99)), us(static_cast<double>(p.p999)),
                us(static_cast<double>(h.max_ns())));
    if (h.below_range() != 0)
      std::printf("  %llu transfers under %llu ns (the clock's reading; counted at %llu ns)\n",
                  static_cast<unsigned long long>(h.below_range()),
                  static_cast<unsigned long long>(results::LatencyHistogram::kLowestNs),
                  static_cast<unsigned long long>(results::LatencyHistogram::kLowestNs));
  }
}

// A load the test met: its station and kind, its rate, when it ran.
std::string load_lines(const std::string& indent, const results::LoadEntry& l, std::size_t width) {
  char rate[48];
  std::snprintf(rate, sizeof rate, "%.1f operations/s,", l.rate);
  return note_lines(indent, "load: station " + std::to_string(l.station) + " " + l.load + ",",
                    rate + std::string(" ") +
                        results::load_timing_text(l.start_delay_s, l.stop_delay_s, l.uncertainty_s),
                    width);
}

void print_summary(const results::TestRecord& r) {
  std::printf("karvold test, %s, %lld MB, %s\n", r.start_local.c_str(),
              static_cast<long long>(r.file_size_bytes / results::kBytesPerMb),
              r.test_file.c_str());
  std::printf("Mbit/s            %s\n", results::timed_dat_columns_header().c_str());
  // Each figure by the nanosecond clock; timed.dat and the screen hold the
  // 1 ms clock's.
  std::size_t differ = 0;
  for (std::size_t op = 0; op < results::kOperationCount; ++op) {
    results::PerBlock<std::string> row;
    for (std::size_t b = 0; b < results::kBlockCount; ++b) {
      const std::size_t i = b * results::kOperationCount + op;  // the run order
      row[b] = "-";
      if (i >= r.measurements.size()) continue;
      const results::Measurement& m = r.measurements[i];
      const auto precise = results::precise_mbit(m);
      row[b] = precise ? results::figure_text(*precise) : m.mbit_shown;
      if (precise && results::shown_differs(m.mbit_shown, *precise)) ++differ;
    }
    const std::string_view label = results::kOperations[op].dat_row;
    std::printf("%.*s%s\n", static_cast<int>(label.size()), label.data(),
                results::timed_dat_columns(row).c_str());
  }
  const std::size_t width = note_width();
  std::fputs(note_lines("", "",
                        "Figures by the nanosecond clock; the block and the screen hold the 1 ms "
                        "clock's (" +
                            std::to_string(differ) + " of them more than 0.5% apart)",
                        width)
                 .c_str(),
             stdout);
  if (r.outcome.complete)
    std::printf("Read average %s, write average %s, total average %s Mbit/s\n",
                r.averages.read_shown.c_str(), r.averages.write_shown.c_str(),
                r.averages.total_shown.c_str());
  print_latencies(r);
  std::printf("%zu verdict%s\n", r.verdicts.size(), r.verdicts.size() == 1 ? "" : "s");
  for (const auto& v : r.verdicts) {
    std::string where;
    if (v.block && v.operation)
      where = " (" + std::to_string(*v.block) + " B " +
              std::string(results::operation_name(*v.operation)) + ")";
    std::fputs(note_lines("  ", v.code + where + ":", v.sentence, width).c_str(), stdout);
  }
  for (const auto& l : r.loads) std::fputs(load_lines("", l, width).c_str(), stdout);
}

// "flag.srt" present: another test may be running. Its age from its mtime
// against the time of a file made now in the same directory would need a
// write; the local clock is near enough for a message.
std::string start_flag_age(int dirfd) {
  struct stat sb {};
  if (::fstatat(dirfd, settings::kStartFlag, &sb, AT_SYMLINK_NOFOLLOW) != 0) return {};
  const long age = static_cast<long>(files::read_realtime_ns() / 1'000'000'000 - sb.st_mtim.tv_sec);
  return age < 0 ? std::string("0 s") : std::to_string(age) + " s";
}

// Refuses a directory where "flag.srt" is present, unless --force; `where`
// names the directory in the message ("" for the current one).
bool start_flag_refused(int dirfd, const std::string& where, const TestOptions& options) {
  if (options.force || ::faccessat(dirfd, settings::kStartFlag, F_OK, AT_SYMLINK_NOFOLLOW) != 0)
    return false;
  std::fprintf(stderr,
               "karvold test: %s%s is present (%s old): another test may be running; "
               "--force runs anyway\n",
               where.c_str(), settings::kStartFlag, start_flag_age(dirfd).c_str());
  return true;
}

}  // namespace

bool apply_option_fields(settings::SettingsRecord& record, const TestOptions& options, bool saved) {
  const TestSize size = choose_test_size(
      options.size_mb,
      saved ? std::optional<int>(record.number(settings::timed_file_size)) : std::nullopt);
  if (!size.taken()) {
    std::fprintf(stderr, "karvold test: %s\n", size.refusal.c_str());
    return false;
  }
  if (options.size_mb) set_field(record, settings::timed_file_size, std::to_string(size.mb));
  if (options.comment) set_field(record, settings::workstation_comment, *options.comment);
  if (options.evaluator) set_field(record, settings::evaluator_name, *options.evaluator);
  if (options.lan) set_field(record, settings::lan_description, *options.lan);
  return true;
}

namespace {

// A test's claim file: number 0 (a test takes none), its size, now.
settings::ClaimContent test_claim(const settings::Station& st) {
  settings::ClaimContent c;
  c.id = {0, static_cast<long>(::getpid()), this_claim_host()};
  c.role = settings::ClaimRole::test;
  c.state = settings::ClaimState::running;
  c.since_utc_ns = files::read_realtime_ns();
  c.size_mb = st.settings.number(settings::timed_file_size);
  return c;
}

// The settings of the directory's "file.ini", each option in place of its
// field; false (said on standard error) where no test size of 1..255 MB is
// given or saved, before any file is made.
bool apply_options(settings::Station& st, const TestOptions& options) {
  settings::load_settings(st, false);
  const bool saved =
      ::faccessat(st.dir.fd(), settings::kSettingsFile, F_OK, AT_SYMLINK_NOFOLLOW) == 0;
  return apply_option_fields(st.settings, options, saved);
}

// A series' side in a directory of this machine's file system: the flags
// raised and lowered by its own calls, with a signal's duties for both.
struct PosixSide : SeriesSide {
  files::Fd fd;
  int start_duty = -1, finish_duty = -1;  // files/owned_markers.hpp slots

  // Before the first trial: a "flag.fin" left from before removed,
  // "flag.srt" raised, and a signal's duties for both taken on.
  void raise_flags() override {
    settings::flag_op(st->dir, settings::kDeleteFinishFlag);
    settings::flag_op(st->dir, settings::kCreateStartFlag);
    start_duty = files::own_marker(fd.get(), settings::kStartFlag, files::MarkerDuty::remove);
    finish_duty = files::own_marker(fd.get(), settings::kFinishFlag, files::MarkerDuty::raise);
  }
  // After the last trial: from then on a signal removes "flag.fin".
  int lower_flags() override {
    settings::flag_op(st->dir, settings::kDeleteStartFlag);
    const int error = settings::flag_op_checked(st->dir, settings::kCreateFinishFlag);
    const int removal =
        files::own_marker(fd.get(), settings::kFinishFlag, files::MarkerDuty::remove);
    files::disown_marker(start_duty);
    files::disown_marker(finish_duty);
    start_duty = -1;
    finish_duty = removal;
    return error;
  }
  void remove_finish_flag() override {
    settings::flag_op(st->dir, settings::kDeleteFinishFlag);
    files::disown_marker(finish_duty);
    finish_duty = -1;
  }
  bool runs_pending() override { return !results::runs_without_record(st->dir).empty(); }
  std::vector<results::GatheredLoad> load_records() override {
    return results::gather_load_records(st->dir);
  }
  TransferResult run_trial(evaluation::TransferPresenter& show) override {
    return evaluation::run_transfers(*st, *ev, show, &series);
  }
};

// "trial 2/5" or, over several sides, "trial 2/5 in B".
std::string trial_label(const SeriesSide& d, bool several) {
  return "trial " + std::to_string(d.series.trial) + "/" + std::to_string(d.series.trials) +
         (several ? " " + d.label : std::string());
}

// What a signal says while trial `cut->series.trial` of `cut` runs, or
// between trials (`cut` null).
std::string series_signal_note(const std::vector<std::unique_ptr<SeriesSide>>& sides,
                               const SeriesSide* cut, bool tty) {
  std::string done;
  for (const auto& x : sides) {
    const int n = x.get() == cut ? x->done - 1 : x->done;
    if (!done.empty()) done += ", ";
    done += std::to_string(n) + (sides.size() > 1 ? " " + x->label : std::string());
  }
  return std::string(tty ? "\r\033[K" : "") + "karvold test: the series was ended by a signal " +
         (cut ? "in " + trial_label(*cut, sides.size() > 1) : std::string("between trials")) +
         ": timed.jsonl holds the records of the trials done (" + done + ")" +
         (cut ? " and that trial's record so far" : "") + "\n";
}

// A signal's end of a series whose trial wound itself up (or that was between
// trials): each holder's flags as a handler leaves them ("flag.srt" removed
// and "flag.fin" raised for the loads, or after its last trial "flag.fin"
// removed), the note, a record that could not be written said.
int end_series_by_signal(const std::vector<std::unique_ptr<SeriesSide>>& sides, int sig,
                         const SeriesSide* cut, int record_error, bool tty) {
  for (const auto& x : sides) {
    if (x->flags != x.get() || !x->raised) continue;
    if (x->lowered)
      x->remove_finish_flag();
    else
      (void)x->lower_flags();
  }
  const std::string note = series_signal_note(sides, cut, tty);
  std::fputs(note.c_str(), stderr);
  if (cut && record_error != 0)
    std::fprintf(stderr, "karvold test: %s: that trial's record was not written\n",
                 evaluation::record_error_text(record_error).c_str());
  std::fflush(stderr);
  return exit_status_for_signal(sig);
}

std::string figure(double v) {
  char buf[32];
  std::snprintf(buf, sizeof buf, "%.1f", v);
  return buf;
}

// A series verdict names its measurement's operation.
results::Operation ms_op(const results::Verdict& v) {
  return v.operation.value_or(results::Operation::sequential_write);
}

// The series of one side: its trials, then per measurement the median of
// the precise figures with its interval, level and n, and a `noisy` mark.
void print_series_summary(const SeriesSide& d) {
  const results::SeriesSummary sum =
      results::summarise_series(d.records, results::rule_of(results::Rule::noisy).threshold);
  const std::int64_t bytes = d.records.empty() ? 0 : d.records.front().file_size_bytes;
  const std::size_t width = note_width();
  std::printf("karvold test, series %s in %s: %zu of %d trials complete, %lld MB\n",
              d.series.id.c_str(), d.where.c_str(), sum.complete, d.series.trials,
              static_cast<long long>(bytes / results::kBytesPerMb));
  for (const results::TestRecord& r : d.records) {
    std::string codes;
    for (const auto& v : r.verdicts)
      if (codes.find(v.code) == std::string::npos) codes += (codes.empty() ? "" : ", ") + v.code;
    const int trial = r.series ? r.series->trial : 0;
    std::printf("  trial %d: %s, %s%s%s\n", trial, r.start_local.c_str(),
                r.outcome.complete ? "complete" : "failed",
                r.outcome.failure ? (" (" + r.outcome.failure->reason + ")").c_str() : "",
                codes.empty() ? "" : ("; verdicts: " + codes).c_str());
    for (const auto& l : r.loads) std::fputs(load_lines("    ", l, width).c_str(), stdout);
  }
  if (sum.complete == 0) {
    std::printf("No trial completed: no statistics.\n");
    return;
  }
  std::printf("Mbit/s over %zu trial%s (median, its interval at the level stated, n)%s\n",
              sum.complete, sum.complete == 1 ? "" : "s",
              sum.complete < sum.trials
                  ? (": " + std::to_string(sum.trials - sum.complete) + " failed, left out").c_str()
                  : "");
  for (const results::MeasurementSeries& ms : sum.measurements) {
    const results::SeriesStats& st = ms.stats;
    const std::string interval = figure(st.low) + ".." + figure(st.high);
    std::printf("  %5d B %-13s %10s  %-23s %7s  n=%zu%s\n", ms.step.block,
                std::string(results::info(ms.step.op).label).c_str(), figure(st.median).c_str(),
                interval.c_str(), results::level_text(st.interval.level).c_str(), st.n,
                st.noise == results::Noise::noisy ? "  noisy" : "");
  }
  for (const auto& v : results::judge_series(sum))
    std::fputs(note_lines("  ",
                          v.code + " (" + std::to_string(v.block.value_or(0)) + " B " +
                              std::string(results::info(ms_op(v)).label) + "):",
                          v.sentence, width)
                   .c_str(),
               stdout);
}

// `karvold test --trials N [--dirs A,B,...]`.
int run_series(const TestOptions& options) {
  if (!options.dirs.empty()) {
    if (const auto refused = refuse_series_dirs(options.dirs)) {
      std::fprintf(stderr, "karvold test: --dirs: %s; no trial was run\n", refused->c_str());
      return kExitUsage;
    }
  } else if (::faccessat(AT_FDCWD, ".", W_OK, AT_EACCESS) != 0) {
    std::fprintf(stderr, "karvold test: the current directory is not writable: %s\n",
                 std::strerror(errno));
    return kExitFailure;
  }
  std::vector<std::unique_ptr<SeriesSide>> sides;
  const std::vector<std::string> paths =
      options.dirs.empty() ? std::vector<std::string>{"."} : options.dirs;
  for (const std::string& path : paths) {
    int status = 0;
    auto side = open_posix_side(options, path, !options.dirs.empty(), status);
    if (!side) return status;
    sides.push_back(std::move(side));
  }
  // The series' presence for `karvold status`, in the current directory.
  PresenceFile presence;
  if (options.dirs.empty())
    (void)presence.write(sides.front()->st->dir, test_claim(*sides.front()->st));
  return run_series_sides(options, sides);
}

}  // namespace

std::unique_ptr<SeriesSide> open_posix_side(const TestOptions& options, const std::string& path,
                                            bool named, int& status) {
  auto d = std::make_unique<PosixSide>();
  d->label = "in " + path;
  d->where = path;
  d->fd = files::Fd(::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!d->fd.ok()) {
    std::fprintf(stderr, "karvold test: %s: %s\n", path.c_str(), std::strerror(errno));
    status = kExitFailure;
    return nullptr;
  }
  d->st = std::make_unique<settings::Station>(files::SharedDir(d->fd.get()));
  if (start_flag_refused(d->fd.get(), named ? path + "/" : "", options)) {
    status = kExitFailure;
    return nullptr;
  }
  if (!apply_options(*d->st, options)) {
    status = kExitUsage;
    return nullptr;
  }
  return d;
}

int run_series_sides(const TestOptions& options, std::vector<std::unique_ptr<SeriesSide>>& sides,
                     const std::atomic<int>* stop) {
  const std::vector<std::string> ids =
      series_ids(files::host_facts().host, files::read_realtime_ns(), sides.size());
  measure::IntervalTimer timer;
  for (std::size_t i = 0; i < sides.size(); ++i) {
    SeriesSide& d = *sides[i];
    d.ev = std::make_unique<evaluation::Evaluation>(evaluation::Evaluation{timer});
    d.ev->link_mbit = options.link_mbit;
    d.ev->latency = options.latency;
    // As in a single batch test: the flush after each write pass.
    d.ev->flush_after_writes = !options.no_flush;
    d.ev->record_flush_setting = true;
    const std::string side = d.series.side, paired = d.series.paired_with;
    d.series = results::Series{ids[i], 0, options.trials, side, paired};
  }
  // A side's pairing names the other side's index until the identifiers are known.
  for (auto& d : sides)
    if (!d->series.paired_with.empty())
      d->series.paired_with = ids[std::stoul(d->series.paired_with)];
  const bool several = sides.size() > 1;
  const bool tty = ::isatty(STDERR_FILENO) == 1;
  catch_signals();
  const auto stopped = [stop] { return stop != nullptr ? stop->load() : 0; };
  const auto last_of_holder = [&sides](const SeriesSide* holder) {
    return std::all_of(sides.begin(), sides.end(), [holder](const auto& x) {
      return x->flags != holder || x->done == x->series.trials;
    });
  };

  int status = kExitOk;
  for (const std::size_t i : interleaved_order(sides.size(), options.trials)) {
    if (const int sig = stopped(); sig != 0)
      return end_series_by_signal(sides, sig, nullptr, 0, tty);
    SeriesSide& d = *sides[i];
    if (!d.flags->raised) {
      d.flags->raise_flags();
      d.flags->raised = true;
    }
    d.series.trial = ++d.done;
    set_signal_note(series_signal_note(sides, &d, tty));
    const std::string prefix = trial_label(d, several) + ": ";
    BatchPresenter show(*d.st, options, prefix, false);
    TransferResult r;
    {
      // A trial through this machine's file system is the handler's to end.
      std::optional<HandlersTakeSignals> handlers;
      if (stop != nullptr && d.signal_wind_up) handlers.emplace();
      r = d.run_trial(show);
    }
    set_signal_note(series_signal_note(sides, nullptr, tty));
    if (r.signal != 0 && r.test_file.empty()) {
      // Stopped before the trial made anything.
      --d.done;
      return end_series_by_signal(sides, r.signal, nullptr, 0, tty);
    }
    if (r.signal != 0 && !show.finished())
      return end_series_by_signal(sides, r.signal, &d, r.signal_record_error, tty);
    if (r.status != TransferStatus::complete) {
      ++d.failed;
      status = kExitFailure;
    }
    if (!show.reason().empty())
      std::fprintf(stderr, "karvold test: %s%s\n", prefix.c_str(), show.reason().c_str());
    if (show.finished()) {
      const results::TestRecord& rec = show.record();
      if (!rec.timed_dat.written && r.status == TransferStatus::complete) {
        std::fprintf(stderr, "karvold test: %stimed.dat: %s\n", prefix.c_str(),
                     rec.timed_dat.error.value_or("not written").c_str());
        status = kExitFailure;
      }
      if (show.record_error() != 0) {
        std::fprintf(stderr, "karvold test: %s%s\n", prefix.c_str(),
                     evaluation::record_error_text(show.record_error()).c_str());
        status = kExitFailure;
      }
      d.records.push_back(rec);
      if (options.json) {
        std::fputs(results::to_line(rec).c_str(), stdout);
        flush_stdout();
      }
    }
    // A signal in the trial's wind-up, its record appended (saying so), or
    // after it.
    if (const int sig = r.signal != 0 ? r.signal : stopped(); sig != 0)
      return end_series_by_signal(sides, sig, nullptr, 0, tty);
    if (last_of_holder(d.flags)) {
      d.flags->lowered = true;
      const int error = d.flags->lower_flags();
      if (error != 0) {
        std::fprintf(stderr,
                     "karvold test: %sflag.fin not created (%s): load stations were not told to "
                     "stop\n",
                     options.dirs.empty() ? "" : (d.flags->where + "/").c_str(),
                     std::strerror(error));
        status = kExitFailure;
      }
    }
  }
  // Between the last trial and the summary a signal has no record to leave.
  set_signal_note("");
  const auto deadline =
      std::chrono::steady_clock::now() + std::chrono::seconds(options.fin_hold_seconds);
  while (std::chrono::steady_clock::now() < deadline && stopped() == 0 &&
         std::any_of(sides.begin(), sides.end(),
                     [](const auto& d) { return d->flags == d.get() && d->runs_pending(); }))
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  for (const auto& d : sides)
    if (d->flags == d.get()) d->remove_finish_flag();
  // As the handler there: no summary.
  if (const int sig = stopped(); sig != 0) return exit_status_for_signal(sig);
  for (const auto& d : sides) {
    // The summary shows the loads each trial met, now that their records are in.
    const std::vector<results::GatheredLoad> loads = d->flags->load_records();
    for (results::TestRecord& rec : d->records) results::attach_loads(rec, loads);
  }
  if (!options.json)
    for (const auto& d : sides) print_series_summary(*d);
  flush_stdout();
  if (const int sig = stopped(); sig != 0) return exit_status_for_signal(sig);
  return status;
}

int run_test_command(const TestOptions& options) {
  if (const std::string gone = deleted_directory_problem(); !gone.empty()) {
    std::fprintf(stderr, "karvold test: %s\n", gone.c_str());
    return kExitFailure;
  }
  if (options.trials > 1) return run_series(options);
  settings::Station st;  // no terminal: the engine reads no key, the presenter shows nothing
  if (::faccessat(AT_FDCWD, ".", W_OK, AT_EACCESS) != 0) {
    std::fprintf(stderr, "karvold test: the current directory is not writable: %s\n",
                 std::strerror(errno));
    return kExitFailure;
  }
  if (start_flag_refused(AT_FDCWD, "", options)) return kExitFailure;
  if (!apply_options(st, options)) return kExitUsage;
  std::optional<results::ExpectedLoads> expected;
  if (options.expect_loads) {
    if (st.settings.flag(settings::load_wait_flag) == 'N') {
      std::fprintf(stderr,
                   "karvold test: --expect-loads: file.ini says load stations do not wait for "
                   "the start (\"Load stations wait to start\" begins with N), so none would be "
                   "seen waiting; nothing was done\n");
      return kExitUsage;
    }
    const LoadsAwaited seen =
        await_loads(st.dir, *options.expect_loads, options.expect_wait_seconds);
    if (!seen.ready) {
      std::string numbers;
      for (const int n : seen.waiting) numbers += (numbers.empty() ? "" : ", ") + std::to_string(n);
      std::fprintf(
          stderr,
          "karvold test: --expect-loads %d: %zu batch load station%s waiting after %d s%s; "
          "no test was run (no flag, no test file, no record)\n",
          *options.expect_loads, seen.waiting.size(), seen.waiting.size() == 1 ? "" : "s",
          options.expect_wait_seconds,
          numbers.empty() ? "" : (" (numbers " + numbers + ")").c_str());
      return kExitFailure;
    }
    expected = results::ExpectedLoads{*options.expect_loads, seen.waiting, {}};
  }
  PresenceFile presence;
  (void)presence.write(st.dir, test_claim(st));
  return run_batch_test(
      st, options, {},
      [&st](evaluation::Evaluation& ev, evaluation::TransferPresenter& show) {
        catch_signals();
        return evaluation::run_transfers(st, ev, show);
      },
      expected);
}

int run_batch_test(settings::Station& st, const TestOptions& options,
                   const std::function<void(int seconds)>& hold, const BatchEngine& engine,
                   const std::optional<results::ExpectedLoads>& expected) {
  measure::IntervalTimer timer;
  evaluation::Evaluation ev{timer};
  ev.link_mbit = options.link_mbit;
  ev.expected_loads = expected;
  // The flush after each write pass tells writes that were not yet on the
  // server at the stop mark (the write-behind verdict).
  ev.flush_after_writes = !options.no_flush;
  ev.record_flush_setting = true;
  // The write-behind verdict's sentence takes the latest check of this mount
  // (check.jsonl) where its --peer probe ran: the engine reads it.
  ev.latency = options.latency;
  BatchPresenter show(st, options);
  if (hold) show.hold_with(hold);
  const TransferResult r = engine(ev, show);
  if (r.signal != 0) {
    // The engine wound up what a signal's handler winds up through a mount,
    // and as there, nothing is shown; but a record that was not written is said.
    if (r.signal_record_error != 0)
      std::fprintf(stderr, "karvold test: ended by a signal; %s: the record was not written\n",
                   evaluation::record_error_text(r.signal_record_error).c_str());
    return exit_status_for_signal(r.signal);
  }

  int status = r.status == TransferStatus::complete ? kExitOk : kExitFailure;
  if (!show.reason().empty()) std::fprintf(stderr, "karvold test: %s\n", show.reason().c_str());
  if (!show.finished()) return status;
  const results::TestRecord& rec = show.record();
  if (!rec.timed_dat.written && r.status == TransferStatus::complete) {
    std::fprintf(stderr, "karvold test: timed.dat: %s\n",
                 rec.timed_dat.error.value_or("not written").c_str());
    status = kExitFailure;
  }
  if (show.finish_error() != 0) {
    std::fprintf(stderr,
                 "karvold test: flag.fin not created (%s): load stations were not told to stop\n",
                 std::strerror(show.finish_error()));
    status = kExitFailure;
  }
  if (show.record_error() != 0) {
    // Where the record goes instead: standard output has it (--json) or its summary.
    std::fprintf(stderr, "karvold test: %s: the record was not written; %s is on standard output\n",
                 evaluation::record_error_text(show.record_error()).c_str(),
                 options.json ? "it" : "its summary");
    status = kExitFailure;
  }
  if (options.json)
    std::fputs(results::to_line(rec).c_str(), stdout);
  else
    print_summary(rec);
  flush_stdout();
  return status;
}

}  // namespace karvold::cli
