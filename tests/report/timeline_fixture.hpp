// tests/report/timeline_fixture.hpp - the timeline fixture, written by the
// records' own writer (results::to_line): one test record timed request by
// request (every pass with its latencies and its start and stop in server
// time) and two load runs over its window timed second by second: station
// 2's directory load (look-ups) and station 3's network load (write, read,
// commit). The look-ups slow down while the test writes, the network load's
// commits too; its reads while the test reads. The same seed gives the same
// bytes: tests/report/fixtures/timeline holds them for the docs' pictures and
// bench/report (make_timeline_fixture DIR writes them again).
#pragma once
#include <cmath>
#include <cstdint>
#include <fstream>
#include <map>
#include <random>
#include <string>
#include <vector>

#include "results/records.hpp"

namespace karvold::report::testing {

struct TimelineFixture {
  results::TestRecord test;
  results::LoadRecord load2, load3;
};

namespace timeline_detail {

inline constexpr std::int64_t kSecond = 1'000'000'000;
// 2026-12-23T15:00:00Z on the server's clock: flag.srt.
inline constexpr results::UtcNs kSrt = 1798038000 * kSecond;

// Log-normal draws about a median, from one seeded generator.
class Draws {
 public:
  explicit Draws(std::uint64_t seed) : rng_(seed) {}
  std::uint64_t lognormal(double median_ns, double sigma) {
    // Box-Muller from two uniform draws in (0, 1].
    const double u1 = (static_cast<double>(rng_() >> 11) + 1) / 9007199254740992.0;
    const double u2 = static_cast<double>(rng_() >> 11) / 9007199254740992.0;
    const double z = std::sqrt(-2 * std::log(u1)) * std::cos(2 * M_PI * u2);
    const double v = median_ns * std::exp(sigma * z);
    return v < 150 ? 150 : static_cast<std::uint64_t>(v);
  }

