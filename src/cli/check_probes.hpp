// cli/check_probes.hpp - the probes of `karvold check`, each a function
// that runs in a child (cli/bounded_probe.hpp) and answers with a finding as
// JSON: {"level", "sentence", "figures"}. The runner (check_runner.cpp)
// calls them in order and bounds them in time.
#pragma once
#include <algorithm>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

#include "cli/check.hpp"
#include "files/mount_facts.hpp"
#include "files/share_files.hpp"
#include "results/check_record.hpp"

namespace karvold::cli {

nlohmann::json finding(Level level, std::string sentence,
                       nlohmann::json figures = nlohmann::json::object());
// Names this check makes; hidden and tagged with the process id, so that they
// meet no station file (numbers, flags) and no second check.
std::string check_name(const char* tag);
std::string errno_text(int e);
// "1 h 5 min", "3 min 20 s", "4.5 s".
std::string duration_text(double seconds);

// The link to the server of `mount` (a mount, or a share URL described as
// one), judged as the faster-than-link rule needs it; `given`: --link-mbit.
Finding link_finding(const files::MountFacts& mount, std::optional<int> given);

// The record of a check's findings, as check.jsonl keeps it.
results::CheckRecord check_record(const CheckResult& r, bool strict);

double median(std::vector<double> v);
double round2(double v);

// One block size's timed sample of the estimate: `moved` bytes written and
// read back in `secs` seconds. Its rates go into `rates` under the block
// size; returns the seconds a test of `size` bytes takes at that block size.
double add_block_sample(std::size_t block, double size, const std::size_t moved[2],
                        const double secs[2], nlohmann::json& rates);

inline constexpr std::size_t kSampleBytes = 1 << 20;  // per block size and direction
inline constexpr double kSampleSeconds = 1.5;         // or less, on a slow share

// One block size's timed sample of the estimate, on any backend: up to
// kSampleBytes (at most the test's `size`) written from offset 0 at block
// `bs`, `flush()` (0 or its errno), then as many read back, each direction
// ended after kSampleSeconds. A transfer that moved other than `bs` ends the
// sample: `got` is its result (bytes, or -errno) and `failed_dir` 0 for the
// write, 1 for the read.
struct BlockSample {
  std::size_t moved[2] = {0, 0};
  double secs[2] = {0, 0};
  int failed_dir = -1;
  std::int64_t got = 0;
  int flush_error = 0;
};
template <files::ShareFiles B, class H, class Flush>
BlockSample sample_block(B& share, H file, void* buf, std::size_t bs, double size, Flush flush) {
  using Clock = std::chrono::steady_clock;
  const auto ms_since = [](Clock::time_point t0) {
    return std::chrono::duration<double, std::milli>(Clock::now() - t0).count();
  };
  BlockSample s;
  for (int dir = 0; dir < 2; ++dir) {
    const auto t0 = Clock::now();
    const std::size_t limit =
        dir == 0 ? std::min<std::size_t>(kSampleBytes, static_cast<std::size_t>(size)) : s.moved[0];
    while (s.moved[dir] < limit) {
      const auto off = static_cast<std::int64_t>(s.moved[dir]);
      const std::int64_t n = dir == 0 ? share.write_at(files::file_of(file), buf, bs, off)
                                      : share.read_at(files::file_of(file), buf, bs, off);
      if (n != static_cast<std::int64_t>(bs)) {
        s.failed_dir = dir;
        s.got = n;
        return s;
      }
      s.moved[dir] += bs;
      if (ms_since(t0) > kSampleSeconds * 1000) break;
    }
    if (dir == 0 && (s.flush_error = flush()) != 0) return s;
    s.secs[dir] = ms_since(t0) / 1000;
  }
  return s;
}
std::string fmt(const char* format, double v);

// Of the share, from this station.
nlohmann::json probe_drive_root();
nlohmann::json probe_settings_size();  // figures.size: file.ini's test size, or null
nlohmann::json probe_direct_io();
nlohmann::json probe_access(int size_mb);
nlohmann::json probe_round_trips(int repeats);
// A timed sample at each block size of the plan, scaled to a test of size_mb.
nlohmann::json probe_estimate(int size_mb);

// Through a second view of the share (`peer`, an open directory).
nlohmann::json probe_peer_create(int peer, const std::string& name,
                                 std::chrono::milliseconds limit);
nlohmann::json probe_peer_delete(int peer, const std::string& name,
                                 std::chrono::milliseconds limit);
nlohmann::json probe_peer_data(int peer, const std::string& name, std::chrono::milliseconds limit);
// A burst written here, its last block read at once (and until it shows)
// through the peer: client write-behind shows there. Beside it the flush time
// of one direct write through this view alone, the server's commit cost.
nlohmann::json probe_peer_write_behind(int peer, const std::string& name,
                                       std::chrono::milliseconds limit);
nlohmann::json probe_peer_race(int peer, const std::string& base, int rounds);

}  // namespace karvold::cli
