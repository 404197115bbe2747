// bench/load/load_bench.cpp - operations per second of each timed load's
// run_load_loop against a bare loop of the same system calls, side by side in
// one run, and the look-ups per second of a waiting station. Every run, ours
// and bare alike, is stopped the way a real one is: by "flag.fin" (or
// "flag.srt" for the wait) made by a second thread after a fixed time.
//
//   load_bench [directory]     (default: a fresh directory under the current one)
#include <fcntl.h>
#include <pty.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "cli/batch_load.hpp"
#include "files/server_io.hpp"
#include "load/generators.hpp"
#include "load/latency_log.hpp"
#include "load/load_record.hpp"
#include "load/load_screens.hpp"
#include "load/load_table.hpp"
#include "load/operations.hpp"
#include "load/run_protocol.hpp"
#include "measure/random.hpp"
#include "screen/terminal/terminal_console.hpp"
#include "support/drained_pty.hpp"

namespace {

using namespace karvold;
using Clock = std::chrono::steady_clock;
constexpr auto kRunTime = std::chrono::milliseconds(200);
constexpr int kRounds = 15;

using Pty = karvold::bench::DrainedPty;

// The terminal console's key test, counted: the waiting loop reports no count
// of its own. One more virtual call per pass.
class CountingConsole : public screen::Console {
 public:
  explicit CountingConsole(screen::Console& inner) : inner_(inner) {}
  std::uint64_t tests = 0;
  bool key_waiting() override {
    ++tests;
    return inner_.key_waiting();
  }
  void present() override {}

 protected:
  int next_key() override { return screen::kKeyEsc; }
  void on_break() override {}

 private:
  screen::Console& inner_;
};

// Makes `name` in the directory after kRunTime and raises `stop`.
class Stopper {
 public:
  Stopper(int dirfd, const char* name) : dirfd_(dirfd), name_(name) {
    thread_ = std::thread([this] {
      std::this_thread::sleep_for(kRunTime);
      int fd = ::openat(dirfd_, name_, O_WRONLY | O_CREAT | O_CLOEXEC, 0666);
      if (fd >= 0) ::close(fd);
      stop.store(true, std::memory_order_relaxed);
    });
  }
  ~Stopper() {
    thread_.join();
    ::unlinkat(dirfd_, name_, 0);
  }
  std::atomic<bool> stop{false};

