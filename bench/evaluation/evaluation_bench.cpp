// evaluation_bench - the evaluation test's own figures against a bare loop of
// the same system calls on the same file system, size, offsets and direct-I/O
// mode, side by side in one run. Also runs single tests for the memory and
// system-call checks of run.sh, and says what the direct-I/O check chooses.
//
//   evaluation_bench compare DIR MB ROUNDS   table of ours, the batch form, bare and ratios
//   evaluation_bench noise DIR MB ROUNDS     the same with the bare loop against itself
//   evaluation_bench one DIR MB              one evaluation test, nothing else
//   evaluation_bench dio DIR...              the direct-I/O choice per directory
//   evaluation_bench latency DIR MB ROUNDS   the cost of --latency: timed passes against plain
//                                            ones, interleaved, with the plain against itself
//   evaluation_bench latency-gettime ...     the same with the timed passes on clock_gettime
//   evaluation_bench memory DIR MB [latency] one test (timed with `latency`), its peak memory
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "evaluation/evaluation_menu.hpp"
#include "evaluation/latency_clock.hpp"
#include "files/server_io.hpp"
#include "measure/random.hpp"
#include "results/latency_histogram.hpp"
#include "screen/scripted/scripted_console.hpp"
#include "settings/settings_file.hpp"

namespace ev = karvold::evaluation;
namespace files = karvold::files;

