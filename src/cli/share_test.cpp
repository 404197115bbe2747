// cli/share_test.cpp - `karvold test --share URL`: the batch test through a
// protocol's client library, with the batch face of the test through a mount
// (run_batch_test) around the URL engine (evaluation/share_engine.hpp).
#include <chrono>
#include <cstdio>
#include <thread>

#include "cli/batch.hpp"
#include "cli/share_station.hpp"
#include "cli/signal_stop.hpp"
#include "evaluation/share_engine.hpp"
#include "files/clock.hpp"
#include "settings/coordination.hpp"

namespace karvold::cli {

int run_share_test_command(const TestOptions& options) {
  if (const std::string problem = share_usage_problem(*options.share, options.credentials);
      !problem.empty()) {
    std::fprintf(stderr, "karvold test: %s\n", problem.c_str());
    return kExitUsage;
  }
  if (options.trials > 1) {
    std::fprintf(stderr, "karvold test: --trials: not with --share; no trial was run\n");
    return kExitUsage;
  }
  // From here a signal ends the test through the library's calls, as a
  // signal's handler ends it through a mount.
  const std::atomic<int>& stop = stop_on_signals();
  ShareStation station;
  std::string error;
  if (!connect_share(*options.share, options.credentials, files::SmbShare::kDefaultTimeoutMs,
                     station, error)) {
    if (stop.load() != 0) return exit_status_for_signal(stop.load());
    std::fprintf(stderr, "karvold test: %s\n", error.c_str());
    return kExitFailure;
  }
  const int status = with_backend(station, [&](auto& share) -> int {
    // Another test may be running where "flag.srt" is present.
    files::ShareStat flag;
    if (!options.force && share.stat(settings::kStartFlag, flag) == 0) {
      const long age =
          static_cast<long>((files::read_realtime_ns() - flag.mtime_ns) / 1'000'000'000);
      std::fprintf(stderr,
                   "karvold test: %s is present (%ld s old): another test may be running; "
                   "--force runs anyway\n",
                   settings::kStartFlag, age < 0 ? 0L : age);
      return kExitFailure;
    }
    settings::Station st;  // no terminal, and no shared directory of this machine's
    evaluation::load_share_settings(share, st.settings);
    // file.ini through the library: a share without one reads as size 0.
    if (!apply_option_fields(st.settings, options, true)) return kExitUsage;
    evaluation::ShareTest<std::remove_reference_t<decltype(share)>> test{share, station.facts,
                                                                         &stop};
    const auto hold = [&share, &stop](int seconds) {
      const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
      while (std::chrono::steady_clock::now() < deadline && stop.load() == 0 &&
             !evaluation::share_runs_without_record(share).empty())
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
    };
    return run_batch_test(st, options, hold,
                          [&](evaluation::Evaluation& ev, evaluation::TransferPresenter& show) {
                            return evaluation::run_share_transfers(test, st, ev, show);
                          });
  });
  // A signal after the test's own end leaves nothing to undo.
  return stop.load() != 0 ? exit_status_for_signal(stop.load()) : status;
}

}  // namespace karvold::cli