 private:
  std::mt19937_64 rng_;
};

struct Pass {
  int block;
  results::Operation op;
  results::UtcNs start, stop;
};

// How much the test slows a load's operation kind at a moment: by the pass
// that runs then.
inline double busy(const std::vector<Pass>& passes, results::UtcNs at, const std::string& kind) {
  for (const Pass& p : passes)
    if (p.start <= at && at < p.stop) {
      const bool writes =
          p.op == results::Operation::sequential_write || p.op == results::Operation::random_write;
      const bool random =
          p.op == results::Operation::random_read || p.op == results::Operation::random_write;
      if (kind == "lookup" || kind == "commit" || kind == "write")
        return (writes ? 8 : 1.6) * (random ? 1.5 : 1);
      return writes ? 1.3 : 6;
    }
  return 1;
}

inline results::LoadRecord load_record(Draws& draws, const std::vector<Pass>& passes,
                                       results::UtcNs fin, int station, const std::string& load,
                                       const std::vector<std::pair<std::string, double>>& medians,
                                       int began_s, double offset_s) {
  const results::UtcNs start = kSrt - began_s * kSecond;
  const results::UtcNs end = fin + 5 * kSecond;
  const auto offset = static_cast<std::int64_t>(offset_s * 1e9);
  results::LoadRecord r;
  r.program.version = "0.2.0";
  r.host = "ws-load" + std::to_string(station);
  r.station = station;
  r.load = load;
  if (load == "network") r.reads_per_write = 2;
  results::LoadLatency l;
  for (const auto& [kind, median] : medians) {
    l.operations.push_back(kind);
    l.whole.emplace_back();
  }
  const std::int64_t n = (end - start) / kSecond;
  for (std::int64_t s = 0; s < n; ++s) {
    const results::UtcNs server = start + s * kSecond;
    results::LoadLatency::Second sec;
    sec.second = s;
    sec.local_utc = server - offset;
    sec.server_utc = server;
    for (std::size_t k = 0; k < medians.size(); ++k) {
      results::LatencyHistogram h;
      const double m = medians[k].second * busy(passes, server + kSecond / 2, medians[k].first);
      for (int i = 0; i < 60; ++i) h.record(draws.lognormal(m, 0.45));
      l.whole[k].merge(h);
      sec.counts.push_back(results::summarize(h));
    }
    l.seconds.push_back(std::move(sec));
  }
  std::uint64_t total = 0;
  for (const results::LatencyHistogram& h : l.whole) total += h.count();
  if (load == "network") {
    r.counts.writes = static_cast<std::int64_t>(l.whole[0].count());
    r.counts.reads = static_cast<std::int64_t>(l.whole[1].count());
  } else {
    r.counts.total = static_cast<std::int64_t>(total);
  }
  char shown[32];
  std::snprintf(shown, sizeof shown, "%.4f", static_cast<double>(n));
  r.seconds_shown = shown;
  r.seconds = static_cast<double>(n);
  r.ops_per_second = static_cast<double>(total) / static_cast<double>(n);
  r.ended_by = "finish_flag";
  r.start_utc = start - offset;
  r.end_utc = end - offset;
  r.clock.mapping_offset_s = offset_s;
  r.clock.uncertainty_s = 0.02;
  r.clock.srt_seen_utc = kSrt + 50'000'000 - offset;
  r.clock.fin_seen_utc = fin + 50'000'000 - offset;
  r.clock.srt_seen_server_utc = kSrt + 50'000'000;
  r.clock.fin_seen_server_utc = fin + 50'000'000;
  r.clock.resolution_s = 0.01;
  r.latency = std::move(l);
  return r;
}

}  // namespace timeline_detail

inline TimelineFixture timeline_fixture() {
  using namespace timeline_detail;
  using results::Operation;
  TimelineFixture f;
  Draws draws(24);
  results::TestRecord& r = f.test;
  r.program.version = "0.2.0";
  r.host = "ws-timing";
  r.system = {"Linux", "6.1.0", "#1 SMP", "x86_64"};
  r.station = 1;
  r.settings = {"Ann Evaluator", "lab share (sshfs)", "32", "N", "10", "Y"};
  r.comment = "timeline: two loads";
  r.file_size_bytes = 32 << 20;
  r.test_file = "/mnt/share/2";
  r.timed_dat.offset = -1;
  r.filesystem = {"fuse.sshfs",      "tester@server:/srv/share", "/mnt/share",
                  "rw,nosuid,nodev", "rw,user_id=0,group_id=0",  true};
  r.io.alignment = 4096;
  r.link.server = "server";
  r.link.interface = "eth0";
  // Pass durations (s) in plan order; 0.4 s between passes (the file
  // flushed, the next one opened); the first 0.3 s after flag.srt.
  constexpr int kDuration[] = {14, 9, 12, 16, 10, 8, 11, 13, 9, 7, 10, 12};
  constexpr Operation kOps[] = {Operation::sequential_write, Operation::sequential_read,
                                Operation::random_read, Operation::random_write};
  constexpr int kBlocks[] = {512, 4096, 16384};
  constexpr double kMedian[] = {180'000, 420'000, 1'300'000};
  std::vector<Pass> passes;
  results::UtcNs t = kSrt + 300'000'000;
  for (std::size_t k = 0; k < std::size(kDuration); ++k) {
    const int block = kBlocks[k / 4];
    const Operation op = kOps[k % 4];
    const std::int64_t elapsed = kDuration[k] * kSecond + 123'456;
    results::Measurement m;
    m.block = block;
    m.operation = op;
    m.bytes = r.file_size_bytes;
    m.transfers = m.bytes / block;
    m.elapsed_ns = elapsed;
    m.elapsed_ms = kDuration[k] * 1000.0;
    m.seconds = kDuration[k];
    const double mbit = static_cast<double>(m.bytes) * 8 / (kDuration[k] * 1000.0) / 1000;
    char text[32];
    std::snprintf(text, sizeof text, "%.4f", m.seconds);
    m.seconds_shown = text;
    std::snprintf(text, sizeof text, "%.4f", mbit);
    m.mbit_shown = text;
    m.mbit = std::round(mbit * 1e4) / 1e4;
    if (op == Operation::random_read || op == Operation::random_write)
      m.coverage = results::Coverage{m.transfers * 3 / 4, m.transfers};
    results::PassLatency l;
    const bool random = op == Operation::random_read || op == Operation::random_write;
    for (int i = 0; i < 400; ++i)
      l.histogram.record(draws.lognormal(kMedian[k / 4] * (random ? 2 : 1), 0.35));
    l.start_utc = t - 2 * kSecond;
    l.stop_utc = t + elapsed - 2 * kSecond;
    l.start_server_utc = t;
    l.stop_server_utc = t + elapsed;
    m.latency = std::move(l);
    r.measurements.push_back(std::move(m));
    passes.push_back({block, op, t, t + elapsed});
    t += elapsed + 400'000'000;
  }
  const results::UtcNs fin = t - 400'000'000 + 200'000'000;
  r.start_utc = kSrt - 2 * kSecond;
  r.end_utc = fin + 500'000'000;
  r.start_local = "Wed Dec 23 15:59:58 2026";
  r.flags.srt_server_utc = kSrt;
  r.flags.fin_server_utc = fin;
  r.flags.resolution_s = 0.01;
  r.clock = results::TestClock{2.0, 0.02, 0.01, ""};
  r.loads = {{2, "directory", 1510.0, -5.0, 4.0, 0.02, "load2.jsonl"},
             {3, "network", 870.0, -4.0, 5.0, 0.02, "load3.jsonl"}};
  r.loads_provisional = false;
  f.load2 = load_record(draws, passes, fin, 2, "directory", {{"lookup", 250'000}}, 5, -1.5);
  f.load3 = load_record(draws, passes, fin, 3, "network",
                        {{"write", 120'000}, {"read", 150'000}, {"commit", 600'000}}, 4, 2.25);
  return f;
}

// The three files in `dir`: timed.jsonl, load2.jsonl, load3.jsonl.
inline void write_timeline_fixture(const std::string& dir, const TimelineFixture& f) {
  const std::pair<const char*, std::string> files[] = {{"timed.jsonl", results::to_line(f.test)},
                                                       {"load2.jsonl", results::to_line(f.load2)},
                                                       {"load3.jsonl", results::to_line(f.load3)}};
  for (const auto& [name, line] : files) std::ofstream(dir + "/" + name, std::ios::binary) << line;
}
inline void write_timeline_fixture(const std::string& dir) {
  write_timeline_fixture(dir, timeline_fixture());
}

}  // namespace karvold::report::testing
