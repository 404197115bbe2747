// The interval timer's four steps and the pseudo-random generator.
#include "measure/interval_timer.hpp"

#include <gtest/gtest.h>

#include <vector>

#include "measure/random.hpp"

namespace karvold::measure {
namespace {

// Checks the arithmetic that turns two clock stamps into elapsed time, and the sequence of a
// seeded pseudo-random generator. The timer cases use fixed stamps for exact figures and then real
// marks for plausible ones. The generator cases seed first and then draw, because the seed fixes
// every later value.
TEST(ElapsedMs, FourStepsAtTheirWidths) {
  struct Case {
    const char* name;
    files::ClockStamp start, stop;
    float expected;
  };
  // Seconds and milliseconds are subtracted apart and then joined: {10, 990} to {11, 20} gives 1 *
  // 1000 + (20 - 990) = 30.
  const Case cases[] = {
      {"same tick", {100, 250}, {100, 250}, 0.0f},
      {"negative ms made good by the seconds", {10, 990}, {11, 20}, 30.0f},
      {"x.990 to the next whole second", {41, 990}, {42, 0}, 10.0f},
      {"millisecond steps of one", {7, 1}, {7, 999}, 998.0f},
      {"2000 ms", {5, 500}, {7, 500}, 2000.0f},
      {"32767 s still fits 16 bits", {0, 0}, {32767, 0}, 32767000.0f},
      {"32768 s wraps in the 16-bit second difference", {0, 0}, {32768, 0}, -32768000.0f},
      {"negative clock seconds differ the same way", {-3, 500}, {-1, 400}, 1900.0f},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(elapsed_ms(c.start, c.stop), c.expected);
  }
}

TEST(IntervalTimer, ReadsOnlyTheTwoStamps) {
  IntervalTimer t;
  t.start_stamp = {10, 990};
  t.stop_stamp = {11, 20};
  EXPECT_EQ(t.elapsed_ms(), 30.0f);
  EXPECT_EQ(t.elapsed_ms(), 30.0f);  // any number of times after the stop
  t.mark_start();
  t.mark_stop();
  EXPECT_GE(t.elapsed_ms(), 0.0f);
  EXPECT_LT(t.elapsed_ms(), 1000.0f);
}

TEST(IntervalTimer, NanosecondsComeFromTheSameTwoMarks) {
  IntervalTimer t;
  t.start_raw = {41, 990'500'000};
  t.start_stamp = files::to_stamp(t.start_raw);
  t.stop_raw = {42, 1'250'000};
  t.stop_stamp = files::to_stamp(t.stop_raw);
  // One second plus 1,250,000 ns less 990,500,000 ns leaves 10,750,000 ns, so nothing is rounded
  // on this path.
  EXPECT_EQ(t.elapsed_ns(), 10'750'000);
  EXPECT_EQ(t.elapsed_ms(), 11.0f);  // 990 ms to 1 ms of the next second
  t.mark_start();
  t.mark_stop();
  // Both figures of a real pair agree to the millisecond rule's resolution.
  EXPECT_GE(t.elapsed_ns(), 0);
  // Each stamp drops less than a millisecond of its raw mark, so the two figures differ by less
  // than one.
  EXPECT_NEAR(static_cast<double>(t.elapsed_ns()) / 1e6, t.elapsed_ms(), 1.0);
}

TEST(Random, FirstValuesOfBothSeeds) {
  struct Case {
    std::uint32_t seed;
    std::vector<int> first;
  };
  const Case cases[] = {
      {4747, {15540, 10628, 18876, 1739}},
      {1023, {3379, 26059, 11741}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.seed);
    Random r;
    r.seed_random(c.seed);
    for (int expected : c.first) EXPECT_EQ(r.next_random(), expected);
    // Seeding again starts the same sequence anew.
    r.seed_random(c.seed);
    EXPECT_EQ(r.next_random(), c.first[0]);
  }
}

TEST(Random, StaysIn15Bits) {
  Random r;
  r.seed_random(0);
  int highest = 0;
  for (int i = 0; i < 100000; ++i) {
    const int v = r.next_random();
    ASSERT_GE(v, 0);
    highest = std::max(highest, v);
  }
  // Both sides count here: no draw may exceed 2^15 - 1, and 100000 draws from this seed must reach
  // it.
  EXPECT_EQ(highest, 32767);
}

}  // namespace
}  // namespace karvold::measure
