// bench/load/share_load_bench.cpp - operations per second of each timed load
// through a share URL (the URL load station's run_load_loop_on with its
// backend's operation) against a bare loop of the same library calls on the
// same connection, and the bare loop against itself (the A/A floor: how far
// the server alone scatters from one run to the next). Each run lasts
// kRunTime and is stopped by a flag that a second thread raises, as a signal
// stops `karvold load`; both loops look up "flag.fin" every poll interval, as
// a real run does.
//
//   share_load_bench URL [CREDENTIALS_FILE]
#include <algorithm>
#include <atomic>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <optional>
#include <string>
#include <thread>
#include <type_traits>
#include <vector>

#include "cli/share_station.hpp"
#include "load/load_table.hpp"
#include "load/run_protocol.hpp"
#include "load/share_load.hpp"
#include "settings/coordination.hpp"

namespace {

using namespace karvold;
using Clock = std::chrono::steady_clock;
constexpr auto kRunTime = std::chrono::milliseconds(300);
constexpr int kRounds = 9;

volatile std::sig_atomic_t g_stop = 0;

// Runs `f` (returns operations done) until the stop flag is raised after
// kRunTime; operations per second.
template <class F>
double rate(F&& f) {
  g_stop = 0;
  std::thread stopper([] {
    std::this_thread::sleep_for(kRunTime);
    g_stop = 1;
  });
  const auto t0 = Clock::now();
  const double ops = static_cast<double>(f());
  const double s = std::chrono::duration<double>(Clock::now() - t0).count();
  stopper.join();
  return ops / s;
}

double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

// The bare loop: the operation's library calls, the stop flag and the
// finish-flag look-ups.
template <class B, class Op>
std::uint64_t bare_loop(B& share, Op& op, std::uint32_t interval) {
  for (std::uint64_t i = 0;; ++i) {
    if (g_stop != 0) return i;
    op();
    if (i % interval == 0 && share.exists(settings::kFinishFlag)) return i + 1;
  }
}

template <class B, class Load, class Bare>
void row(B& share, const settings::Station& st, const load::LoadKind& item, Load& load,
         Bare bare_op) {
  load::ShareRunFiles<B> files(share);
  if (const int e = files.open_private(st, item.file_sizes); e != 0) {
    std::fprintf(stderr, "%s: the private file: %s\n", std::string(item.name).c_str(),
                 share.error_text(e).c_str());
    return;
  }
  load.acquire();
  load.prepare(files.handle());
  measure::IntervalTimer timer;
  auto* f = files.handle();
  auto op = [&] { bare_op(*f); };
  std::vector<double> ours, bare, ratio, aa;
  for (int r = 0; r < kRounds; ++r) {
    const auto run_ours = [&] {
      load::LoopStop stop;
      return load::run_load_loop_on(share, load::StopSource::raised(g_stop), timer,
                                    load.operation(f, st), item.poll_interval, stop);
    };
    const auto run_bare = [&] { return bare_loop(share, op, item.poll_interval); };
    double a = 0, b = 0;
    if (r % 2 == 0) {
      a = rate(run_ours);
      b = rate(run_bare);
    } else {
      b = rate(run_bare);
      a = rate(run_ours);
    }
    const double b2 = rate(run_bare);
    ours.push_back(a);
    bare.push_back(b);
    ratio.push_back(a / b);
    aa.push_back(b2 / b);
  }
  files.close_and_delete_private();
  load.release();
  std::printf(
      "%-10s ours %9.1f  bare %9.1f ops/s  ours/bare %.3f (%.3f..%.3f)  A/A %.3f (%.3f..%.3f)\n",
      std::string(item.name).c_str(), median(ours), median(bare), median(ratio),
      *std::min_element(ratio.begin(), ratio.end()), *std::max_element(ratio.begin(), ratio.end()),
      median(aa), *std::min_element(aa.begin(), aa.end()), *std::max_element(aa.begin(), aa.end()));
  std::fflush(stdout);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: share_load_bench URL [CREDENTIALS_FILE]\n");
    return 2;
  }
  std::optional<std::string> creds;
  if (argc > 2) creds = argv[2];
  cli::ShareStation station;
  std::string error;
  if (!cli::connect_share(argv[1], creds, files::SmbShare::kDefaultTimeoutMs, station, error)) {
    std::fprintf(stderr, "share_load_bench: %s\n", error.c_str());
    return 1;
  }
  std::printf("%s (%s), %d rounds of %lld ms\n", station.facts.share.url.c_str(),
              station.facts.share.backend.c_str(), kRounds,
              static_cast<long long>(kRunTime.count()));
  return cli::with_backend(station, [&](auto& share) {
    using B = std::remove_reference_t<decltype(share)>;
    settings::Station st;
    st.station_number = {'9', '7', '3', '\0'};
    {
      load::NetworkLoadOn<B> net;
      net.share = &share;
      net.reads_per_write = 2;
      unsigned char byte[1] = {};
      row(share, st, load::kLoadKinds[load::kNetworkKind], net, [&share, &byte](auto& f) {
        (void)share.write_at(f, byte, 1, 0);
        share.commit(f);
        for (int k = 0; k < 2; ++k) {
          (void)share.read_at(f, byte, 1, 0);
          share.commit(f);
        }
      });
    }
    {
      load::DiskLoadOn<B> disk;
      disk.share = &share;
      measure::Random random;
      random.seed_random(load::kDiskSeed);
      std::vector<unsigned char> block(load::kBlockSize);
      row(share, st, load::kLoadKinds[load::kDiskKind], disk, [&](auto& f) {
        const auto offset =
            static_cast<std::int64_t>(load::next_disk_block(random) * load::kBlockSize);
        (void)share.read_at(f, block.data(), load::kDiskReadSize, offset);
      });
    }
    {
      load::DirectoryLoadOn<B> dir;
      dir.share = &share;
      row(share, st, load::kLoadKinds[load::kDirectoryKind], dir, [&share](auto&) {
        files::ShareStat sb;
        (void)share.stat(load::kLookupName, sb);
      });
    }
    return 0;
  });
}
