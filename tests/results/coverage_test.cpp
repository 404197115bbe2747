// Random-pass coverage with the evaluation test's own generator and offsets.
#include "results/coverage.hpp"

#include <gtest/gtest.h>

#include <cstdio>
#include <set>

#include "evaluation/transfer_engine.hpp"
#include "measure/interval_timer.hpp"
#include "measure/random.hpp"

namespace karvold::results {
namespace {

Coverage pass(std::int32_t block, std::int32_t size) {
  measure::Random rng;
  rng.seed_random(evaluation::kRandomSeed);
  return random_pass_coverage(block, size, size / block, [&] { return rng.next_random(); });
}

TEST(Coverage, CountsTheBlocksThePassTouches) {
  // Against the pass's own offset rule, block by block.
  for (std::int32_t block : results::kBlockSizes) {
    for (std::int32_t mb : {1, 16, 32, 64}) {
      SCOPED_TRACE(::testing::Message() << block << " B, " << mb << " MB");
      const std::int32_t size = mb << 20;
      measure::Random rng;
      rng.seed_random(evaluation::kRandomSeed);
      std::set<std::int32_t> offsets;
      for (std::int32_t i = 0; i < size / block; ++i)
        offsets.insert(evaluation::random_offset(block, size - block, rng.next_random()));
      const Coverage c = pass(block, size);
      EXPECT_EQ(c.file_blocks, size / block);
      EXPECT_EQ(c.distinct_blocks, static_cast<std::int64_t>(offsets.size()));
      EXPECT_LT(*offsets.rbegin(), size - block);  // never the last block
    }
  }
}

TEST(Coverage, FiguresOfTheThirtyTwoMegabyteTest) {
  struct Case {
    std::int32_t block, mb;
    std::int64_t distinct;
  };
  // Measured with the generator: 15 bits reach only 32768 blocks of 512 bytes
  // (the first 16 MB), so a 32 MB pass touches 43% of its 512-byte blocks; the
  // others touch about 63% and repeat the rest.
  for (const Case& c : {Case{512, 32, 28334}, Case{4096, 32, 5199}, Case{16384, 32, 1296},
                        Case{512, 16, 20773}, Case{512, 1, 1296}}) {
    SCOPED_TRACE(::testing::Message() << c.block << " B, " << c.mb << " MB");
    const Coverage cv = pass(c.block, c.mb << 20);
    EXPECT_EQ(cv.distinct_blocks, c.distinct);
    std::printf(
        "%2d MB, %5d B blocks: %6lld of %6lld blocks touched (%.1f%%), %.1f%% repeats\n", c.mb,
        c.block, static_cast<long long>(cv.distinct_blocks), static_cast<long long>(cv.file_blocks),
        100.0 * static_cast<double>(cv.distinct_blocks) / static_cast<double>(cv.file_blocks),
        100.0 -
            100.0 * static_cast<double>(cv.distinct_blocks) / static_cast<double>(cv.file_blocks));
  }
  // 512-byte offsets stop below 16 MB whatever the file size.
  measure::Random rng;
  rng.seed_random(evaluation::kRandomSeed);
  std::int32_t highest = 0;
  for (int i = 0; i < 65536; ++i)
    highest =
        std::max(highest, evaluation::random_offset(512, (32 << 20) - 512, rng.next_random()));
  EXPECT_LT(highest, 16 << 20);
}

TEST(Coverage, DegenerateSizes) {
  auto never = []() -> int {
    ADD_FAILURE() << "no transfer expected";
    return 0;
  };
  EXPECT_EQ(random_pass_coverage(512, 0, 0, never).file_blocks, 0);
  EXPECT_EQ(random_pass_coverage(512, 100, 0, never).distinct_blocks, 0);
  EXPECT_EQ(random_pass_coverage(512, 512, 1, [] { return 7; }).distinct_blocks, 1);
}

}  // namespace
}  // namespace karvold::results
