// load/latency_log_test.cpp - a timed run's latencies closed second by
// second (times given, so no clock is waited on), the kept seconds bounded,
// and the record's form of them: read back as written, a run of hours under
// the readers' 4 MiB line limit, a histogram that does not fit skipped.
#include "load/latency_log.hpp"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "results/records.hpp"

namespace karvold::load {
namespace {

// One second in nanoseconds, the unit of the times and latencies below.
constexpr std::int64_t kS = 1'000'000'000;

TEST(LatencyLog, ClosesEachSecondIntoItsSummaryAndTheWhole) {
  struct Case {
    const char* name;
    std::int64_t limit;
    // (time after the start, kind, latency ns) in order
    std::vector<std::array<std::int64_t, 3>> ops;
    std::vector<std::array<std::uint64_t, 2>> seconds;  // per kept second: counts of kind 0, 1
    std::int64_t dropped;
  };
  // The stall's second operation ends in second 4 and is counted there although it began earlier;
  // seconds 1 to 3 are kept with zero counts, so the list has no gaps. With a limit of 2, seconds
  // 2 and 3 are dropped and counted as 2.
  const Case cases[] = {
      {"one second", 10, {{0, 0, 500}, {kS / 2, 1, 900}}, {{1, 1}}, 0},
      {"three seconds",
       10,
       {{1, 0, 500}, {kS + 1, 0, 600}, {2 * kS + 5, 1, 700}},
       {{1, 0}, {1, 0}, {0, 1}},
       0},
      {"a stall of three seconds",
       10,
       {{1, 0, 500}, {4 * kS + 1, 0, 4 * kS}},
       {{1, 0}, {0, 0}, {0, 0}, {0, 0}, {1, 0}},
       0},
      {"past the limit",
       2,
       {{1, 0, 500}, {kS + 1, 0, 600}, {2 * kS + 1, 0, 700}, {3 * kS + 1, 1, 800}},
       {{1, 0}, {1, 0}},
       2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    LatencyLog log({"write", "read"}, c.limit);
    // A start far from zero shows that seconds are numbered from begin() and not from the clock's
    // own origin.
    const std::int64_t t0 = 1000 * kS;
    log.begin(t0);
    std::uint64_t total[2] = {0, 0}, largest = 0;
    for (const auto& [t, kind, ns] : c.ops) {
      log.tick(t0 + t);  // the second is closed when an operation ends in the next
      log.record(static_cast<int>(kind), ns);
      ++total[kind];
      largest = std::max(largest, static_cast<std::uint64_t>(ns));
    }
    // No later tick closes the last second, so finish() must; without it the "one second" case
    // would keep nothing.
    log.finish();
    ASSERT_EQ(log.seconds().size(), c.seconds.size());
    for (std::size_t s = 0; s < c.seconds.size(); ++s) {
      SCOPED_TRACE(s);
      EXPECT_EQ(log.seconds()[s].second, static_cast<std::int64_t>(s));
      EXPECT_EQ(log.seconds()[s].counts[0].count, c.seconds[s][0]);
      EXPECT_EQ(log.seconds()[s].counts[1].count, c.seconds[s][1]);
    }
    EXPECT_EQ(log.seconds_dropped(), c.dropped);
    EXPECT_EQ(log.whole()[0].count(), total[0]);  // every operation, kept seconds or not
    EXPECT_EQ(log.whole()[1].count(), total[1]);
    // In the "past the limit" case the largest value, 800, belongs to a dropped second, so it can
    // come only from the whole-run histograms.
    EXPECT_EQ(std::max(log.whole()[0].max_ns(), log.whole()[1].max_ns()), largest);
  }
}

TEST(LatencyLog, SummariesArePercentilesOfTheSecondsOwnValues) {
  LatencyLog log({"lookup"});
  log.begin(0);
  // Evenly spread values make the percentiles easy to tell: the 500th of 1000 is 500000 ns, the
  // 990th is 990000 ns.
  for (int i = 1; i <= 1000; ++i) log.record(0, i * 1000);  // 1..1000 us in second 0
  log.tick(kS);
  for (int i = 0; i < 10; ++i) log.record(0, 5'000'000);  // 5 ms in second 1
  log.finish();
  ASSERT_EQ(log.seconds().size(), 2u);
  const results::LatencySummary a = log.seconds()[0].counts[0], b = log.seconds()[1].counts[0];
  EXPECT_EQ(a.count, 1000u);
  // Values are grouped in buckets, so a percentile may be off by 1/256 of itself, here about 1953
  // ns. Count and maximum are compared exactly.
  EXPECT_NEAR(static_cast<double>(a.p50_ns), 500'000, 500'000 / 256.0);
  EXPECT_NEAR(static_cast<double>(a.p99_ns), 990'000, 990'000 / 256.0);
  EXPECT_EQ(a.max_ns, 1'000'000u);
  EXPECT_EQ(b.count, 10u);
  EXPECT_EQ(b.p50_ns, 5'000'000u);
  EXPECT_EQ(log.whole()[0].count(), 1010u);
}

results::LoadRecord record_with(const results::LoadLatency& l) {
  results::LoadRecord r;
  r.load = "network";
  r.ended_by = "finish_flag";
  r.latency = l;
  return r;
}

TEST(LoadLatencyRecord, ReadsBackAsWrittenAndARunOfHoursStaysUnderTheLineLimit) {
  // The widest the record gets: every second kept, each kind's figures at
  // their longest, every bucket of each histogram used.
  nlohmann::json full = results::histogram_to_json(results::LatencyHistogram{});
  std::uint64_t count = 0;
  full["buckets"] = nlohmann::json::array();
  for (int k = 0; k < results::LatencyHistogram::kBuckets; ++k) {
    full["buckets"].push_back({k, results::LatencyHistogram::kMaxCount});
    // The total must equal the sum of the buckets, or the reader rejects the histogram.
    count += results::LatencyHistogram::kMaxCount;
  }
  full["count"] = count;
  full["min_ns"] = 100;
  full["max_ns"] = 100'000'000'000ull;
  full["sum_ns"] = count * 100;
  full["below_range"] = 0;
  full["above_range"] = results::LatencyHistogram::kMaxCount;
  // Passing the figures through the reader gives a real histogram object and proves that they are
  // consistent.
  const results::HistogramRead h = results::histogram_from_json(full);
  ASSERT_TRUE(h.histogram) << h.error;
  results::LoadLatency l;
  l.operations = {"write", "read", "commit"};
  l.whole = {*h.histogram, *h.histogram, *h.histogram};
  for (std::int64_t s = 0; s < results::LoadLatency::kSecondLimit; ++s) {
    // A seven-digit count and eleven-digit latencies, chosen for the length of their text.
    const results::LatencySummary wide{9'999'999, 99'999'999'999, 99'999'999'999, 99'999'999'999};
    l.seconds.push_back({s,
                         1'800'000'000'000'000'000 + s * kS,
                         1'800'000'000'000'000'000 + s * kS + 7,
                         {wide, wide, wide}});
  }
  const std::string line = results::to_line(record_with(l));
  std::printf("widest --latency record: %zu bytes (%lld seconds of 3 kinds)\n", line.size(),
              static_cast<long long>(results::LoadLatency::kSecondLimit));
  // 4u << 20 is 4194304 bytes, the limit for one line.
  EXPECT_LT(line.size(), 4u << 20);
  const auto back = nlohmann::json::parse(line).get<results::LoadRecord>();
  ASSERT_TRUE(back.latency);
  EXPECT_EQ(back.latency->operations, l.operations);
  EXPECT_TRUE(back.latency->rejected.empty());
  ASSERT_EQ(back.latency->whole.size(), 3u);
  // The last kind is compared, so histograms read back in the wrong order or number would show.
  EXPECT_EQ(back.latency->whole[2], l.whole[2]);
  ASSERT_EQ(back.latency->seconds.size(), l.seconds.size());
  EXPECT_EQ(back.latency->seconds.back().counts[1].p99_ns, 99'999'999'999u);
  EXPECT_EQ(back.latency->seconds.back().second, results::LoadLatency::kSecondLimit - 1);
}

TEST(LoadLatencyRecord, AHistogramThatDoesNotFitIsSkippedAndNamed) {
  results::LatencyHistogram h;
  h.record(1000);
  results::LoadLatency l;
  l.operations = {"read"};
  l.whole = {h};
  // The second's own summary is stored apart from the whole-run histogram, which is why it can
  // survive when that one is rejected.
  l.seconds.push_back({0, 0, std::nullopt, {results::summarize(h)}});
  nlohmann::json j = record_with(l);
  // Only the buckets are replaced. In the second case they hold 2 values while the histogram's
  // count still says 1.
  const struct {
    const char* name;
    nlohmann::json buckets;
  } cases[] = {
      {"a bucket out of range", nlohmann::json::array({nlohmann::json::array({99999, 1})})},
      {"counts that do not sum", nlohmann::json::array({nlohmann::json::array({100, 2})})},
      {"not an array", "x"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    nlohmann::json bad = j;
    bad["latency"]["whole"]["read"]["histogram"]["buckets"] = c.buckets;
    results::LoadRecord r;
    ASSERT_NO_THROW(r = bad.get<results::LoadRecord>());
    ASSERT_TRUE(r.latency);
    ASSERT_EQ(r.latency->rejected.size(), 1u);
    // rfind with position 0 matches only at the start, so this tests that the reason begins with
    // the operation's name.
    EXPECT_EQ(r.latency->rejected[0].rfind("read: ", 0), 0u) << r.latency->rejected[0];
    // An empty histogram keeps the rejected one's place, so `whole` still lines up with
    // `operations`.
    EXPECT_EQ(r.latency->whole[0].count(), 0u);
    EXPECT_EQ(r.latency->seconds[0].counts[0].count, 1u);  // the seconds still read
  }
  EXPECT_FALSE(nlohmann::json(results::LoadRecord{}).contains("latency"));  // only --latency runs
}

}  // namespace
}  // namespace karvold::load
