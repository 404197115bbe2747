// Clock mapping from mtimes and the join of load runs to a test, with clocks
// hours apart and coarse time stamps.
#include "results/clock_mapping.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <fstream>
#include <map>
#include <sstream>
#include <string>

#include "files/mount_facts.hpp"
#include "join_cases.hpp"
#include "record_fixture.hpp"
#include "results/json_lines.hpp"
#include "results/verdicts.hpp"
#include "support/temp_dir.hpp"

namespace karvold::results {
namespace {

constexpr UtcNs kS = 1000000000;
constexpr UtcNs kServerBase = 1798029600 * kS;  // the server's clock at the scenario's start

// A station whose clock runs `skew` ahead of the server, writing a file on a
// file system of resolution `res_ns`: the sample it takes.
ClockSample sample_at(UtcNs server_now, UtcNs skew, UtcNs write_ns, UtcNs res_ns) {
  const UtcNs stamped = server_now + write_ns / 2;
  return ClockSample{server_now + skew, server_now + skew + write_ns, stamped - stamped % res_ns,
                     server_now + skew + write_ns / 2};
}

TEST(ClockMapping, OffsetHoursOffWithinItsUncertainty) {
  struct Case {
    UtcNs skew;
    UtcNs res_ns;
    UtcNs write_ns;
    UtcNs at;  // position of the write within a second
  };
  for (const Case& c :
       {Case{-3 * 3600 * kS - 123456789, kS, 5000000, 0},
        Case{5 * 3600 * kS + 7, kS, 5000000, 999000000}, Case{2 * 3600 * kS, 1, 3000000, 456789012},
        Case{-kS / 3, 1000000, 80000000, 1}}) {
    SCOPED_TRACE(::testing::Message() << c.skew << " ns, resolution " << c.res_ns);
    const ClockSample s = sample_at(kServerBase + c.at, c.skew, c.write_ns, c.res_ns);
    const double res = static_cast<double>(c.res_ns) / 1e9;
    const ClockMapping m = map_clock(s, res);
    const double truth = -static_cast<double>(c.skew) / 1e9;
    EXPECT_LE(std::abs(m.offset_s - truth), m.uncertainty_s + 1e-9);
    EXPECT_NEAR(m.uncertainty_s, (res + static_cast<double>(c.write_ns) / 1e9) / 2, 1e-9);
    // A sighting on the station's clock lands at its server time.
    const UtcNs seen_local = kServerBase + 100 * kS + c.skew;
    const double err = static_cast<double>(to_server(seen_local, m) - (kServerBase + 100 * kS));
    EXPECT_LE(std::abs(err) / 1e9, m.uncertainty_s + 1e-9);
  }
}

// Samples recorded on real file systems with this machine's one clock, so
// the true offset is 0 (fixtures/clock_samples.tsv). On smbnetfs the server
// stamps the file after the write has returned here; closing the interval
// at the mtime's read-back keeps 0 inside every bound.
TEST(ClockMapping, RecordedSamplesHoldTheTrueOffset) {
  std::ifstream in(KARVOLD_CLOCK_SAMPLES);
  ASSERT_TRUE(in) << KARVOLD_CLOCK_SAMPLES;
  std::map<std::string, int> rows, outside_at_return;
  for (std::string line; std::getline(in, line);) {
    if (line.empty() || line[0] == '#' || line.rfind("label", 0) == 0) continue;
    std::istringstream f(line);
    std::string label, type;
    ClockSample s;
    ASSERT_TRUE(f >> label >> type >> s.local_before >> s.local_written >> s.local_after >>
                s.server_mtime)
        << line;
    SCOPED_TRACE(line);
    ++rows[label];
    const UtcNs stamps[] = {s.server_mtime};
    const double res = detect_resolution(stamps, type);
    const ClockMapping m = map_clock(s, res);
    EXPECT_LE(std::abs(m.offset_s), m.uncertainty_s) << label << ": offset " << m.offset_s;
    // The bound stays what the probe's time and the resolution make it.
    EXPECT_NEAR(m.uncertainty_s,
                (static_cast<double>(s.local_after - s.local_before) / 1e9 + res) / 2, 1e-9);
    ClockSample at_return = s;
    at_return.local_after = s.local_written;
    const ClockMapping r = map_clock(at_return, res);
    outside_at_return[label] += std::abs(r.offset_s) > r.uncertainty_s;
  }
  for (const char* label : {"tmpfs", "ext4", "sshfs", "smbnetfs"})
    EXPECT_GE(rows[label], 10) << label;
  EXPECT_GT(outside_at_return["smbnetfs"], 0) << "the samples no longer show the late stamp";
}

TEST(ClockMapping, ResolutionOfTheTimeStamps) {
  const UtcNs whole[] = {10 * kS, 11 * kS, 15 * kS};
  const UtcNs ms[] = {10 * kS + 5000000, 11 * kS + 120000000};
  const UtcNs ns[] = {10 * kS + 123456789, 11 * kS};
  const UtcNs hundred_ns[] = {10 * kS + 123456700, 10 * kS + 900};  // SMB's 100 ns units
  const UtcNs tenths[] = {10 * kS + 500000000, 11 * kS + 200000000};
  EXPECT_EQ(detect_resolution(whole), 1.0);
  EXPECT_DOUBLE_EQ(detect_resolution(tenths), 0.1);
  // Finer stamps still come from a clock of kernel ticks.
  EXPECT_DOUBLE_EQ(detect_resolution(ms), kFinestResolution);
  EXPECT_DOUBLE_EQ(detect_resolution(ns), kFinestResolution);
  EXPECT_DOUBLE_EQ(detect_resolution(hundred_ns), kFinestResolution);
  EXPECT_EQ(detect_resolution(std::span<const UtcNs>{}), 1.0);  // nothing seen: assume coarse
  EXPECT_EQ(detect_resolution(ns, "fuse.sshfs"), 1.0);          // SFTP v3: whole seconds
  EXPECT_EQ(detect_resolution(whole, "vfat"), 2.0);
}

TEST(ClockMapping, ProbeOfARealFileWithAClockHoursOff) {
  karvold::testing::TempDir tmp;
  const auto fs = files::mount_facts(tmp.path());
  const std::string type = fs ? fs->type : "";
  for (const UtcNs skew : {UtcNs{0}, 3 * 3600 * kS + 17000000, -7 * 3600 * kS}) {
    SCOPED_TRACE(skew);
    const RealClock clock = [skew] { return system_real_clock() + skew; };
    const auto line = clock_probe_line(ProgramInfo{}, "bench2", 2, clock());
    const ClockProbe p = probe_server_clock(tmp.dir(), "load2.jsonl", line, clock);
    ASSERT_EQ(p.error, 0);
    const UtcNs stamps[] = {p.sample.server_mtime};
    const ClockMapping m = map_clock(p.sample, detect_resolution(stamps, type));
    EXPECT_LE(std::abs(m.offset_s + static_cast<double>(skew) / 1e9), m.uncertainty_s);
    EXPECT_LT(m.uncertainty_s, 0.6);
  }
  // The probe lines are no load records and no damage.
  std::vector<std::string> skipped;
  EXPECT_TRUE(gather_load_records(tmp.dir(), &skipped).empty());
  EXPECT_TRUE(skipped.empty()) << ::testing::PrintToString(skipped);
  EXPECT_EQ(probe_server_clock(tmp.dir(), "absent-dir/x", "{}", system_real_clock).error, ENOENT);
}

// A load station hours off the server: its record, as it would write it.
GatheredLoad load_run(int station, const char* load, UtcNs skew, UtcNs srt_seen_server,
                      UtcNs fin_seen_server, double res) {
  const ClockSample s =
      sample_at(srt_seen_server - 30 * kS, skew, 4000000, static_cast<UtcNs>(res * 1e9));
  const ClockMapping m = map_clock(s, res);
  LoadRecord r;
  r.station = station;
  r.load = load;
  r.ops_per_second = 50;
  r.start_utc = srt_seen_server - 30 * kS + skew;
  r.end_utc = fin_seen_server + kS / 10 + skew;
  r.clock.mapping_offset_s = m.offset_s;
  r.clock.uncertainty_s = m.uncertainty_s;
  r.clock.resolution_s = res;
  r.clock.srt_seen_utc = srt_seen_server + skew;
  r.clock.fin_seen_utc = fin_seen_server + skew;
  return {r, "load" + std::to_string(station) + ".jsonl"};
}

TEST(ClockMapping, JoinGivesDelaysInServerTime) {
  // The test: flag.srt at server +0.2 s, flag.fin at +60.7 s, mtimes in whole seconds.
  const UtcNs srt = kServerBase + kS / 5, fin = kServerBase + 60 * kS + 7 * kS / 10;
  const TestWindow w{kServerBase, kServerBase + 60 * kS, 1.0};
  const GatheredLoad runs[] = {
      // 0.3 s late, 0.8 s after the end; clock 3 h behind the server's.
      load_run(2, "network", -3 * 3600 * kS, srt + 3 * kS / 10, fin + 8 * kS / 10, 1.0),
      // 5 h ahead, started 9 s late, stopped 12 s early.
      load_run(3, "disk", 5 * 3600 * kS, srt + 9 * kS, fin - 12 * kS, 1.0),
      // a run of an hour before: not this test's
      load_run(4, "directory", 0, srt - 3600 * kS, srt - 3000 * kS, 1.0),
  };
  const auto loads = join_loads(w, runs);
  ASSERT_EQ(loads.size(), 2u);
  struct Want {
    int station;
    double start, stop;
  };
  for (const Want& want : {Want{2, 0.3, 0.8}, Want{3, 9, -12}}) {
    const auto& e = want.station == 2 ? loads[0] : loads[1];
    SCOPED_TRACE(e.station);
    EXPECT_EQ(e.station, want.station);
    EXPECT_LE(std::abs(e.start_delay_s - want.start), e.uncertainty_s);
    EXPECT_LE(std::abs(e.stop_delay_s - want.stop), e.uncertainty_s);
    EXPECT_LT(e.uncertainty_s, 1.1);  // half a second of each resolution, and the write
  }
  EXPECT_EQ(loads[0].record, "load2.jsonl");
  EXPECT_EQ(loads[1].load, "disk");

  // The record then names them and judges station 3's run provisionally.
  TestRecord t = testing::sample_test();
  t.flags = {w.srt_server, w.fin_server, 1.0};
  attach_loads(t, runs);
  ASSERT_EQ(t.loads.size(), 2u);
  std::vector<std::string> codes;
  for (const auto& v : t.verdicts) codes.push_back(v.code);
  EXPECT_EQ(codes, (std::vector<std::string>{"load-late-start", "load-early-stop"}));
  attach_loads(t, std::span<const GatheredLoad>(runs + 2, 1));
  ASSERT_EQ(t.verdicts.size(), 1u);
  EXPECT_EQ(t.verdicts[0].code, "no-load");
}

// The one rule, over the table of cases the report runs too.
TEST(LoadJoin, TableOfCases) {
  for (const testing::JoinCase& c : testing::join_cases()) {
    SCOPED_TRACE(c.name);
    const std::vector<LoadEntry> got = join_loads(testing::kJoinWindow, c.runs);
    ASSERT_EQ(got.size(), c.joined.size());
    for (std::size_t i = 0; i < got.size(); ++i) {
      const LoadRecord& r = c.runs[c.joined[i]].record;
      EXPECT_EQ(got[i].station, r.station);
      EXPECT_DOUBLE_EQ(got[i].uncertainty_s, r.clock.uncertainty_s + 0.5);
    }
    if (!got.empty()) {
      EXPECT_NEAR(got[0].start_delay_s, c.start_delay, 1e-6);
    }
    // The test record's provisional load verdicts over the runs joined.
    TestRecord t;
    t.flags = {testing::kJoinWindow.srt_server, testing::kJoinWindow.fin_server,
               testing::kJoinWindow.resolution_s};
    attach_loads(t, c.runs);
    bool late = false;
    for (const Verdict& v : t.verdicts) late |= v.code == "load-late-start";
    EXPECT_EQ(late, c.late_start);
  }
}

// Many tests against many runs: the index finds, for each test, exactly the
// runs that one look at every run finds.
TEST(LoadJoin, IndexFindsWhatEveryRunsLookFinds) {
  std::vector<GatheredLoad> runs;
  constexpr UtcNs kS2 = testing::kSec;
  for (int i = 0; i < 400; ++i) {
    // Runs of 5 to 95 s, every 7 s, some with a wide uncertainty, one long.
    const UtcNs began = testing::kJoinBase + i * 7 * kS2;
    const UtcNs ended = began + (5 + (i * 37) % 90) * kS2 + (i == 13 ? 3600 * kS2 : 0);
    runs.push_back(testing::recorded_run(i % 5 + 2, "ws", began, ended, (i % 11) * 0.4,
                                         (i % 3 - 1) * 3600 * kS2, i % 2 == 0));
  }
  const LoadJoin join(runs);
  for (int t = 0; t < 200; ++t) {
    SCOPED_TRACE(t);
    const TestWindow w{testing::kJoinBase + t * 13 * kS2 - 20 * kS2,
                       testing::kJoinBase + t * 13 * kS2 + (t % 7) * kS2, t % 2 ? 1.0 : 0.01};
    std::vector<LoadEntry> one_by_one;
    for (const GatheredLoad& g : runs) {
      const auto e = join_loads(w, std::span(&g, 1));
      one_by_one.insert(one_by_one.end(), e.begin(), e.end());
    }
    const std::vector<LoadEntry> got = join.join(w);
    ASSERT_EQ(got.size(), one_by_one.size());
    for (std::size_t i = 0; i < got.size(); ++i)
      EXPECT_EQ(got[i].start_delay_s, one_by_one[i].start_delay_s);
  }
}

}  // namespace
}  // namespace karvold::results
