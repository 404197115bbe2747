// cli/share_evaluation.cpp - `karvold test --share URL`: the batch test through a
// protocol's client library, with the batch face of the test through a mount
// (run_batch_test) around the URL engine (evaluation/share_engine.hpp); with
// --trials a series through the URL; and `--compare-client URL`, series
// through the current directory's mount and through the URL of the same
// directory, interleaved.
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <random>
#include <thread>

#include "cli/batch.hpp"
#include "cli/output_streams.hpp"
#include "cli/series.hpp"
#include "cli/share_station.hpp"
#include "cli/signal_stop.hpp"
#include "evaluation/share_engine.hpp"
#include "files/clock.hpp"
#include "settings/coordination.hpp"

namespace karvold::cli {

namespace {

// A series' side through the URL: the flags, the test file, the records and
// the load records all through the backend. No handler's duties (a handler
// cannot make library calls): a trial reads the stop flag after each
// transfer and winds itself up through the library, and the series lowers
// the flags through it.
template <files::ShareFiles B>
struct UrlSide : SeriesSide {
  evaluation::ShareTest<B> test;

  UrlSide(B& share, const evaluation::ShareFacts& facts, const std::atomic<int>& stop)
      : test{share, facts, &stop} {
    signal_wind_up = false;
  }

  void raise_flags() override {
    evaluation::share_detail::lower_flag(test.share, settings::kFinishFlag);
    evaluation::share_detail::raise_flag(test.share, settings::kStartFlag);
  }
  int lower_flags() override {
    evaluation::share_detail::lower_flag(test.share, settings::kStartFlag);
    return evaluation::share_detail::raise_flag(test.share, settings::kFinishFlag);
  }
  void remove_finish_flag() override {
    evaluation::share_detail::lower_flag(test.share, settings::kFinishFlag);
  }
  bool runs_pending() override {
    return !evaluation::share_runs_without_record(test.share).empty();
  }
  std::vector<results::GatheredLoad> load_records() override {
    return evaluation::share_load_records(test.share);
  }
  evaluation::TransferResult run_trial(evaluation::TransferPresenter& show) override {
    return evaluation::run_share_transfers(test, *st, *ev, show, &series);
  }
};

// A URL side whose settings are the shared directory's "file.ini" with the
// options in place; nullptr (usage, said) where no test size results.
template <files::ShareFiles B>
std::unique_ptr<UrlSide<B>> open_url_side(B& share, const ShareStation& station,
                                          const TestOptions& options,
                                          const std::atomic<int>& stop) {
  auto side = std::make_unique<UrlSide<B>>(share, station.facts, stop);
  side->label = "through the URL";
  side->where = station.facts.share.url;
  side->st = std::make_unique<settings::Station>();  // no directory of this machine's
  evaluation::load_share_settings(share, side->st->settings);
  // file.ini through the library: a share without one reads as size 0.
  if (!apply_option_fields(side->st->settings, options, true)) return nullptr;
  return side;
}

// "flag.srt" through the URL: another test may be running. Refused (said)
// unless --force.
template <files::ShareFiles B>
bool share_start_flag_refused(B& share, const TestOptions& options) {
  files::ShareStat flag;
  if (options.force || share.stat(settings::kStartFlag, flag) != 0) return false;
  const long age = static_cast<long>((files::read_realtime_ns() - flag.mtime_ns) / 1'000'000'000);
  std::fprintf(stderr,
               "karvold test: %s is present (%ld s old): another test may be running; "
               "--force runs anyway\n",
               settings::kStartFlag, age < 0 ? 0L : age);
  return true;
}

// Whether the URL's directory is the current directory: a file made here
// under a name of 32 random bits is looked up through the URL (for up to two
// seconds, for a client that creates late), then removed. Empty when seen;
// otherwise why not.
template <files::ShareFiles B>
std::string same_directory_problem(B& share, const std::string& url) {
  std::random_device rd;
  char name[32];
  std::snprintf(name, sizeof name, "probe-%08x.tmp", static_cast<unsigned>(rd()));
  // Read-write, as every file written here: a write-only open takes an
  // smbnetfs view down.
  const int fd = ::open(name, O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644);
  if (fd < 0)
    return std::string("a probe file could not be made in the current directory: ") +
           std::strerror(errno);
  ::close(fd);
  bool seen = false;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(2);
  while (!(seen = share.exists(name)) && std::chrono::steady_clock::now() < deadline)
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  ::unlink(name);
  if (seen) return {};
  return std::string("a file made in the current directory (") + name + ") is not seen through " +
         url + ": the URL does not name this directory";
}

}  // namespace

int run_share_test_command(const TestOptions& options) {
  if (const std::string problem = share_usage_problem(*options.share, options.credentials);
      !problem.empty()) {
    std::fprintf(stderr, "karvold test: %s\n", problem.c_str());
    return kExitUsage;
  }
  // From here a signal ends the test, or the series' trial, through the
  // library's calls, as a signal's handler ends it through a mount.
  const std::atomic<int>& stop = stop_on_signals();
  ShareStation station;
  std::string error;
  if (!connect_share(*options.share, options.credentials, options.timeout_seconds * 1000, station,
                     error, &stop)) {
    if (stop.load() != 0) return exit_status_for_signal(stop.load());
    std::fprintf(stderr, "karvold test: %s\n", error.c_str());
    return kExitFailure;
  }
  const int status = with_backend(station, [&](auto& share) -> int {
    // Another test may be running where "flag.srt" is present.
    if (share_start_flag_refused(share, options)) return kExitFailure;
    if (options.trials > 1) {
      std::vector<std::unique_ptr<SeriesSide>> sides;
      auto side = open_url_side(share, station, options, stop);
      if (!side) return kExitUsage;
      sides.push_back(std::move(side));
      return run_series_sides(options, sides, &stop);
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

int run_compare_client_command(const TestOptions& options) {
  const std::string& url = *options.compare_client;
  if (options.trials < kFewestTrials) {
    std::fprintf(stderr,
                 "karvold test: --compare-client: takes --trials N, %d..%d; no trial was run\n",
                 kFewestTrials, kMostTrials);
    return kExitUsage;
  }
  if (const std::string problem = share_usage_problem(url, options.credentials); !problem.empty()) {
    std::fprintf(stderr, "karvold test: --compare-client: %s\n", problem.c_str());
    return kExitUsage;
  }
  if (const std::string gone = deleted_directory_problem(); !gone.empty()) {
    std::fprintf(stderr, "karvold test: %s\n", gone.c_str());
    return kExitFailure;
  }
  if (::faccessat(AT_FDCWD, ".", W_OK, AT_EACCESS) != 0) {
    std::fprintf(stderr, "karvold test: the current directory is not writable: %s\n",
                 std::strerror(errno));
    return kExitFailure;
  }
  // The trials through the URL end on a signal through the library's calls;
  // those through the mount by the series' handler.
  const std::atomic<int>& stop = stop_on_signals();
  ShareStation station;
  std::string error;
  if (!connect_share(url, options.credentials, options.timeout_seconds * 1000, station, error,
                     &stop)) {
    if (stop.load() != 0) return exit_status_for_signal(stop.load());
    std::fprintf(stderr, "karvold test: --compare-client: %s\n", error.c_str());
    return kExitFailure;
  }
  return with_backend(station, [&](auto& share) -> int {
    if (const std::string problem = same_directory_problem(share, station.facts.share.url);
        !problem.empty()) {
      std::fprintf(stderr, "karvold test: --compare-client: %s; no trial was run\n",
                   problem.c_str());
      return kExitUsage;
    }
    int status = 0;
    std::unique_ptr<SeriesSide> mount = open_posix_side(options, ".", false, status);
    if (!mount) return status;
    auto url_side = open_url_side(share, station, options, stop);
    if (!url_side) return kExitUsage;
    // One directory: the mount's calls hold its flags for both series, with
    // a signal's duties; the URL's trials mark their windows on the same flag.
    mount->label = "through the mount";
    if (char* cwd = ::getcwd(nullptr, 0)) {
      mount->where = cwd;
      std::free(cwd);
    }
    mount->series.side = "mount";
    mount->series.paired_with = "1";
    url_side->series.side = "url";
    url_side->series.paired_with = "0";
    url_side->flags = mount.get();
    std::vector<std::unique_ptr<SeriesSide>> sides;
    sides.push_back(std::move(mount));
    sides.push_back(std::move(url_side));
    const int result = run_series_sides(options, sides, &stop);
    if (stop.load() != 0) return result;
    if (!options.json)
      std::printf("The client's share of each figure: karvold report --client-effect %s\n",
                  sides[0]->series.id.c_str());
    flush_stdout();
    return result;
  });
}

}  // namespace karvold::cli