 private:
  int dirfd_;
  const char* name_;
  std::thread thread_;
};

double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

// Runs `f` (returns operations done) until its stopper fires; operations per second.
template <class F>
double rate(int dirfd, const char* flag, F&& f) {
  Stopper stopper(dirfd, flag);
  const auto t0 = Clock::now();
  const double ops = static_cast<double>(f(stopper.stop));
  return ops / std::chrono::duration<double>(Clock::now() - t0).count();
}

// Medians of the rates, and medians of the ratios taken round by round (each
// round's loops run back to back, so the machine's drifting load cancels).
struct Row {
  const char* load;
  double ours, bare, bare_key, bare_op_only, batch;
  double ratio, ratio_key, ratio_op_only, ratio_batch;
};

// The loops of one load, kRounds times, alternating which goes first. `bare`
// takes the console whose key test it makes before each operation, or none.
// `ours` takes the stop source the loop asks: ESC at the terminal console (the
// interactive face) or the signal flag (`karvold load`).
template <class Ours, class Bare, class BareOpOnly>
Row measure_row(int dirfd, screen::Console& con, const char* name, Ours ours_on, Bare bare,
                BareOpOnly bare_op_only) {
  std::vector<double> a, b, k, c, d;
  auto ours = [&](std::atomic<bool>&) { return ours_on(load::StopSource::keys(con)); };
  auto batch = [&](std::atomic<bool>&) { return ours_on(cli::signal_stop()); };
  auto plain = [&](std::atomic<bool>& stop) { return bare(stop, nullptr); };
  auto keyed = [&](std::atomic<bool>& stop) { return bare(stop, &con); };
  for (int r = 0; r < kRounds; ++r) {
    if (r % 2 == 0) {
      a.push_back(rate(dirfd, settings::kFinishFlag, ours));
      b.push_back(rate(dirfd, settings::kFinishFlag, plain));
    } else {
      b.push_back(rate(dirfd, settings::kFinishFlag, plain));
      a.push_back(rate(dirfd, settings::kFinishFlag, ours));
    }
    k.push_back(rate(dirfd, settings::kFinishFlag, keyed));
    c.push_back(rate(dirfd, settings::kFinishFlag, bare_op_only));
    d.push_back(rate(dirfd, settings::kFinishFlag, batch));
  }
  std::vector<double> ratio, ratio_key, ratio_op_only, ratio_batch;
  for (std::size_t r = 0; r < a.size(); ++r) {
    ratio.push_back(a[r] / b[r]);
    ratio_key.push_back(a[r] / k[r]);
    ratio_op_only.push_back(a[r] / c[r]);
    ratio_batch.push_back(d[r] / a[r]);
  }
  return Row{name,
             median(a),
             median(b),
             median(k),
             median(c),
             median(d),
             median(ratio),
             median(ratio_key),
             median(ratio_op_only),
             median(ratio_batch)};
}

// The batch face with and without --latency: the same watched loop, the
// plain operation against the one timed call by call; rounds alternate which
// goes first, the ratio (timed / plain) is the median of the rounds' ratios.
struct LatencyRow {
  const char* load;
  double plain, timed, ratio;
};
template <class Plain, class Timed>
LatencyRow measure_latency(int dirfd, const char* name, Plain plain, Timed timed) {
  std::vector<double> a, b, ratio;
  for (int r = 0; r < kRounds; ++r) {
    if (r % 2 == 0) {
      a.push_back(rate(dirfd, settings::kFinishFlag, plain));
      b.push_back(rate(dirfd, settings::kFinishFlag, timed));
    } else {
      b.push_back(rate(dirfd, settings::kFinishFlag, timed));
      a.push_back(rate(dirfd, settings::kFinishFlag, plain));
    }
    ratio.push_back(b.back() / a.back());
  }
  return LatencyRow{name, median(a), median(b), median(ratio)};
}

bool finish_flag(int dirfd) {
  struct stat sb;
  return ::fstatat(dirfd, settings::kFinishFlag, &sb, AT_SYMLINK_NOFOLLOW) == 0;
}

void commit_bare(int fd) {
  int d = ::dup(fd);
  if (d >= 0) ::close(d);
}

// The bare loop: the operation's calls and the finish-flag look-ups, with the
// console's key test before each operation when `key` is given.
template <class Op>
std::uint64_t bare_loop(Op& op, std::uint32_t interval, int dirfd, screen::Console* key) {
  for (std::uint64_t i = 0;; ++i) {
    if (key && key->key_waiting()) return i;
    op();
    if (i % interval == 0 && finish_flag(dirfd)) return i + 1;
  }
}

// The operation's calls alone, until `stop` is set.
template <class Op>
std::uint64_t operation_only_loop(Op& op, const std::atomic<bool>& stop) {
  std::uint64_t i = 0;
  for (; !stop.load(std::memory_order_relaxed); ++i) op();
  return i;
}

}  // namespace

