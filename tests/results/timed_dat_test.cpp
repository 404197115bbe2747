// "timed.dat" written and read back: every figure of a block survives the
// round trip, and damaged files, foreign layouts and stray bytes give what
// they can with what was skipped said.
#include "results/timed_dat.hpp"

#include <gtest/gtest.h>

#include <map>

#include "support/timed_dat_text.hpp"

namespace karvold::results {
namespace {

using karvold::testing::crlf;
using karvold::testing::december;

// A block as the station writes it: times of `ms` x (operation + 1) x
// (block + 1), rates from them for a file of 1 MB.
std::string block_of(std::string_view comment, float ms, int mday,
                     TimedDatFigures* figures = nullptr) {
  PerMeasurement<float> time{}, rate{};
  for (std::size_t b = 0; b < kBlockCount; ++b)
    for (std::size_t op = 0; op < kOperationCount; ++op) {
      time[b][op] = ms * static_cast<float>((op + 1) * (b + 1));
      const float d = time[b][op] == 0.0f ? 1.0f : time[b][op];
      rate[b][op] = static_cast<float>(1048576 * 8) / d;
    }
  const TimedDatFigures f = timed_dat_figures(time, rate, 1048576.0f);
  if (figures) *figures = f;
  return timed_dat_block({"Ann", "Test LAN", "1", std::string(comment)}, f, december(mday));
}

// Why -> how many, as the reader passed it over.
std::map<std::string, std::size_t> skipped(const TimedDatRead& r) {
  std::map<std::string, std::size_t> out;
  for (const TimedDatSkip& s : r.skipped) out[std::string(s.why)] += s.count;
  return out;
}

TEST(TimedDat, EveryFigureAndTextSurvivesTheRoundTrip) {
  for (float ms : {2000.0f, 37.5f, 0.0f}) {
    SCOPED_TRACE(ms);
    TimedDatFigures written;
    const std::string block = block_of("round \x84 trip", ms, 23, &written);
    for (bool with_cr : {true, false}) {
      SCOPED_TRACE(with_cr ? "CR LF" : "LF");
      const TimedDatRead read = parse_timed_dat(with_cr ? crlf(block) : block);
      ASSERT_EQ(read.blocks.size(), 1u);
      EXPECT_TRUE(read.skipped.empty());
      const TimedDatBlock& b = read.blocks[0];
      EXPECT_TRUE(b.closed);
      EXPECT_EQ(b.offset, 0u);
      EXPECT_EQ(b.line, 3u);
      EXPECT_EQ(b.date_line, "Wed Dec 23 09:00:00 2026");
      EXPECT_EQ(b.date_key, 20261223090000);
      EXPECT_EQ(b.texts.evaluator, "Ann");
      EXPECT_EQ(b.texts.lan, "Test LAN");
      EXPECT_EQ(b.texts.file_size, "1");
      EXPECT_EQ(b.texts.comment, "round \x84 trip");  // bytes as stored
      for (std::size_t blk = 0; blk < kBlockCount; ++blk) {
        for (std::size_t op = 0; op < kOperationCount; ++op) {
          SCOPED_TRACE(std::to_string(kBlockSizes[blk]) + " " + std::string(kOperations[op].key));
          EXPECT_TRUE(valid_figure(written.mbit[blk][op])) << written.mbit[blk][op];
          EXPECT_EQ(b.figures.mbit[blk][op], written.mbit[blk][op]);
        }
        EXPECT_EQ(b.figures.column_average[blk], written.column_average[blk]);
      }
      EXPECT_EQ(b.figures.read, written.read);
      EXPECT_EQ(b.figures.write, written.write);
      EXPECT_EQ(b.figures.total, written.total);
    }
  }
}

TEST(TimedDat, TheAveragesFactorsAreTheDecimalOnes) {
  // 1 MB in 2000 ms at every pass: the column, read, write and total figures
  // all come to 1 MB x 8 bits / 2 s.
  PerMeasurement<float> time{}, rate{};
  for (auto& row : time) row.fill(2000.0f);
  const TimedDatFigures f = timed_dat_figures(time, rate, 1048576.0f);
  for (const std::string& c : f.column_average) EXPECT_EQ(c, "4.1943");
  EXPECT_EQ(f.read, "4.1943");
  EXPECT_EQ(f.write, "4.1943");
  EXPECT_EQ(f.total, "4.1943");
}

TEST(TimedDat, DamagedFilesShowWhatTheyCanAndSaySo) {
  const std::string good = crlf(block_of("good", 2000.0f, 23));
  const std::string other = crlf(block_of("other", 1000.0f, 24));
  // A station writing the same layout with other spacing and LF line ends.
  const std::string foreign =
      "\n\nThu Dec 24 10:00:00 2026\n\nEvaluator :Bo\nLAN Tested:Other LAN\n"
      "File Size :2 MBytes\nComment   :theirs\n   512 Blocks 4096 Blocks 16384 Blocks\n"
      "Sequential Write 1.0000 2.0000 3.0000\nSequential Read 4.0000 5.0000 6.0000\n"
      "Random Reads 7.0000 8.0000 9.0000\nRandom Writes 10.0000 11.0000 12.0000\n"
      "\nColumn Average 1.0000 2.0000 3.0000\n\nRead MBits / Second 5.0000\n"
      "Write MBits / Second 6.0000\nTOTAL MBits / Second 5.5000\n"
      "ALL Times In Megabits per Second";
  struct Case {
    const char* name;
    std::string data;
    std::size_t blocks;
    const char* skip;  // the reason passed over; "" none
    bool binary;
  };
  const std::size_t mid_line = good.find("Random Reads") + 20;
  std::string inf = other;
  inf.replace(inf.find("Random Writes    ") + 17, 6, "inf   ");
  const Case cases[] = {
      {"empty", "", 0, "", false},
      {"truncated mid-line", good + other.substr(0, other.find("Random Reads") + 20), 2,
       "incomplete last block (shown with what it has)", false},
      {"truncated before any figure", good + other.substr(0, 60), 1, "blocks without a figure",
       false},
      {"a broken block between two", good.substr(0, mid_line) + other, 2,
       "incomplete blocks (shown with what they have)", false},
      {"binary",
       std::string("\x7f"
                   "ELF\x02\x01\x01\0\0\0garbage\n\xff\xfe",
                   20),
       0, "lines outside any block", true},
      {"inf and the stand-in", inf, 1, "figures that are not numbers", false},
      {"other station's layout", good + foreign, 2, "", false},
      // An editor's end-of-file mark, and this program's blocks after it.
      {"byte 26 between two blocks", good + "\x1a" + other, 2,
       "end-of-file bytes (26), read on past them", false},
      {"byte 26 padding on a line of its own", good + "\r\n\x1a\x1a\x1a" + other, 2,
       "end-of-file bytes (26), read on past them", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const TimedDatRead read = parse_timed_dat(c.data);
    EXPECT_EQ(read.blocks.size(), c.blocks);
    EXPECT_EQ(read.binary, c.binary);
    const auto why = skipped(read);
    if (*c.skip) {
      EXPECT_EQ(why.count(c.skip), 1u);
    } else {
      EXPECT_TRUE(why.empty());
    }
    // Read as a stream: the same blocks, in order, one at a time, and the same notes.
    std::vector<std::uint64_t> offsets;
    const TimedDatRead streamed =
        parse_timed_dat(c.data, [&](TimedDatBlock&& b) { offsets.push_back(b.offset); });
    EXPECT_TRUE(streamed.blocks.empty());
    ASSERT_EQ(offsets.size(), read.blocks.size());
    for (std::size_t i = 0; i < offsets.size(); ++i) EXPECT_EQ(offsets[i], read.blocks[i].offset);
    EXPECT_EQ(skipped(streamed), why);
  }
  const TimedDatRead read = parse_timed_dat(good + foreign);
  ASSERT_EQ(read.blocks.size(), 2u);
  EXPECT_EQ(read.blocks[1].texts.lan, "Other LAN");
  EXPECT_EQ(read.blocks[1].texts.file_size, "2");
  EXPECT_EQ(read.blocks[1].figures.mbit[2][3], "12.0000");
  EXPECT_EQ(read.blocks[1].figures.total, "5.5000");
  EXPECT_EQ(read.blocks[1].offset, good.size());
  // A block after end-of-file marks at its offset in the file.
  const TimedDatRead after = parse_timed_dat(good + "\x1a\x1a" + other);
  ASSERT_EQ(after.blocks.size(), 2u);
  EXPECT_EQ(after.blocks[1].offset, good.size() + 2);
  EXPECT_EQ(after.blocks[1].texts.comment, "other");
  // The truncated block keeps the figures read before the cut.
  const TimedDatRead cut = parse_timed_dat(good + other.substr(0, other.find("Random Reads") + 20));
  ASSERT_EQ(cut.blocks.size(), 2u);
  EXPECT_FALSE(cut.blocks[1].closed);
  EXPECT_EQ(cut.blocks[1].figures.mbit[0][1],
            other.substr(other.find("Sequential Read  ") + 17, 6));
  EXPECT_EQ(cut.blocks[1].figures.mbit[2][2], "");
}

}  // namespace
}  // namespace karvold::results
