// bench/load/load_bench.cpp - operations per second of each timed load's
// run_load_loop against a bare loop of the same system calls, side by side in
// one run, and the look-ups per second of a waiting station.
//
//   load_bench [directory]     (default: a fresh directory under the current one)
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "files/server_io.hpp"
#include "load/generators.hpp"
#include "load/load_table.hpp"
#include "load/operations.hpp"
#include "load/run_protocol.hpp"

namespace {

using namespace karvold;
using Clock = std::chrono::steady_clock;

// Stands in for the terminal's key test (a flag load in the common case):
// no key until the run's last pass, then ESC.
class BenchConsole : public screen::Console {
 public:
  std::uint64_t left = 0;
  bool key_waiting() override { return --left == 0; }
  void present() override {}

 protected:
  int next_key() override { return screen::kKeyEsc; }
  void on_break() override {}
};

double seconds_since(Clock::time_point t0) {
  return std::chrono::duration<double>(Clock::now() - t0).count();
}

double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

struct Row {
  const char* load;
  double ours, bare, bare_op_only;
};

// Times `ours` and `bare` (each returns operations done) `rounds` times,
// alternating which goes first; medians of operations per second.
template <class Ours, class Bare, class BareOpOnly>
Row measure(const char* name, int rounds, Ours ours, Bare bare, BareOpOnly bare_op_only) {
  std::vector<double> a, b, c;
  for (int r = 0; r < rounds; ++r) {
    auto time = [](auto& f, std::vector<double>& out) {
      const auto t0 = Clock::now();
      const double ops = static_cast<double>(f());
      out.push_back(ops / seconds_since(t0));
    };
    if (r % 2 == 0) {
      time(ours, a);
      time(bare, b);
    } else {
      time(bare, b);
      time(ours, a);
    }
    time(bare_op_only, c);
  }
  return Row{name, median(a), median(b), median(c)};
}

int commit_bare(int fd) {
  int d = ::dup(fd);
  return d >= 0 ? ::close(d) : -1;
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
  BenchConsole con;
  settings::Station st(con, dir);
  evaluation::IntervalTimer timer;
  const char* number = "7";
  std::copy(number, number + 2, st.station_number.begin());
  const int rounds = 11;
  std::vector<Row> rows;

  // Network speed, 2 reads per write, poll interval 100.
  {
    load::PrivateLoadFile file(st, {1});
    alignas(files::kTransferAlignment) unsigned char byte[files::kTransferAlignment] = {};
    const int fd = file.fd();
    const std::uint64_t n = 50000;
    const std::uint32_t interval = load::kLoadItems[load::kNetworkItem].poll_interval;
    auto bare_op = [&](bool lookups) {
      struct stat sb;
      for (std::uint64_t i = 0; i < n; ++i) {
        ::lseek(fd, 0, SEEK_SET);
        if (::write(fd, byte, 1) < 0) return i;
        commit_bare(fd);
        for (int k = 0; k < 2; ++k) {
          ::lseek(fd, 0, SEEK_SET);
          if (::read(fd, byte, 1) < 0) return i;
          commit_bare(fd);
        }
        if (lookups && i % interval == 0) ::fstatat(dirfd, "flag.fin", &sb, AT_SYMLINK_NOFOLLOW);
      }
      return n;
    };
    rows.push_back(measure(
        "network speed (1-byte write + 2 reads, commits)", rounds,
        [&] {
          con.left = n + 1;
          return load::run_load_loop(st, timer, load::NetworkOperation{fd, 2, byte}, interval);
        },
        [&] { return bare_op(true); }, [&] { return bare_op(false); }));
    std::printf("network speed load file: %s I/O\n", file.direct() ? "direct" : "ordinary");
  }

  // Hard disk access, poll interval 10.
  {
    load::PrivateLoadFile file(st, {load::kBlockSize, load::kDiskReadSize});
    void* block = files::alloc_transfer_buffer(load::kBlockSize);
    const int fd = file.fd();
    for (std::size_t k = 0; k < load::kDiskFileBlocks; ++k)
      if (::pwrite(fd, block, load::kBlockSize, static_cast<off_t>(k * load::kBlockSize)) < 0)
        return 1;
    const std::uint64_t n = 500000;
    const std::uint32_t interval = load::kLoadItems[load::kDiskItem].poll_interval;
    evaluation::Random random;
    auto bare_op = [&](bool lookups) {
      struct stat sb;
      random.seed_random(load::kDiskSeed);
      for (std::uint64_t i = 0; i < n; ++i) {
        const std::uint32_t b = (static_cast<std::uint32_t>(random.next_random()) % 10u);
        ::lseek(fd, static_cast<off_t>(b * load::kBlockSize), SEEK_SET);
        if (::read(fd, block, load::kDiskReadSize) < 0) return i;
        if (lookups && i % interval == 0) ::fstatat(dirfd, "flag.fin", &sb, AT_SYMLINK_NOFOLLOW);
      }
      return n;
    };
    rows.push_back(measure(
        "hard disk access (seek + 1025-byte read)", rounds,
        [&] {
          con.left = n + 1;
          random.seed_random(load::kDiskSeed);
          return load::run_load_loop(st, timer, load::DiskOperation{fd, block, &random},
                                     interval);
        },
        [&] { return bare_op(true); }, [&] { return bare_op(false); }));
    std::printf("disk access load file: %s I/O\n", file.direct() ? "direct" : "ordinary");
    files::free_transfer_buffer(block);
  }

  // Directory access, poll interval 100.
  {
    const std::uint64_t n = 500000;
    const std::uint32_t interval = load::kLoadItems[load::kDirectoryItem].poll_interval;
    auto bare_op = [&](bool lookups) {
      struct stat sb;
      for (std::uint64_t i = 0; i < n; ++i) {
        ::fstatat(dirfd, load::kLookupName, &sb, AT_SYMLINK_NOFOLLOW);
        if (lookups && i % interval == 0) ::fstatat(dirfd, "flag.fin", &sb, AT_SYMLINK_NOFOLLOW);
      }
      return n;
    };
    rows.push_back(measure(
        "directory access (look-up of a missing name)", rounds,
        [&] {
          con.left = n + 1;
          return load::run_load_loop(st, timer, load::DirectoryOperation{dir}, interval);
        },
        [&] { return bare_op(true); }, [&] { return bare_op(false); }));
  }

  std::printf("\n| load | ours (ops/s) | bare, same calls (ops/s) | ratio | bare, operation only (ops/s) | ratio |\n");
  std::printf("|---|---:|---:|---:|---:|---:|\n");
  for (const Row& r : rows)
    std::printf("| %s | %.0f | %.0f | %.3f | %.0f | %.3f |\n", r.load, r.ours, r.bare,
                r.ours / r.bare, r.bare_op_only, r.ours / r.bare_op_only);

  // A waiting station: one key test and one look-up of "flag.srt" per pass.
  {
    std::uint8_t saved = st.settings.field(settings::load_wait_flag)[0];
    st.settings.field(settings::load_wait_flag)[0] = 'Y';
    const std::uint64_t n = 500000;
    std::vector<double> ours, bare;
    for (int r = 0; r < rounds; ++r) {
      con.left = n + 1;  // n passes with a look-up, then ESC
      auto t0 = Clock::now();
      load::await_start(st);
      ours.push_back(static_cast<double>(n) / seconds_since(t0));
      struct stat sb;
      t0 = Clock::now();
      for (std::uint64_t i = 0; i < n; ++i)
        ::fstatat(dirfd, "flag.srt", &sb, AT_SYMLINK_NOFOLLOW);
      bare.push_back(static_cast<double>(n) / seconds_since(t0));
    }
    st.settings.field(settings::load_wait_flag)[0] = saved;
    std::printf("\nwaiting station: %.0f look-ups of flag.srt per second (bare fstatat loop %.0f, ratio %.3f)\n",
                median(ours), median(bare), median(ours) / median(bare));
  }

  ::close(dirfd);
  if (made) std::filesystem::remove_all(path);
  return 0;
}
