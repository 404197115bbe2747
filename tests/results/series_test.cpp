// results/series_test.cpp - a series' records seen per measurement: the
// precise figures, failed trials left out, the noisy verdict from the
// verdict table's share, and the series field of a record.
#include "results/series.hpp"

#include <gtest/gtest.h>

#include <cmath>

#include "results/verdicts.hpp"

namespace karvold::results {
namespace {

// A complete record whose every measurement moved 1 MiB in `ns` nanoseconds.
TestRecord trial(std::int64_t ns, bool complete = true) {
  TestRecord r;
  r.outcome.complete = complete;
  for (const Step& s : kRunOrder) {
    Measurement m;
    m.block = s.block;
    m.operation = s.op;
    m.bytes = 1048576;
    m.elapsed_ns = ns;
    r.measurements.push_back(m);
  }
  return r;
}

TEST(SeriesSummary, PreciseFiguresFromBytesAndNanoseconds) {
  struct Case {
    std::int64_t bytes, ns;
    double mbit;
  } cases[] = {
      {1048576, 1'000'000'000, 8.388608},
      {1048576, 100'000'000, 83.88608},
      {1048576, 0, 0},  // no time: unusable
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.ns) + " ns");
    Measurement m;
    m.bytes = c.bytes;
    m.elapsed_ns = c.ns;
    EXPECT_NEAR(precise_mbit(m).value_or(0), c.mbit, 1e-9);
  }
}

TEST(SeriesSummary, FailedTrialsAreLeftOutAndCounted) {
  // 1 MiB in 100, 110, 90 ms: 83.89, 76.26, 93.21 Mbit/s; the failed one
  // (10 ms, 838.9 Mbit/s) must not move the median.
  const std::vector<TestRecord> trials{trial(100'000'000), trial(10'000'000, false),
                                       trial(110'000'000), trial(90'000'000)};
  const SeriesSummary s = summarise_series(trials);
  EXPECT_EQ(s.trials, 4u);
  EXPECT_EQ(s.complete, 3u);
  for (const MeasurementSeries& ms : s.measurements) {
    SCOPED_TRACE(ms.step.index);
    EXPECT_EQ(ms.stats.n, 3u);
    EXPECT_NEAR(ms.stats.median, 83.88608, 1e-6);
    EXPECT_NEAR(ms.stats.low, 8.388608 / 0.110, 1e-6);
    EXPECT_NEAR(ms.stats.high, 8.388608 / 0.090, 1e-6);
    EXPECT_DOUBLE_EQ(ms.stats.interval.level, 0.75);
  }
}

TEST(SeriesSummary, NoisyWhereTheIntervalLeavesTheTablesShare) {
  struct Case {
    const char* name;
    std::vector<std::int64_t> ns;
    bool noisy;
  } cases[] = {
      {"within 5%", {100'000'000, 102'000'000, 98'000'000}, false},
      {"one end 10% out", {100'000'000, 110'000'000, 98'000'000}, true},
      {"two trials, 4% apart", {100'000'000, 104'000'000}, false},
  };
  EXPECT_DOUBLE_EQ(rule_of(Rule::noisy).threshold, 0.05);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<TestRecord> trials;
    for (std::int64_t ns : c.ns) trials.push_back(trial(ns));
    const auto verdicts = judge_series(summarise_series(trials, rule_of(Rule::noisy).threshold));
    ASSERT_EQ(verdicts.size(), c.noisy ? kMeasurements : 0u);
    if (!c.noisy) continue;
    EXPECT_EQ(verdicts[0].code, "noisy");
    EXPECT_EQ(verdicts[0].scope, Scope::series);
    EXPECT_EQ(verdicts[0].block, kRunOrder[0].block);
    EXPECT_EQ(verdicts[0].operation, kRunOrder[0].op);
    EXPECT_NE(verdicts[0].sentence.find("Over 3 trials the median is 83.9 Mbit/s and its 75% "
                                        "interval 76.3..85.6 Mbit/s reaches 9.1% from it"),
              std::string::npos)
        << verdicts[0].sentence;
    EXPECT_NE(verdicts[0].sentence.find(" trials would bring it within 5%"), std::string::npos);
  }
}

// The advice follows the trials the spread needs (trials_for), and past the
// most that --trials runs says so instead of naming a count it cannot run.
TEST(SeriesSummary, TheNoisyAdviceFollowsTheSpreadUpToTheMostTrials) {
  struct Case {
    double spread;  // of ten trials, x(2)..x(9) at 97.9%
    const char* advice;
  } cases[] = {
      {0.087, "about 22 trials would bring it within 5% if the spread stays as it is"},
      {0.162, "about 77 trials would bring it within 5% if the spread stays as it is"},
      {0.25,
       "at this spread about 182 trials would be needed to bring it within 5%, more than the 100 "
       "that --trials runs"},
      {0.679,
       "at this spread about 1340 trials would be needed to bring it within 5%, more than the 100 "
       "that --trials runs"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.spread);
    const double low = 100 * (1 - c.spread), high = 100 * (1 + c.spread);
    const std::vector<double> ten{low, low, 100, 100, 100, 100, 100, 100, high, high};
    EXPECT_EQ(trials_advice(summarise(ten)), c.advice);
  }
  EXPECT_EQ(kMostTrials, 100);
}

TEST(SeriesSummary, LevelsAsPerCents) {
  const std::pair<double, const char*> cases[] = {
      {0.5, "50%"}, {0.75, "75%"}, {0.875, "87.5%"}, {0.9375, "93.75%"}, {0.9609375, "96.09%"}};
  for (const auto& [level, text] : cases) EXPECT_EQ(level_text(level), text);
}

// A record of a series carries the field; a lone test's record has none, so
// its line is as before.
TEST(SeriesSummary, TheSeriesFieldReadsBackAndIsAbsentForALoneTest) {
  TestRecord r;
  r.series = Series{"vm-20261223T144005Z-0a1b2c3d", 2, 5};
  const nlohmann::json j = r;
  EXPECT_EQ(j["series"],
            (nlohmann::json{{"id", "vm-20261223T144005Z-0a1b2c3d"}, {"trial", 2}, {"trials", 5}}));
  const TestRecord back = j.get<TestRecord>();
  ASSERT_TRUE(back.series);
  EXPECT_EQ(back.series->id, r.series->id);
  EXPECT_EQ(back.series->trial, 2);
  EXPECT_EQ(back.series->trials, 5);
  const nlohmann::json lone = TestRecord{};
  EXPECT_FALSE(lone.contains("series"));
  EXPECT_FALSE(lone.get<TestRecord>().series);
  // A series of a client comparison says its side and its pair.
  r.series->side = "url";
  r.series->paired_with = "vm-20261223T144005Z-9f8e7d6c";
  const nlohmann::json paired = r;
  EXPECT_EQ(paired["series"]["side"], "url");
  const TestRecord pair_back = paired.get<TestRecord>();
  ASSERT_TRUE(pair_back.series);
  EXPECT_EQ(pair_back.series->side, "url");
  EXPECT_EQ(pair_back.series->paired_with, "vm-20261223T144005Z-9f8e7d6c");
}

}  // namespace
}  // namespace karvold::results
