// evaluation_bench - the evaluation test's own figures against a bare loop of
// the same system calls on the same file system, size, offsets and direct-I/O
// mode, side by side in one run. Also runs single tests for the memory and
// system-call checks of run.sh, and says what the direct-I/O check chooses.
//
//   evaluation_bench compare DIR MB ROUNDS   table of ours, bare and ratio
//   evaluation_bench noise DIR MB ROUNDS     the same with the bare loop against itself
//   evaluation_bench one DIR MB              one evaluation test, nothing else
//   evaluation_bench dio DIR...              the direct-I/O choice per directory
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <string>
#include <vector>

#include "evaluation/evaluation_menu.hpp"
#include "files/server_io.hpp"
#include "screen/scripted/scripted_console.hpp"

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

// One whole evaluation test as the program runs it; returns its time matrix.
ev::Matrix run_ours(const std::string& dir, int mb, bool& direct) {
  TempDirIn d(dir);
  write_settings(d, mb);
  karvold::screen::ScriptedConsole con;
  karvold::settings::Station st(con, files::SharedDir(d.fd));
  karvold::measure::IntervalTimer timer;
  ev::Evaluation e{timer};
  e.test_root = d.path;
  con.extended(karvold::screen::kScanF10).key('k');
  ev::evaluation_test(st, e);
  direct = e.last_direct;
  return e.time_matrix;
}

double now_ms() {
  timespec ts;
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return static_cast<double>(ts.tv_sec) * 1e3 + static_cast<double>(ts.tv_nsec) / 1e6;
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
    const std::int32_t block = ev::block_sizes[b];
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
  std::array<std::array<double, 4>, 3> ours{}, bare{};
  std::vector<std::array<std::array<double, 4>, 3>> round_ratio;
  bool ours_direct = false, bare_direct = false;
  for (int r = 0; r < rounds; ++r) {
    ev::Matrix o{};
    std::array<std::array<double, 4>, 3> x{};
    // Alternate the order so that drift of the device favours neither side.
    auto first = [&] {
      if (!against_itself) {
        o = run_ours(dir, mb, ours_direct);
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
    std::array<std::array<double, 4>, 3> ratio{};
    for (std::size_t b = 0; b < 3; ++b)
      for (std::size_t op = 0; op < 4; ++op) {
        ours[b][op] += o[b][op];
        bare[b][op] += x[b][op];
        // Rate ratio of this round: bare time over ours (0 ms counts as 1 ms, as ours does).
        ratio[b][op] = x[b][op] / std::max(1.0, static_cast<double>(o[b][op]));
      }
    round_ratio.push_back(ratio);
  }
  if (against_itself) std::printf("# A/A: the bare loop in the place of ours\n");
  std::printf("# dir %s, %d MB, %d rounds, direct I/O: ours %s, bare %s\n", dir.c_str(), mb, rounds,
              ours_direct ? "yes" : "no", bare_direct ? "yes" : "no");
  std::printf("# ratio: summed over the rounds; median: of the rounds' own ratios\n");
  std::printf("%-6s %-10s %12s %12s %8s %8s\n", "block", "operation", "ours Mbit/s", "bare Mbit/s",
              "ratio", "median");
  const double bits = static_cast<double>(mb) * 1048576.0 * 8.0 * rounds;
  double worst = 1e9, worst_median = 1e9;
  for (std::size_t b = 0; b < 3; ++b)
    for (std::size_t op = 0; op < 4; ++op) {
      // Ours as the program reports it: bits over its summed milliseconds.
      const double o = bits / std::max(1.0, ours[b][op]) / 1000.0;
      const double x = bits / std::max(1e-3, bare[b][op]) / 1000.0;
      std::vector<double> rs;
      for (const auto& rr : round_ratio) rs.push_back(rr[b][op]);
      std::sort(rs.begin(), rs.end());
      const double median =
          rs.size() % 2 ? rs[rs.size() / 2] : (rs[rs.size() / 2 - 1] + rs[rs.size() / 2]) / 2;
      worst = std::min(worst, o / x);
      worst_median = std::min(worst_median, median);
      std::printf("%-6d %-10s %12.2f %12.2f %8.3f %8.3f\n", ev::block_sizes[b], kNames[op], o, x,
                  o / x, median);
    }
  std::printf("# lowest ratio %.3f, lowest median %.3f (target >= 0.97)\n", worst, worst_median);
  return 0;
}

int one(const std::string& dir, int mb) {
  bool direct = false;
  const ev::Matrix t = run_ours(dir, mb, direct);
  std::printf("# one test, %d MB, direct I/O %s\n", mb, direct ? "yes" : "no");
  const long long size = static_cast<long long>(mb) * 1048576;
  long long transfers = 0;
  for (std::size_t b = 0; b < 3; ++b) {
    transfers += size / ev::block_sizes[b];
    for (std::size_t op = 0; op < 4; ++op)
      std::printf("%-6d %-10s %10.4f s\n", ev::block_sizes[b], kNames[op],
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
  if (mode == "dio" && argc >= 3) return dio(argc, argv);
  std::fprintf(stderr,
               "usage: evaluation_bench compare|noise DIR MB ROUNDS | one DIR MB | dio DIR...\n");
  return 2;
}
