// cli/batch.cpp - the batch face of the evaluation test: the same engine as
// the interactive test, its progress on standard error between measurements,
// "flag.fin" held for the load stations' records, a summary or the record on
// standard output. The load station's face
// is in batch_load.cpp.
#include "cli/batch.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <string>
#include <thread>
#include <vector>

#include "evaluation/test_record.hpp"
#include "evaluation/transfer_engine.hpp"
#include "files/clock.hpp"
#include "files/owned_markers.hpp"
#include "files/pending_line.hpp"
#include "files/temp_files.hpp"
#include "measure/interval_timer.hpp"
#include "results/clock_mapping.hpp"
#include "results/json_lines.hpp"
#include "results/plan.hpp"
#include "results/timed_dat.hpp"
#include "settings/coordination.hpp"
#include "settings/settings_file.hpp"

namespace karvold::cli {

namespace {

using evaluation::PassResult;
using evaluation::RecordSink;
using evaluation::Step;
using evaluation::TransferResult;
using evaluation::TransferStatus;

// SIGINT, SIGTERM, SIGHUP during a batch test, as at the interactive
// station: the record of the test so far, the test file removed, the markers
// left as the test's own end would leave them ("flag.srt" removed, "flag.fin"
// raised so the loads stop). Only async-signal-safe calls.
extern "C" void on_batch_signal(int sig) {
  files::append_pending_line();
  files::remove_held_temp_files();
  files::withdraw_owned_markers();
  ::_exit(128 + sig);
}

void catch_signals() {
  struct sigaction sa {};
  sa.sa_handler = on_batch_signal;
  sigfillset(&sa.sa_mask);
  for (int sig : {SIGINT, SIGTERM, SIGHUP}) ::sigaction(sig, &sa, nullptr);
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

// Load stations whose run is under way: the last line of their "loadN.jsonl"
// is the clock probe a run writes when it starts, and its record not yet.
std::vector<std::string> runs_without_record(const files::SharedDir& dir) {
  std::vector<std::string> pending;
  DIR* d = ::opendir(".");
  if (d == nullptr) return pending;
  while (const dirent* e = ::readdir(d)) {
    const std::string name = e->d_name;
    if (name.rfind("load", 0) != 0 || name.size() < 11 ||
        name.compare(name.size() - 6, 6, ".jsonl") != 0)
      continue;
    const results::JsonLines lines = results::read_json_lines(dir, name.c_str());
    if (lines.values.empty()) continue;
    const nlohmann::json& last = lines.values.back();
    if (last.is_object() && last.value("kind", "") == results::kClockKind) pending.push_back(name);
  }
  ::closedir(d);
  return pending;
}

class BatchPresenter : public evaluation::TransferPresenter {
 public:
  BatchPresenter(const settings::Station& st, const TestOptions& o)
      : st_(st), options_(o), tty_(::isatty(STDERR_FILENO) == 1) {}

  void before_start(const Step& step) override {
    const auto now = std::chrono::steady_clock::now();
    if (step.index == 1) start_ = now;
    const long elapsed =
        static_cast<long>(std::chrono::duration_cast<std::chrono::seconds>(now - start_).count());
    std::string line = std::to_string(step.index) + "/" + std::to_string(results::kMeasurements) +
                       " " + std::string(results::info(step.op).name) + ", " +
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

  void finish(RecordSink& sink, const TransferResult& r) override {
    finish_error_ = r.finish_error;
    hold_finish_flag();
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

  // "flag.fin" stays until every run under way has written its record, or
  // until --fin-hold seconds have passed.
  void hold_finish_flag() {
    const auto deadline =
        std::chrono::steady_clock::now() + std::chrono::seconds(options_.fin_hold_seconds);
    while (std::chrono::steady_clock::now() < deadline && !runs_without_record(st_.dir).empty())
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }

  const settings::Station& st_;
  const TestOptions& options_;
  bool tty_;
  std::chrono::steady_clock::time_point start_{};
  std::string reason_;
  bool finished_ = false;
  results::TestRecord record_;
  int record_error_ = 0;
  int finish_error_ = 0;
};

// The summary: the rates in timed.dat's table, the averages, the
// verdicts, and where the block and the record went.
void print_summary(const results::TestRecord& r) {
  std::printf("karvold test, %s, %lld MB, %s\n", r.start_local.c_str(),
              static_cast<long long>(r.file_size_bytes / 1048576), r.test_file.c_str());
  std::printf("Mbit/s            %s\n", results::timed_dat_columns_header().c_str());
  for (std::size_t op = 0; op < results::kOperationCount; ++op) {
    results::PerBlock<std::string> row;
    for (std::size_t b = 0; b < results::kBlockCount; ++b) {
      const std::size_t i = b * results::kOperationCount + op;  // the run order
      row[b] = i < r.measurements.size() ? r.measurements[i].mbit_shown : "-";
    }
    const std::string_view label = results::kOperations[op].dat_row;
    std::printf("%.*s%s\n", static_cast<int>(label.size()), label.data(),
                results::timed_dat_columns(row).c_str());
  }
  if (r.outcome.complete)
    std::printf("Read average %s, write average %s, total average %s Mbit/s\n",
                r.averages.read_shown.c_str(), r.averages.write_shown.c_str(),
                r.averages.total_shown.c_str());
  std::printf("%zu verdict%s\n", r.verdicts.size(), r.verdicts.size() == 1 ? "" : "s");
  for (const auto& v : r.verdicts) {
    std::string where;
    if (v.block && v.operation)
      where = " (" + std::to_string(*v.block) + " B " +
              std::string(results::operation_name(*v.operation)) + ")";
    std::printf("  %s%s: %s\n", v.code.c_str(), where.c_str(), v.sentence.c_str());
  }
  for (const auto& l : r.loads)
    std::printf("load: station %d %s, %.1f operations/s, started %+.1f s, stopped %+.1f s\n",
                l.station, l.load.c_str(), l.rate, l.start_delay_s, l.stop_delay_s);
}

// "flag.srt" present: another test may be running. Its age from its mtime
// against the time of a file made now in the same directory would need a
// write; the local clock is near enough for a message.
std::string start_flag_age() {
  struct stat sb {};
  if (::fstatat(AT_FDCWD, settings::kStartFlag, &sb, AT_SYMLINK_NOFOLLOW) != 0) return {};
  const long age = static_cast<long>(files::read_realtime_ns() / 1'000'000'000 - sb.st_mtim.tv_sec);
  return age < 0 ? std::string("0 s") : std::to_string(age) + " s";
}

}  // namespace

int run_test_command(const TestOptions& options) {
  settings::Station st;  // no terminal: the engine reads no key, the presenter shows nothing
  if (::faccessat(AT_FDCWD, ".", W_OK, AT_EACCESS) != 0) {
    std::fprintf(stderr, "karvold test: the current directory is not writable: %s\n",
                 std::strerror(errno));
    return kExitFailure;
  }
  if (::faccessat(AT_FDCWD, settings::kStartFlag, F_OK, AT_SYMLINK_NOFOLLOW) == 0 &&
      !options.force) {
    std::fprintf(stderr,
                 "karvold test: %s is present (%s old): another test may be running; "
                 "--force runs anyway\n",
                 settings::kStartFlag, start_flag_age().c_str());
    return kExitFailure;
  }
  settings::load_settings(st, false);
  if (options.size_mb)
    set_field(st.settings, settings::timed_file_size, std::to_string(*options.size_mb));
  if (options.comment) set_field(st.settings, settings::workstation_comment, *options.comment);
  if (options.evaluator) set_field(st.settings, settings::evaluator_name, *options.evaluator);
  if (options.lan) set_field(st.settings, settings::lan_description, *options.lan);

  measure::IntervalTimer timer;
  evaluation::Evaluation ev{timer};
  // The flush after each write pass tells writes that were not yet on the
  // server at the stop mark (the write-behind verdict).
  ev.flush_after_writes = !options.no_flush;
  // Where a check of this mount with --peer left its write-behind finding
  // (probe "peer.write_behind", figures as results::WriteBehindProbe), it goes
  // in ev.write_behind_probe: the verdict then says which holder is
  // indicated. Until checks are kept, the sentence rests on the flush alone.
  BatchPresenter show(st, options);
  catch_signals();
  const TransferResult r = evaluation::run_transfers(st, ev, show);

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
    std::fprintf(stderr, "karvold test: %s\n",
                 evaluation::record_error_text(show.record_error()).c_str());
    status = kExitFailure;
  }
  if (options.json)
    std::fputs(results::to_line(rec).c_str(), stdout);
  else
    print_summary(rec);
  std::fflush(stdout);
  return status;
}

}  // namespace karvold::cli