int main(int argc, char** argv) {
  std::string path;
  bool made = false;
  if (argc > 1) {
    path = argv[1];
  } else {
    char tmpl[] = "karvold-bench-XXXXXX";
    if (!::mkdtemp(tmpl)) {
      std::perror("mkdtemp");
      return 1;
    }
    path = tmpl;
    made = true;
  }
  const int dirfd = ::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dirfd < 0) {
    std::perror(path.c_str());
    return 1;
  }
  const files::SharedDir dir(dirfd);
  files::PosixShare share(dir);
  Pty pty;
  screen::terminal::TerminalConsole con(pty.slave(), pty.slave());
  if (!con.ok()) {
    std::fprintf(stderr, "terminal: %s\n", con.error());
    return 1;
  }
  settings::Station st(con, dir);
  measure::IntervalTimer timer;
  st.station_number[0] = '7';
  std::vector<Row> rows;
  std::vector<LatencyRow> latency_rows;
  load::LoadRecorder recorder(st);
  // The batch face's watch, armed as a run arms it (flag.srt seen, no lag).
  auto watched = [&]() -> load::EndWatch& {
    static load::EndWatch watch;
    watch.arm(dir, true, 0);
    return watch;
  };
  std::uint32_t failed = 0;  // the operations' failure count, as a run keeps it
  bool network_direct = false, disk_direct = false;

  // Network speed, 2 reads per write (the default), poll interval 100.
  {
    load::PrivateLoadFile file(st, {1});
    network_direct = file.direct();
    alignas(files::kTransferAlignment) unsigned char byte[files::kTransferAlignment] = {};
    const int fd = file.fd();
    const std::uint32_t interval = load::kLoadKinds[load::kNetworkKind].poll_interval;
    auto op = [&] {
      ::lseek(fd, 0, SEEK_SET);
      ssize_t w = ::write(fd, byte, 1);
      (void)w;
      commit_bare(fd);
      for (int k = 0; k < 2; ++k) {
        ::lseek(fd, 0, SEEK_SET);
        ssize_t r = ::read(fd, byte, 1);
        (void)r;
        commit_bare(fd);
      }
    };
    rows.push_back(measure_row(
        dirfd, con, "network speed (1-byte write, 2 reads, commits)",
        [&](load::StopSource stop) {
          return load::run_load_loop(
              dir, stop, timer,
              load::NetworkOperation<files::PosixShare, int>{&share, fd, 2, byte, &failed},
              interval);
        },
        [&](std::atomic<bool>&, screen::Console* key) {
          return bare_loop(op, interval, dirfd, key);
        },
        [&](std::atomic<bool>& stop) { return operation_only_loop(op, stop); }));
    load::LatencyLog log(load::kLoadKinds[load::kNetworkKind].latency_operations);
    load::LoopStop end;
    const load::NetworkOperation<files::PosixShare, int> plain{&share, fd, 2, byte, &failed};
    latency_rows.push_back(measure_latency(
        dirfd, "network speed: write, read, commit",
        [&](std::atomic<bool>&) {
          return load::run_load_loop(dir, cli::signal_stop(), timer, plain, interval, end,
                                     watched());
        },
        [&](std::atomic<bool>&) {
          log.begin(files::monotonic_ns());
          return load::run_load_loop(
              dir, cli::signal_stop(), timer,
              load::TimedNetworkOperation<files::PosixShare, int>{plain, &log}, interval, end,
              watched());
        }));
  }

  // Hard disk access, poll interval 10.
  {
    load::PrivateLoadFile file(st, {load::kBlockSize, load::kDiskReadSize});
    disk_direct = file.direct();
    void* block = files::alloc_transfer_buffer(load::kBlockSize);
    const int fd = file.fd();
    for (std::size_t k = 0; k < load::kDiskFileBlocks; ++k)
      if (::pwrite(fd, block, load::kBlockSize, static_cast<off_t>(k * load::kBlockSize)) < 0)
        return 1;
    const std::uint32_t interval = load::kLoadKinds[load::kDiskKind].poll_interval;
    measure::Random random;
    auto op = [&] {
      const std::uint32_t b = static_cast<std::uint32_t>(random.next_random()) % 10u;
      ::lseek(fd, static_cast<off_t>(b * load::kBlockSize), SEEK_SET);
      ssize_t r = ::read(fd, block, load::kDiskReadSize);
      (void)r;
    };
    rows.push_back(measure_row(
        dirfd, con, "hard disk access (seek, 1025-byte read)",
        [&](load::StopSource stop) {
          random.seed_random(load::kDiskSeed);
          return load::run_load_loop(
              dir, stop, timer,
              load::DiskOperation<files::PosixShare, int>{&share, fd, block, &random, &failed},
              interval);
        },
        [&](std::atomic<bool>&, screen::Console* key) {
          random.seed_random(load::kDiskSeed);
          return bare_loop(op, interval, dirfd, key);
        },
        [&](std::atomic<bool>& stop) {
          random.seed_random(load::kDiskSeed);
          return operation_only_loop(op, stop);
        }));
    load::LatencyLog log(load::kLoadKinds[load::kDiskKind].latency_operations);
    load::LoopStop end;
    const load::DiskOperation<files::PosixShare, int> plain{&share, fd, block, &random, &failed};
    latency_rows.push_back(measure_latency(
        dirfd, "hard disk access: read",
        [&](std::atomic<bool>&) {
          random.seed_random(load::kDiskSeed);
          return load::run_load_loop(dir, cli::signal_stop(), timer, plain, interval, end,
                                     watched());
        },
        [&](std::atomic<bool>&) {
          random.seed_random(load::kDiskSeed);
          log.begin(files::monotonic_ns());
          return load::run_load_loop(dir, cli::signal_stop(), timer,
                                     load::TimedDiskOperation<files::PosixShare, int>{plain, &log},
                                     interval, end, watched());
        }));
    files::free_transfer_buffer(block);
  }

  // Directory access, poll interval 100.
  {
    const std::uint32_t interval = load::kLoadKinds[load::kDirectoryKind].poll_interval;
    auto op = [&] {
      struct stat sb;
      ::fstatat(dirfd, load::kLookupName, &sb, AT_SYMLINK_NOFOLLOW);
    };
    rows.push_back(measure_row(
        dirfd, con, "directory access (look-up of a missing name)",
        [&](load::StopSource stop) {
          return load::run_load_loop(dir, stop, timer,
                                     load::DirectoryOperation<files::PosixShare>{&share, &failed},
                                     interval);
        },
        [&](std::atomic<bool>&, screen::Console* key) {
          return bare_loop(op, interval, dirfd, key);
        },
        [&](std::atomic<bool>& stop) { return operation_only_loop(op, stop); }));
    load::LatencyLog log(load::kLoadKinds[load::kDirectoryKind].latency_operations);
    load::LoopStop end;
    const load::DirectoryOperation<files::PosixShare> plain{&share, &failed};
    latency_rows.push_back(measure_latency(
        dirfd, "directory access: look-up",
        [&](std::atomic<bool>&) {
          return load::run_load_loop(dir, cli::signal_stop(), timer, plain, interval, end,
                                     watched());
        },
        [&](std::atomic<bool>&) {
          log.begin(files::monotonic_ns());
          return load::run_load_loop(dir, cli::signal_stop(), timer,
                                     load::TimedDirectoryOperation<files::PosixShare>{plain, &log},
                                     interval, end, watched());
        }));
  }

  // A waiting station: one key test and one look-up of "flag.srt" per pass.
  double wait_ours, wait_bare, wait_ratio;
  {
    CountingConsole counting(con);
    settings::Station waiting(counting, dir);
    waiting.settings.field(settings::load_wait_flag)[0] = 'Y';
    std::vector<double> ours, bare, ratio;
    for (int r = 0; r < kRounds; ++r) {
      ours.push_back(rate(dirfd, settings::kStartFlag, [&](std::atomic<bool>&) {
        counting.tests = 0;
        load::await_start(waiting);
        return counting.tests;
      }));
      bare.push_back(rate(dirfd, settings::kStartFlag, [&](std::atomic<bool>&) {
        struct stat sb;
        std::uint64_t i = 1;
        for (; ::fstatat(dirfd, settings::kStartFlag, &sb, AT_SYMLINK_NOFOLLOW) != 0; ++i) {
        }
        return i;
      }));
      ratio.push_back(ours.back() / bare.back());
    }
    wait_ours = median(ours);
    wait_bare = median(bare);
    wait_ratio = median(ratio);
  }
  con.close();

  std::printf("private load files: network speed %s I/O, hard disk access %s I/O\n\n",
              network_direct ? "direct" : "ordinary", disk_direct ? "direct" : "ordinary");
  std::printf(
      "| load | ours (ops/s) | bare, same calls (ops/s) | ratio | bare + key test "
      "(ops/s) | ratio | bare, operation only (ops/s) | ratio | batch face (ops/s) | batch / "
      "ours |\n"
      "|---|---:|---:|---:|---:|---:|---:|---:|---:|---:|\n");
  for (const Row& r : rows)
    std::printf("| %s | %.0f | %.0f | %.3f | %.0f | %.3f | %.0f | %.3f | %.0f | %.3f |\n", r.load,
                r.ours, r.bare, r.ratio, r.bare_key, r.ratio_key, r.bare_op_only, r.ratio_op_only,
                r.batch, r.ratio_batch);
  std::printf(
      "\nwaiting station: %.0f look-ups of flag.srt per second "
      "(bare fstatat loop %.0f, ratio %.3f)\n",
      wait_ours, wait_bare, wait_ratio);

  std::printf(
      "\n| load (karvold load, watched loop) | plain (ops/s) | --latency (ops/s) | "
      "--latency / plain |\n|---|---:|---:|---:|\n");
  for (const LatencyRow& r : latency_rows)
    std::printf("| %s | %.0f | %.0f | %.3f |\n", r.load, r.plain, r.timed, r.ratio);

  ::close(dirfd);
  if (made) std::filesystem::remove_all(path);
  return 0;
}