namespace {

constexpr const char* kNames[4] = {"seq write", "seq read", "rand read", "rand write"};

struct TempDirIn {
  std::string path;
  int fd = -1;
  explicit TempDirIn(const std::string& parent) {
    std::string t = parent + "/karvold-bench-XXXXXX";
    if (!mkdtemp(t.data())) {
      std::perror("mkdtemp");
      std::exit(1);
    }
    path = t;
    fd = ::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  }
  ~TempDirIn() {
    ::close(fd);
    std::error_code ec;
    std::filesystem::remove_all(path, ec);
  }
};

void write_settings(const TempDirIn& d, int mb) {
  karvold::settings::SettingsRecord r;
  const std::string size = std::to_string(mb);
  std::copy(size.begin(), size.end(), r.field(karvold::settings::timed_file_size));
  const int fd = ::openat(d.fd, "file.ini", O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (fd < 0 ||
      ::write(fd, r.bytes.data(), r.bytes.size()) != static_cast<ssize_t>(r.bytes.size())) {
    std::perror("file.ini");
    std::exit(1);
  }
  ::close(fd);
}

double now_ms() {
  timespec ts;
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return static_cast<double>(ts.tv_sec) * 1e3 + static_cast<double>(ts.tv_nsec) / 1e6;
}
double ms_of(const timespec& ts) {
  return static_cast<double>(ts.tv_sec) * 1e3 + static_cast<double>(ts.tv_nsec) / 1e6;
}

// The interactive face, timed at its end: from the last stop mark (the
// timer's own reading) to the record appended, and the whole run.
struct Tail {
  double whole_ms = 0, tail_ms = 0;
  double record_ms = 0;  // of the tail: from the wind-up's end (completed) to the record appended
};
class TimedScreen : public ev::EvaluationScreen {
 public:
  TimedScreen(karvold::settings::Station& st, const ev::Evaluation& e, Tail& tail)
      : EvaluationScreen(st, e), ev_(e), tail_(tail) {}
  void completed(const ev::TransferResult& r) override {
    completed_ms_ = now_ms();
    EvaluationScreen::completed(r);
  }
  void finish(ev::RecordSink& sink, const ev::TransferResult& r) override {
    sink.append();
    const double t = now_ms();
    tail_.tail_ms = t - ms_of(ev_.timer.stop_raw);
    tail_.record_ms = t - completed_ms_;
    EvaluationScreen::finish(sink, r);  // the title and the key; appends no second time
  }

 private:
  const ev::Evaluation& ev_;
  Tail& tail_;
  double completed_ms_ = 0;
};

// One whole evaluation test as the program runs it (the settings read, the
// interactive face); returns its time matrix.
ev::Matrix run_ours(const std::string& dir, int mb, bool& direct, Tail* tail = nullptr) {
  TempDirIn d(dir);
  write_settings(d, mb);
  karvold::screen::ScriptedConsole con;
  karvold::settings::Station st(con, files::SharedDir(d.fd));
  karvold::measure::IntervalTimer timer;
  ev::Evaluation e{timer};
  e.test_root = d.path;
  con.key('k');
  karvold::settings::load_settings(st, false);
  Tail t;
  TimedScreen screen(st, e, t);
  const double t0 = now_ms();
  ev::run_transfers(st, e, screen);
  t.whole_ms = now_ms() - t0;
  if (tail) *tail = t;
  direct = e.last_direct;
  return e.time_matrix;
}

// One whole `karvold test --json --no-flush` in a directory of its own under
// `dir`, the batch face as a script runs it in the interactive station's
// sequence (no flush after the write passes); its time matrix from the record
// printed.
ev::Matrix run_batch(const std::string& dir, int mb, bool& direct) {
  TempDirIn d(dir);
  int p[2];
  if (::pipe(p) != 0) std::exit(1);
  const pid_t pid = ::fork();
  if (pid == 0) {
    ::dup2(p[1], 1);
    ::close(p[0]);
    ::close(p[1]);
    const int null = ::open("/dev/null", O_RDWR);
    ::dup2(null, 0);
    ::dup2(null, 2);
    if (::chdir(d.path.c_str()) != 0) ::_exit(126);
    const std::string size = std::to_string(mb);
    ::execl(KARVOLD_BINARY, "karvold", "test", "--size", size.c_str(), "--json", "--fin-hold", "0",
            "--no-flush", static_cast<char*>(nullptr));
    ::_exit(127);
  }
  ::close(p[1]);
  std::string out;
  char buf[8192];
  for (ssize_t n; (n = ::read(p[0], buf, sizeof buf)) > 0;)
    out.append(buf, static_cast<std::size_t>(n));
  ::close(p[0]);
  int status = 0;
  ::waitpid(pid, &status, 0);
  ev::Matrix m{};
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
    std::fprintf(stderr, "karvold test failed (status %d)\n", status);
    std::exit(1);
  }
  const auto rec = nlohmann::json::parse(out);
  direct = rec["io"]["mode"] == "direct";
  std::size_t i = 0;
  for (const auto& x : rec["measurements"]) {
    m[i / 4][i % 4] = x["elapsed_ms"].get<float>();
    ++i;
  }
  return m;
}

// The same twelve passes as bare loops, timed with a nanosecond clock.
// Returns milliseconds; -1 in a cell where a transfer failed.
std::array<std::array<double, 4>, 3> run_bare(const std::string& dir, int mb, bool& direct) {
  TempDirIn d(dir);
  std::array<std::array<double, 4>, 3> out{};
  files::ServerFile f =
      files::open_server_file(files::SharedDir(d.fd), "2", {512, 4096, 16384}, O_EXCL);
  if (!f.fd.ok()) {
    std::perror("bare open");
    std::exit(1);
  }
  direct = f.direct;
  const int fd = f.fd.get();
  void* buf = files::alloc_transfer_buffer(16384);
  const std::int32_t size = mb * 1048576;
  for (std::size_t b = 0; b < 3; ++b) {
    const std::int32_t block = karvold::results::kBlockSizes[b];
    const auto ub = static_cast<std::size_t>(block);
    const auto sb = static_cast<ssize_t>(block);
    for (int op = 0; op < 4; ++op) {
      // Four loops of the same shape as the program's: one call, one compare.
      ssize_t got = sb;
      double t0 = 0, t1 = 0;
      karvold::measure::Random rng;
      rng.seed_random(ev::kRandomSeed);
      const std::int32_t n = size / block, span = size - block;
      if (op < 2) ::lseek(fd, 0, SEEK_SET);
      switch (op) {
        case 0:
          t0 = now_ms();
          for (std::int32_t p = 0; p < size; p += block)
            if ((got = ::write(fd, buf, ub)) != sb) break;
          t1 = now_ms();
          break;
        case 1:
          t0 = now_ms();
          for (std::int32_t p = 0; p < size; p += block)
            if ((got = ::read(fd, buf, ub)) != sb) break;
          t1 = now_ms();
          break;
        case 2:
          t0 = now_ms();
          for (std::int32_t i = 0; i < n; ++i)
            if ((got = ::pread(fd, buf, ub, ev::random_offset(block, span, rng.next_random()))) !=
                sb)
              break;
          t1 = now_ms();
          break;
        default:
          t0 = now_ms();
          for (std::int32_t i = 0; i < n; ++i)
            if ((got = ::pwrite(fd, buf, ub, ev::random_offset(block, span, rng.next_random()))) !=
                sb)
              break;
          t1 = now_ms();
          break;
      }
      const bool ok = got == sb;
      out[b][static_cast<std::size_t>(op)] = ok ? t1 - t0 : -1.0;
    }
  }
  files::free_transfer_buffer(buf);
  return out;
}

// With `against_itself`, the bare loop takes the place of ours: the noise
// floor of the device, the ratio an A/A run gives.
int compare(const std::string& dir, int mb, int rounds, bool against_itself) {
  std::array<std::array<double, 4>, 3> ours{}, bare{}, batch{};
  std::vector<std::array<std::array<double, 4>, 3>> round_ratio, batch_ratio;
  bool ours_direct = false, bare_direct = false, batch_direct = false;
  std::vector<Tail> tails;
  for (int r = 0; r < rounds; ++r) {
    ev::Matrix o{}, y{};
    std::array<std::array<double, 4>, 3> x{};
    // Alternate the order so that drift of the device favours neither side.
    auto first = [&] {
      if (!against_itself) {
        Tail t;
        o = run_ours(dir, mb, ours_direct, &t);
        tails.push_back(t);
        y = run_batch(dir, mb, batch_direct);
        return;
      }
      const auto t = run_bare(dir, mb, ours_direct);
      for (std::size_t b = 0; b < 3; ++b)
        for (std::size_t op = 0; op < 4; ++op) o[b][op] = static_cast<float>(t[b][op]);
    };
    if (r % 2 == 0) {
      first();
      x = run_bare(dir, mb, bare_direct);
    } else {
      x = run_bare(dir, mb, bare_direct);
      first();
    }
    std::array<std::array<double, 4>, 3> ratio{}, bratio{};
    for (std::size_t b = 0; b < 3; ++b)
      for (std::size_t op = 0; op < 4; ++op) {
        ours[b][op] += o[b][op];
        bare[b][op] += x[b][op];
        batch[b][op] += y[b][op];
        // Rate ratio of this round: bare time over ours (0 ms counts as 1 ms, as ours does).
        ratio[b][op] = x[b][op] / std::max(1.0, static_cast<double>(o[b][op]));
        bratio[b][op] = x[b][op] / std::max(1.0, static_cast<double>(y[b][op]));
      }
    round_ratio.push_back(ratio);
    batch_ratio.push_back(bratio);
  }
  if (against_itself) std::printf("# A/A: the bare loop in the place of ours\n");
  std::printf("# dir %s, %d MB, %d rounds, direct I/O: ours %s, bare %s\n", dir.c_str(), mb, rounds,
              ours_direct ? "yes" : "no", bare_direct ? "yes" : "no");
  std::printf("# ratio: summed over the rounds; median: of the rounds' own ratios\n");
  if (!against_itself)
    std::printf(
        "# batch: karvold test --json --no-flush in a directory of its own, direct I/O %s\n",
        batch_direct ? "yes" : "no");
  std::printf("%-6s %-10s %12s %12s %8s %8s %12s %8s\n", "block", "operation", "ours Mbit/s",
              "bare Mbit/s", "ratio", "median", "batch Mbit/s", "b.median");
  const double bits = static_cast<double>(mb) * 1048576.0 * 8.0 * rounds;
  double worst = 1e9, worst_median = 1e9, worst_batch = 1e9;
  auto median_of = [](std::vector<double> rs) {
    std::sort(rs.begin(), rs.end());
    return rs.size() % 2 ? rs[rs.size() / 2] : (rs[rs.size() / 2 - 1] + rs[rs.size() / 2]) / 2;
  };
  for (std::size_t b = 0; b < 3; ++b)
    for (std::size_t op = 0; op < 4; ++op) {
      // Ours as the program reports it: bits over its summed milliseconds.
      const double o = bits / std::max(1.0, ours[b][op]) / 1000.0;
      const double x = bits / std::max(1e-3, bare[b][op]) / 1000.0;
      const double y = bits / std::max(1.0, batch[b][op]) / 1000.0;
      std::vector<double> rs, bs;
      for (const auto& rr : round_ratio) rs.push_back(rr[b][op]);
      for (const auto& rr : batch_ratio) bs.push_back(rr[b][op]);
      const double median = median_of(rs);
      const double bmedian = against_itself ? 0 : median_of(bs);
      worst = std::min(worst, o / x);
      worst_median = std::min(worst_median, median);
      if (!against_itself) worst_batch = std::min(worst_batch, bmedian);
      std::printf("%-6d %-10s %12.2f %12.2f %8.3f %8.3f %12.2f %8.3f\n",
                  karvold::results::kBlockSizes[b], kNames[op], o, x, o / x, median,
                  against_itself ? 0.0 : y, bmedian);
    }
  std::printf("# lowest ratio %.3f, lowest median %.3f (target >= 0.97)\n", worst, worst_median);
  if (!against_itself) {
    std::printf("# batch: lowest median %.3f against the bare loop\n", worst_batch);
    double tail = 0, whole = 0, worst_share = 0, record = 0;
    for (const Tail& t : tails) {
      tail += t.tail_ms;
      record += t.record_ms;
      whole += t.whole_ms;
      worst_share = std::max(worst_share, t.tail_ms / t.whole_ms);
    }
    std::printf(
        "# last stop mark to record appended: %.2f ms on average of a %.0f ms test, %.3f%% "
        "(largest %.3f%%)\n",
        tail / static_cast<double>(tails.size()), whole / static_cast<double>(tails.size()),
        100.0 * tail / whole, 100.0 * worst_share);
    std::printf(
        "# of that, from the wind-up's end (flag.fin raised) to the record appended: %.2f ms, "
        "%.3f%%\n",
        record / static_cast<double>(tails.size()), 100.0 * record / whole);
  }
  return 0;
}

// The passes' nanoseconds of one whole test, plain or timed transfer by
// transfer (--latency), as the engine's marks give them.
using Nanos = std::array<std::array<double, 4>, 3>;
class PassClock : public ev::EvaluationScreen {
 public:
  PassClock(karvold::settings::Station& st, const ev::Evaluation& e, Nanos& ns)
      : EvaluationScreen(st, e), ns_(ns) {}
  void after_stop(const ev::PassResult& m) override {
    ns_[m.block_index][karvold::results::operation_index(m.op)] = static_cast<double>(m.elapsed_ns);
    EvaluationScreen::after_stop(m);
  }

