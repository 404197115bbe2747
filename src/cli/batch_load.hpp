// cli/batch_load.hpp - `karvold load`: the load engine's batch face. A stop
// source raised by SIGINT or SIGTERM, and a presenter that writes lines
// instead of windows.
#pragma once
#include <csignal>
#include <functional>
#include <string>

#include "cli/options.hpp"
#include "files/share_files.hpp"
#include "load/load_record.hpp"
#include "load/run_protocol.hpp"
#include "load/stop_source.hpp"
#include "settings/coordination.hpp"

namespace karvold::cli {
class PresenceFile;
}

namespace karvold::cli {

// SIGINT and SIGTERM (and SIGHUP, unless it was ignored when the program
// started) ask the run to stop, once; a second one ends the program at once
// (128 + its number), removing the private load file on the way. SIGPIPE (a
// closed output) asks the run to stop too, but is never the second.
void install_stop_signals();
bool stop_requested();
int stop_signal();  // the first signal that asked, 0 for none
// The load loops' stop source: the flag those signals raise.
load::StopSource signal_stop();
// For tests: forget an earlier stop.
void reset_stop();

// The batch face: a line on standard error at each step, the result on
// standard output.
class BatchLoadPresenter : public load::LoadPresenter {
 public:
  explicit BatchLoadPresenter(const settings::Station& st) : st_(st) {}
  void waiting(const load::LoadKind& item) override;
  void notice(load::Notice what) override;
  void running(const load::LoadKind& item) override;
  void result(const load::LoadKind& item, const load::LoadRun& run) override;
  void recorded(const load::LoadKind& item, const load::LoadRun& run) override;
  void done(const load::LoadKind&) override {}
  // The run whose notices this face tells (the errno of a refused file).
  void show_run(const load::LoadRun& run) { run_ = &run; }
  // The station's claim file, whose state follows the run's (waiting,
  // running), and the recorder whose records say who else wrote under this
  // number since `offset` of its file.
  void keep_claim(PresenceFile* presence, load::LoadRecorder* recorder, std::int64_t offset) {
    presence_ = presence;
    recorder_ = recorder;
    claim_offset_ = offset;
  }

  // "station 3 network load" (or "no station network load").
  std::string who(const load::LoadKind& item) const;

 private:
  const settings::Station& st_;
  const load::LoadRun* run_ = nullptr;
  PresenceFile* presence_ = nullptr;
  load::LoadRecorder* recorder_ = nullptr;
  std::int64_t claim_offset_ = 0;
};

// Why a station without a number runs nothing, for standard error; empty
// when the number was taken. `error`: the errno that names why "number.ini"
// was refused (0: none known).
std::string number_failure(settings::NumberOutcome outcome, int error = 0);

// A waiting load refused on a "flag.srt" older than kStaleStartFlagSeconds
// (without --force), said on standard error: kExitFailure; kExitOk to go on.
int refuse_stale_start(const settings::Station& st, const LoadOptions& options,
                       files::ShareAccess& share);

// The timed runs of `karvold load` for any files: options.runs runs (0:
// until a signal), each after the last test's "flag.fin" is gone from
// `share`, each `run_one(face)` with the batch face (a signal as its stop,
// the end watch, --reads and --latency). Returns the exit status.
// `presence`: the station's claim file (none through a URL).
int run_timed_batch(settings::Station& st, const LoadOptions& options, load::LoadRecorder& recorder,
                    files::ShareAccess& share, const std::function<void(load::TimedFace&)>& run_one,
                    PresenceFile* presence = nullptr, std::int64_t claim_offset = 0);

// The result line of a timed run: "station 3 network load: writes 101,
// reads 202, 12.3456 s, 8.18 ops/s, ended by flag.fin, 0 failed".
std::string result_line(const std::string& who, const load::LoadRun& run);

}  // namespace karvold::cli
