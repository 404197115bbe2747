// The test's figures: file size, random offsets, rates with the zero-time
// guard, the screen averages, and the comment entry loop.
#include <gtest/gtest.h>

#include <cstdio>
#include <vector>

#include "evaluation/evaluation_menu.hpp"
#include "measure/random.hpp"
#include "screen/scripted/scripted_console.hpp"
#include "support/record.hpp"

namespace karvold::evaluation {
namespace {

constexpr std::int32_t kMB = 1048576;

// The factor is a float, and that reaches the printed digits: 8388608 comes out as 8388.6084,
// where a double 0.001 would give 8388.6080.
std::string shown(float value) {  // as the screen and the report show a figure
  char buf[32];
  std::snprintf(buf, sizeof buf, "%.4f", static_cast<double>(value * 0.001f));
  return buf;
}

TEST(TestFileSize, FromTheSettingsNumber) {
  struct Case {
    const char* field;
    std::int32_t bytes;
  };
  // Text after the digits is ignored and a negative number counts as 0. "65537" gives 1 MB, not
  // 255, so the number wraps at 16 bits (65537 - 65536 = 1) before the upper limit applies.
  const Case cases[] = {
      {"1", kMB},         {"32", 32 * kMB},   {"5 ", 5 * kMB},     {"", 0},
      {"  7x", 7 * kMB},  {"-3", 0},          {"99", 99 * kMB},    {"65537", kMB},
      {"255", 255 * kMB}, {"256", 255 * kMB}, {"2048", 255 * kMB},  // held to 0..255
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.field);
    EXPECT_EQ(test_file_size(testing::record_with({{settings::timed_file_size, c.field}})),
              c.bytes);
  }
}

// A fresh generator with the fixed seed on each call makes the sequence repeatable, so tests can
// expect exact offsets.
std::vector<std::int32_t> offsets(std::int32_t block, std::int32_t size, int count) {
  measure::Random rng;
  rng.seed_random(kRandomSeed);
  std::vector<std::int32_t> out;
  for (int i = 0; i < count; ++i)
    out.push_back(random_offset(block, size - block, rng.next_random()));
  return out;
}

TEST(RandomOffsets, FirstOffsetsOfA1MBFile) {
  EXPECT_EQ(offsets(512, kMB, 4), (std::vector<std::int32_t>{620032, 201216, 231936, 890368}));
}

// The bound is 32767 * 512 = 16776704, the highest draw times the block, so 512-byte random
// transfers stay in the lower half of a 32 MB file.
TEST(RandomOffsets, A32MBPassWith512StaysBelowTheBound) {
  const std::vector<std::int32_t> all = offsets(512, 32 * kMB, 32 * kMB / 512);
  EXPECT_EQ(all.size(), 65536u);
  EXPECT_LE(*std::max_element(all.begin(), all.end()), 16776704);
}

TEST(RandomOffsets, NeverPastTheEndAndNeverTheLastBlock) {
  for (std::int32_t mb : {1, 2, 17, 32}) {
    for (std::int32_t block : results::kBlockSizes) {
      SCOPED_TRACE(std::to_string(mb) + " MB, block " + std::to_string(block));
      const std::int32_t size = mb * kMB;
      std::int32_t highest = 0;
      // Goes through the whole range of draws instead of a seeded sample. The ASSERTs end the test
      // at the first bad offset, which avoids thousands of repeated failures.
      for (int r = 0; r <= 32767; ++r) {
        const std::int32_t off = random_offset(block, size - block, r);
        ASSERT_EQ(off % block, 0);
        ASSERT_GE(off, 0);
        highest = std::max(highest, off);
      }
      // The last block starts at size - block, so the highest offset allowed is one block lower:
      // 1048576 - 1024 = 1047552 for 1 MB and 512.
      EXPECT_LE(highest, size - 2 * block);
    }
  }
}

TEST(TransferRate, ZeroTimeGuardAndShownFigures) {
  struct Case {
    const char* name;
    std::int32_t size;
    float ms;
    const char* seconds;
    const char* mbits;
  };
  // Rates are in bits per millisecond, so the display factor turns them into Mbits per second:
  // 8388608 bits / 2000 ms = 4194.304, shown as 4.1943. With no bytes the guard gives 0, not 0 /
  // 0.
  const Case cases[] = {
      {"1 MB in 2000 ms", kMB, 2000.0f, "2.0000", "4.1943"},
      {"1 MB in 0 ms counts as 1 ms", kMB, 0.0f, "0.0000", "8388.6084"},
      {"1 MB in 1 ms", kMB, 1.0f, "0.0010", "8388.6084"},
      {"32 MB in 1000 ms", 32 * kMB, 1000.0f, "1.0000", "268.4355"},
      {"0 bytes", 0, 0.0f, "0.0000", "0.0000"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(shown(c.ms), c.seconds);
    EXPECT_EQ(shown(transfer_rate(c.size, c.ms)), c.mbits);
  }
  EXPECT_EQ(transfer_rate(kMB, 0.0f), 8388608.0f);
}

TEST(ScreenAverages, ColumnSumsStartAtOne) {
  Matrix zero{};
  // 22 MB is the first whole size at which size * 96 passes the 32-bit limit (2214592512), hence
  // the 64-bit products below.
  for (std::int32_t mb : {0, 1, 22, 32}) {
    SCOPED_TRACE(mb);
    const std::int32_t size = mb * kMB;
    const ScreenAverages a = screen_averages(zero, size);
    // Six passes of 8 bits per byte give 48. Two read columns with no time sum to 2, four columns
    // to 4, so 48 / 2 and 96 / 4 agree.
    const float six = static_cast<float>(static_cast<std::int64_t>(size) * 48) / 2.0f * 0.001f;
    const float twelve = static_cast<float>(static_cast<std::int64_t>(size) * 96) / 4.0f * 0.001f;
    EXPECT_EQ(a.read, six);
    EXPECT_EQ(a.write, six);
    EXPECT_EQ(a.total, twelve);
    EXPECT_EQ(a.read, a.total);
  }
}

TEST(ScreenAverages, TimeWeightedAndTotalBetweenReadAndWrite) {
  // Writes take twice as long as reads.
  Matrix t{};
  // Columns run sequential write, sequential read, random read, random write. For 1 MB this gives
  // about 8.386 for reads, 4.194 for writes and 5.591 in total.
  for (auto& row : t) row = {2000.0f, 1000.0f, 1000.0f, 2000.0f};
  for (std::int32_t mb : {1, 22, 32}) {
    SCOPED_TRACE(mb);
    const ScreenAverages a = screen_averages(t, mb * kMB);
    EXPECT_GT(a.total, 0.0f);
    EXPECT_GT(a.read, a.write);
    EXPECT_LT(a.total, a.read);
    EXPECT_GT(a.total, a.write);
  }
  // 1 MB: 6 MB of reads in 6002 ms (the sums start at 1.0).
  EXPECT_FLOAT_EQ(screen_averages(t, kMB).read, static_cast<float>(kMB * 48) / 6002.0f * 0.001f);
}

// An editor that returns a scripted list of codes and notes the cursor shape
// and arguments it was called with.
struct FakeEditor {
  // Static because edit() is passed without an object; the state therefore outlives a case and
  // must be reset before each one.
  static inline std::vector<std::int16_t> results;
  static inline std::vector<std::uint16_t> shapes;
  static inline std::size_t calls = 0;
  static std::int16_t edit(settings::Station& st, std::int16_t row, std::int16_t column,
                           std::int16_t last_index, std::int16_t field) {
    EXPECT_EQ(row, 3);
    EXPECT_EQ(column, 2);
    EXPECT_EQ(last_index, 40);
    EXPECT_EQ(field, settings::workstation_comment);
    shapes.push_back(st.con.cursor_shape());
    // at() throws once the script is used up, so a loop that misses its ending code fails instead
    // of running on.
    return results.at(calls++);
  }
};

TEST(EnterComment, OnlyEscAndF10EndIt) {
  struct Case {
    const char* name;
    std::vector<std::int16_t> results;
    bool started;
  };
  // Code 7 stands for F10, 1 for ESC, 3 for Up, and 4 for both Enter and Down.
  const Case cases[] = {
      {"F10 at once", {7}, true},
      {"ESC at once", {1}, false},
      {"Enter, Up and Down edit again", {4, 3, 4, 7}, true},
      {"Down then ESC", {4, 1}, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    screen::ScriptedConsole con;
    settings::Station st(con);
    FakeEditor::results = c.results;
    FakeEditor::shapes.clear();
    FakeEditor::calls = 0;
    EXPECT_EQ(enter_comment(st, FakeEditor::edit), c.started);
    // An equal count shows that the loop did not stop before the ending code.
    EXPECT_EQ(FakeEditor::calls, c.results.size());
    for (std::uint16_t shape : FakeEditor::shapes) EXPECT_EQ(shape, screen::kCursorBlock);
    EXPECT_EQ(con.cursor_shape(), screen::kCursorHidden);
  }
}

}  // namespace
}  // namespace karvold::evaluation