 private:
  Nanos& ns_;
};
// `gettime`: the timed passes read clock_gettime (inline), as on a machine
// whose clock source is not the time-stamp counter.
bool g_gettime = false;
Nanos run_passes(const std::string& dir, int mb, bool latency) {
  TempDirIn d(dir);
  write_settings(d, mb);
  karvold::screen::ScriptedConsole con;
  karvold::settings::Station st(con, files::SharedDir(d.fd));
  karvold::measure::IntervalTimer timer;
  ev::Evaluation e{timer};
  e.test_root = d.path;
  e.latency = latency;
  if (g_gettime) e.latency_clock = files::monotonic_ns;
  con.key('k');
  karvold::settings::load_settings(st, false);
  Nanos ns{};
  PassClock screen(st, e, ns);
  ev::run_transfers(st, e, screen);
  return ns;
}

// Each round runs a plain test, a timed one and a second plain one, the order
// rotated round by round; per measurement the median over the rounds of
// timed / plain time (the cost of the clock readings: above 1 is slower) and
// of plain / plain (the A/A floor: how far two identical tests differ). The
// same for the whole test (the twelve passes' times added), with the
// quartiles of the rounds beside the medians.
int latency_cost(const std::string& dir, int mb, int rounds) {
  std::vector<Nanos> cost, floor;
  std::vector<double> whole_cost, whole_floor;
  auto whole = [](const Nanos& n) {
    double sum = 0;
    for (const auto& row : n)
      for (double v : row) sum += v;
    return std::max(1.0, sum);
  };
  for (int r = 0; r < rounds; ++r) {
    Nanos t[3];  // plain, timed, plain again
    for (int k = 0; k < 3; ++k) {
      const int which = (k + r) % 3;
      t[which] = run_passes(dir, mb, which == 1);
    }
    Nanos c{}, f{};
    for (std::size_t b = 0; b < 3; ++b)
      for (std::size_t op = 0; op < 4; ++op) {
        c[b][op] = t[1][b][op] / std::max(1.0, t[0][b][op]);
        f[b][op] = t[2][b][op] / std::max(1.0, t[0][b][op]);
      }
    cost.push_back(c);
    floor.push_back(f);
    whole_cost.push_back(whole(t[1]) / whole(t[0]));
    whole_floor.push_back(whole(t[2]) / whole(t[0]));
  }
  auto quantile = [](std::vector<double> rs, double q) {
    std::sort(rs.begin(), rs.end());
    const double at = q * static_cast<double>(rs.size() - 1);
    const auto lo = static_cast<std::size_t>(at);
    const std::size_t hi = std::min(lo + 1, rs.size() - 1);
    return rs[lo] + (rs[hi] - rs[lo]) * (at - static_cast<double>(lo));
  };
  auto median_of = [&](const std::vector<double>& rs) { return quantile(rs, 0.5); };
  std::printf("# dir %s, %d MB, %d rounds, clock %s; time ratios, median over the rounds\n",
              dir.c_str(), mb, rounds,
              g_gettime || !ev::tsc_is_clock_source() ? "clock_gettime" : "tsc");
  std::printf("%-6s %-10s %14s %14s\n", "block", "operation", "timed/plain", "A/A plain/plain");
  double worst = 0, worst_floor = 0;
  for (std::size_t b = 0; b < 3; ++b)
    for (std::size_t op = 0; op < 4; ++op) {
      std::vector<double> cs, fs;
      for (const Nanos& c : cost) cs.push_back(c[b][op]);
      for (const Nanos& f : floor) fs.push_back(f[b][op]);
      const double cm = median_of(cs), fm = median_of(fs);
      worst = std::max(worst, cm);
      worst_floor = std::max(worst_floor, std::max(fm, 1.0 / fm));
      std::printf("%-6d %-10s %14.4f %14.4f\n", karvold::results::kBlockSizes[b], kNames[op], cm,
                  fm);
    }
  std::printf("# largest timed/plain %.4f; A/A floor: largest median deviation %.4f\n", worst,
              worst_floor);
  std::printf(
      "# whole test: timed/plain %.4f (quartiles %.4f..%.4f), A/A plain/plain %.4f (quartiles "
      "%.4f..%.4f)\n",
      median_of(whole_cost), quantile(whole_cost, 0.25), quantile(whole_cost, 0.75),
      median_of(whole_floor), quantile(whole_floor, 0.25), quantile(whole_floor, 0.75));
  return 0;
}

// The peak resident memory of one whole test in this process: with
// `latency` each pass's histogram is a fixed array, so the peak is the same
// at any file size (any pass length) and above the plain test's by the twelve
// histograms at most.
int memory(const std::string& dir, int mb, bool latency) {
  const Nanos ns = run_passes(dir, mb, latency);
  rusage u{};
  ::getrusage(RUSAGE_SELF, &u);
  std::printf(
      "# one %s test, %d MB (%d transfers in each 512-byte pass, 512-byte seq read %.1f ms)\n",
      latency ? "--latency" : "plain", mb, mb * 2048, ns[0][1] / 1e6);
  std::printf("peak resident %ld KB; sizeof(LatencyHistogram) %zu bytes, twelve of them %zu KB\n",
              u.ru_maxrss, sizeof(karvold::results::LatencyHistogram),
              12 * sizeof(karvold::results::LatencyHistogram) / 1024);
  return 0;
}

int one(const std::string& dir, int mb) {
  bool direct = false;
  const ev::Matrix t = run_ours(dir, mb, direct);
  std::printf("# one test, %d MB, direct I/O %s\n", mb, direct ? "yes" : "no");
  const long long size = static_cast<long long>(mb) * 1048576;
  long long transfers = 0;
  for (std::size_t b = 0; b < 3; ++b) {
    transfers += size / karvold::results::kBlockSizes[b];
    for (std::size_t op = 0; op < 4; ++op)
      std::printf("%-6d %-10s %10.4f s\n", karvold::results::kBlockSizes[b], kNames[op],
                  static_cast<double>(t[b][op] * 0.001f));
  }
  std::printf("# expected transfers: %lld each of write, read, pread64, pwrite64\n", transfers);
  return 0;
}

int dio(int argc, char** argv) {
  for (int i = 2; i < argc; ++i) {
    TempDirIn d(argv[i]);
    const files::SharedDir sd(d.fd);
    std::printf(
        "%-24s evaluation {512,4096,16384}: %-8s network load {1}: %-8s disk load {10240,1025}: "
        "%s\n",
        argv[i], files::direct_io_available(sd, "2", {512, 4096, 16384}) ? "direct" : "ordinary",
        files::direct_io_available(sd, "3", {1}) ? "direct" : "ordinary",
        files::direct_io_available(sd, "4", {10240, 1025}) ? "direct" : "ordinary");
  }
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  const std::string mode = argc > 1 ? argv[1] : "";
  if ((mode == "compare" || mode == "noise") && argc == 5)
    return compare(argv[2], std::atoi(argv[3]), std::atoi(argv[4]), mode == "noise");
  if (mode == "one" && argc == 4) return one(argv[2], std::atoi(argv[3]));
  if ((mode == "latency" || mode == "latency-gettime") && argc == 5) {
    g_gettime = mode == "latency-gettime";
    return latency_cost(argv[2], std::atoi(argv[3]), std::atoi(argv[4]));
  }
  if (mode == "memory" && (argc == 4 || argc == 5))
    return memory(argv[2], std::atoi(argv[3]), argc == 5 && std::string(argv[4]) == "latency");
  if (mode == "dio" && argc >= 3) return dio(argc, argv);
  std::fprintf(stderr,
               "usage: evaluation_bench compare|noise|latency|latency-gettime DIR MB ROUNDS | one "
               "DIR MB | memory DIR MB "
               "[latency] | dio DIR...\n");
  return 2;
}
