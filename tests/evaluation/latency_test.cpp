// A test timed transfer by transfer: each pass's histogram and its place in
// server time in the record, percentiles against the sorted times a clock
// handed out, a clock that cannot resolve a transfer, and the plain test's
// record without any of it.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <nlohmann/json.hpp>
#include <vector>

#include "evaluation/latency_clock.hpp"
#include "evaluation_station.hpp"
#include "results/latency_histogram.hpp"
#include "results/records.hpp"

namespace karvold::evaluation {
namespace {

struct LatencyStation : testing::EvaluationStation {
  LatencyStation() {
    write_settings_file(tmp.path(),
                        {{settings::timed_file_size, "1"}, {settings::load_wait_flag, "N"}});
    ev.latency = true;
  }
  nlohmann::json record_json() const { return nlohmann::json::parse(tmp.read("timed.jsonl")); }
};

// A clock for the timed transfers whose readings are known: a pass reads it
// once before its first transfer and once after each, and every reading lies
// the next of `g_times` past the one before, so each transfer takes the next
// time (and the reading that starts a pass one time of its own).
std::vector<std::int64_t> g_times;
std::size_t g_next = 0;
std::int64_t g_now = 0;
std::int64_t scripted_clock() {
  g_now += g_times[g_next++ % g_times.size()];
  return g_now;
}

std::int64_t stuck_clock() {
  return 42;
}

TEST(TestLatency, EachPassTimedAndPlacedInServerTime) {
  LatencyStation run;
  run.run_test();
  const nlohmann::json j = run.record_json();
  const results::TestRecord rec = j.get<results::TestRecord>();
  ASSERT_EQ(rec.measurements.size(), 12u);
  ASSERT_TRUE(rec.clock.has_value());
  EXPECT_EQ(rec.clock->error, "");
  EXPECT_GT(rec.clock->uncertainty_s, 0);
  EXPECT_FALSE(run.tmp.has(kClockProbeFile));  // the probe's file is gone
  for (std::size_t i = 0; i < rec.measurements.size(); ++i) {
    const results::Measurement& m = rec.measurements[i];
    SCOPED_TRACE(std::to_string(m.block) + " " + std::string(results::operation_name(m.operation)));
    ASSERT_TRUE(m.latency.has_value());
    const results::LatencyHistogram& h = m.latency->histogram;
    EXPECT_EQ(m.latency->rejected, "");
    EXPECT_EQ(h.count(), static_cast<std::uint64_t>(m.transfers));
    // Each transfer lies between the pass's marks.
    EXPECT_LE(h.sum_ns(), static_cast<std::uint64_t>(m.elapsed_ns));
    EXPECT_GT(h.min_ns(), 0u);
    const auto& mj = j["measurements"][i]["latency"];
    EXPECT_EQ(mj["timed_each"], true);
    EXPECT_EQ(mj["count"], h.count());
    EXPECT_LE(mj["p50_ns"].get<std::uint64_t>(), mj["p90_ns"].get<std::uint64_t>());
    EXPECT_LE(mj["p99_ns"].get<std::uint64_t>(), mj["p999_ns"].get<std::uint64_t>());
    EXPECT_LE(mj["p999_ns"].get<std::uint64_t>(), mj["max_ns"].get<std::uint64_t>());
    // The marks on the station's clock, to the record's millisecond, and in
    // server time by the mapping's offset.
    EXPECT_NEAR(static_cast<double>(m.latency->stop_utc - m.latency->start_utc),
                static_cast<double>(m.elapsed_ns), 1e6);
    ASSERT_TRUE(m.latency->start_server_utc && m.latency->stop_server_utc);
    EXPECT_NEAR(static_cast<double>(*m.latency->start_server_utc - m.latency->start_utc) / 1e9,
                rec.clock->mapping_offset_s, 0.001);
    // Inside the test's window in server time, within the mapping's bounds.
    const double slack = rec.clock->uncertainty_s + rec.flags.resolution_s;
    EXPECT_GE(static_cast<double>(*m.latency->start_server_utc - *rec.flags.srt_server_utc) / 1e9,
              -slack);
    EXPECT_LE(static_cast<double>(*m.latency->stop_server_utc - *rec.flags.fin_server_utc) / 1e9,
              slack);
    if (i > 0) {
      EXPECT_GE(m.latency->start_utc, rec.measurements[i - 1].latency->stop_utc);
    }
  }
}

TEST(TestLatency, PlainTestRecordsNoLatencies) {
  testing::EvaluationStation run;
  run.write_settings_file(run.tmp.path(),
                          {{settings::timed_file_size, "1"}, {settings::load_wait_flag, "N"}});
  run.run_test();
  const nlohmann::json j = nlohmann::json::parse(run.tmp.read("timed.jsonl"));
  EXPECT_FALSE(j.contains("clock"));
  for (const auto& m : j["measurements"]) EXPECT_FALSE(m.contains("latency")) << m.dump();
}

// The record's percentiles against the times the clock handed out, sorted:
// within half a bucket (1/256 of the value from 256 ns up, exact below).
TEST(TestLatency, PercentilesMatchTheSortedTimesWithinTheStatedError) {
  // Times from 150 ns to 3 ms, skewed low, and a few stalls of 200 ms
  // that a pass's rate alone would not show.
  g_times.clear();
  std::uint64_t x = 12345;
  for (int i = 0; i < 2048; ++i) {
    x = x * 6364136223846793005ULL + 1442695040888963407ULL;
    const double u = static_cast<double>(x >> 11) / 9007199254740992.0;
    g_times.push_back(static_cast<std::int64_t>(150.0 * std::pow(20000.0, u * u * u)));
  }
  for (int k : {100, 900, 1700}) g_times[static_cast<std::size_t>(k)] = 200'000'000;
  g_next = 0;
  LatencyStation run;
  run.ev.latency_clock = scripted_clock;
  run.run_test();
  const nlohmann::json j = run.record_json();
  ASSERT_EQ(j["measurements"].size(), 12u);
  std::size_t used = 0;  // the times the passes before took
  for (const auto& mj : j["measurements"]) {
    const std::size_t n = mj["transfers"].get<std::size_t>();
    SCOPED_TRACE(mj["operation"].get<std::string>() + " " + std::to_string(n));
    ++used;  // the reading that starts the pass
    std::vector<std::uint64_t> sorted;
    for (std::size_t k = 0; k < n; ++k)
      sorted.push_back(static_cast<std::uint64_t>(g_times[(used + k) % g_times.size()]));
    used += n;
    std::sort(sorted.begin(), sorted.end());
    const auto& l = mj["latency"];
    EXPECT_EQ(l["count"].get<std::size_t>(), n);
    EXPECT_EQ(l["max_ns"].get<std::uint64_t>(), sorted.back());
    for (const auto& [q, key] : {std::pair{0.5, "p50_ns"}, std::pair{0.9, "p90_ns"},
                                 std::pair{0.99, "p99_ns"}, std::pair{0.999, "p999_ns"}}) {
      SCOPED_TRACE(key);
      const std::uint64_t exact = sorted[results::LatencyHistogram::rank_of(q, n) - 1];
      const double got = l[key].get<double>();
      EXPECT_LE(std::fabs(got - static_cast<double>(exact)),
                exact < 256 ? 0.0 : static_cast<double>(exact) / 256.0)
          << "exact " << exact << ", recorded " << got;
    }
  }
  EXPECT_EQ(g_next, used);  // one reading per pass and one after each transfer, none more
}

// A clock that reads the same before and after every transfer: each is
// counted in the lowest bucket, and the record says so.
TEST(TestLatency, ClockThatCannotResolveATransferIsCountedLowestAndStated) {
  LatencyStation run;
  run.ev.latency_clock = stuck_clock;
  run.run_test();
  const nlohmann::json j = run.record_json();
  const results::TestRecord rec = j.get<results::TestRecord>();
  ASSERT_EQ(rec.measurements.size(), 12u);
  for (std::size_t i = 0; i < rec.measurements.size(); ++i) {
    const results::Measurement& m = rec.measurements[i];
    SCOPED_TRACE(i);
    ASSERT_TRUE(m.latency.has_value());
    const results::LatencyHistogram& h = m.latency->histogram;
    EXPECT_EQ(h.count(), static_cast<std::uint64_t>(m.transfers));
    EXPECT_EQ(h.below_range(), h.count());
    EXPECT_EQ(h.bucket_count(0), h.count());
    EXPECT_EQ(h.max_ns(), 0u);
    const std::string note = j["measurements"][i]["latency"]["below_range_note"];
    EXPECT_NE(note.find(std::to_string(h.count()) + " of " + std::to_string(h.count())),
              std::string::npos)
        << note;
    EXPECT_NE(note.find("0 ns: the clock did not resolve it"), std::string::npos) << note;
    // The rate still comes from the pass's own marks.
    EXPECT_GT(m.elapsed_ns, 0);
  }
}

// A pass's times as the loop stores them, into the histogram after the
// stop mark: in nanoseconds the very histogram that recording each would
// give, in ticks the same turned at the pass's rate; a time too long for 32
// bits, and one where the clock went back (0), kept in their places.
TEST(TestLatency, TransferTimesGiveTheHistogramOfTheTimesTheyHold) {
  struct Case {
    const char* what;
    double ns_per_unit;
    std::vector<std::int64_t> times;  // in the clock's unit; -5: the clock went back
  };
  const Case cases[] = {
      {"nanoseconds", 1.0, {300, 320, 0, 5'000'000'000, 310, -5, 4'294'967'295, 290}},
      {"a 2.5 GHz counter", 0.4, {800, 760, 12'000'000'000, 900, -5, 1'000}},
      {"a 3.4 GHz counter", 1 / 3.4, {1'020, 340'000'000'000, 99, 1'100}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TransferTimes times(c.times.size());
    results::LatencyHistogram want, got;
    std::uint32_t* at = times.begin();
    std::int64_t now = 1'000'000;
    for (const std::int64_t t : c.times) {
      times.put(at++, now, now + t);
      now += t;
      const std::uint64_t kept = t > 0 ? static_cast<std::uint64_t>(t) : 0;
      want.record(c.ns_per_unit == 1.0 ? kept
                                       : static_cast<std::uint64_t>(std::llround(
                                             static_cast<double>(kept) * c.ns_per_unit)));
    }
    times.into(c.times.size(), c.ns_per_unit, got);
    EXPECT_EQ(got, want);
    EXPECT_EQ(got.count(), c.times.size());
  }
}

}  // namespace
}  // namespace karvold::evaluation
