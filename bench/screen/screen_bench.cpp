// bench/screen/screen_bench.cpp - the terminal backend on a pseudo-terminal
// this benchmark creates (its other end drained by a thread), measured side by
// side with the things it is compared with:
//   key_waiting() per call vs one fstatat() of a missing name on the local disk
//   (target: below 5%), and a full repaint of the main screen (target: well
//   under 16 ms).
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <pty.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <string>
#include <thread>

#include "screen/blocks.hpp"
#include "screen/terminal/terminal_console.hpp"
#include "support/drained_pty.hpp"

namespace {

using karvold::screen::terminal::TerminalConsole;

using Pty = karvold::bench::DrainedPty;

Pty* g_pty = nullptr;
TerminalConsole* g_con = nullptr;

// Called through the Console interface, as the load loops call it.
void BM_KeyWaiting(benchmark::State& state) {
  karvold::screen::Console* con = g_con;
  benchmark::DoNotOptimize(con);
  for (auto _ : state) benchmark::DoNotOptimize(con->key_waiting());
}
BENCHMARK(BM_KeyWaiting);

// What the gate's common case is made of: one read of the coarse clock.
void BM_CoarseClock(benchmark::State& state) {
  timespec t;
  for (auto _ : state) {
    clock_gettime(CLOCK_MONOTONIC_COARSE, &t);
    benchmark::DoNotOptimize(t);
  }
}
BENCHMARK(BM_CoarseClock);

// The directory access load's operation: a look-up of a name that is not there.
void BM_FstatatMissing(benchmark::State& state) {
  struct stat st;
  for (auto _ : state)
    benchmark::DoNotOptimize(::fstatat(AT_FDCWD, "zxqwwqxz.kjv", &st, AT_SYMLINK_NOFOLLOW));
}
BENCHMARK(BM_FstatatMissing);

// A menu key: the main screen painted into the model, then out to the terminal.
// curses sends only the cells that changed, as the program does.
void BM_RepaintMainScreen(benchmark::State& state) {
  for (auto _ : state) {
    karvold::screen::draw_main_screen(*g_con);
    g_con->present();
  }
}
BENCHMARK(BM_RepaintMainScreen)->Unit(benchmark::kMicrosecond);

// The worst case: every other repaint changes all 2000 cells (the main screen
// against a full screen of other glyphs and colours), so every cell is sent.
void BM_RepaintEveryCell(benchmark::State& state) {
  bool flip = false;
  for (auto _ : state) {
    if (flip) {
      karvold::screen::draw_main_screen(*g_con);
    } else {
      g_con->set_window(1, 1, 25, 80);
      g_con->set_background(2);
      g_con->set_text_colour(14);
      g_con->clear_screen();
      for (int i = 0; i < 25 * 80 - 1; ++i)
        g_con->write_glyph(static_cast<unsigned char>(176 + i % 48));
    }
    flip = !flip;
    g_con->present();
  }
}
BENCHMARK(BM_RepaintEveryCell)->Unit(benchmark::kMicrosecond);

// Keeps the per-iteration times so that main can print the ratio.
class RatioReporter : public benchmark::ConsoleReporter {
 public:
  explicit RatioReporter(OutputOptions options) : ConsoleReporter(options) {}
  void ReportRuns(const std::vector<Run>& runs) override {
    for (const Run& r : runs)
      if (r.run_type == Run::RT_Iteration && r.iterations > 0)
        ns_[r.benchmark_name()] = r.real_accumulated_time * 1e9 / static_cast<double>(r.iterations);
    ConsoleReporter::ReportRuns(runs);
  }
  double ns(const std::string& name) const {
    auto it = ns_.find(name);
    return it == ns_.end() ? 0 : it->second;
  }

 private:
  std::map<std::string, double> ns_;
};

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  setenv("TERM", "xterm-256color", 0);  // a terminal type when run without one
  // The look-ups go to a fresh directory on the local disk (the working directory's file system).
  char dir[] = "screen_bench.XXXXXX";
  if (mkdtemp(dir) == nullptr || chdir(dir) != 0) {
    std::perror("mkdtemp");
    return 1;
  }
  int code = 0;
  {
    Pty pty;
    g_pty = &pty;
    TerminalConsole con(pty.slave(), pty.slave());
    if (!con.ok()) {
      std::fprintf(stderr, "screen_bench: %s\n", con.error());
      code = 1;
    } else {
      g_con = &con;
      karvold::screen::draw_main_screen(con);
      con.present();
      RatioReporter reporter(::isatty(STDOUT_FILENO) ? benchmark::ConsoleReporter::OO_Defaults
                                                     : benchmark::ConsoleReporter::OO_Tabular);
      // Console output goes to stderr while curses owns the pty; stdout is ours.
      benchmark::RunSpecifiedBenchmarks(&reporter);
      con.close();
      g_con = nullptr;
      const double kw = reporter.ns("BM_KeyWaiting"), st = reporter.ns("BM_FstatatMissing");
      if (kw > 0 && st > 0)
        std::printf(
            "\nkey_waiting %.2f ns / fstatat of a missing name %.1f ns = %.2f%% (target < 5%%)\n",
            kw, st, 100.0 * kw / st);
      const double rp = reporter.ns("BM_RepaintMainScreen"),
                   all = reporter.ns("BM_RepaintEveryCell");
      if (rp > 0)
        std::printf(
            "main screen repaint %.1f us; every cell sent %.1f us (target well under 16 ms)\n",
            rp / 1e3, all / 1e3);
    }
  }
  if (chdir("..") == 0) rmdir(dir);
  return code;
}
