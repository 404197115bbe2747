// The station's "timed.dat" block: byte for byte, the date text, the no-time figure,
// appending and the files it must not write.
#include "evaluation/timed_dat_block.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>

#include "evaluation_station.hpp"
#include "screen/scripted/scripted_console.hpp"
#include "support/record.hpp"
#include "support/temp_dir.hpp"
#include "support/timed_dat_text.hpp"

namespace karvold::evaluation {
namespace {

using testing::crlf;
using testing::set_field;

// The date passed to build_timed_dat. Months count from 0 and years from 1900, so 2 and 91 mean
// March 1991; the weekday is set by hand because nothing here normalises the struct.
std::tm fixed_time() {
  std::tm t{};
  t.tm_year = 91;
  t.tm_mon = 2;
  t.tm_mday = 6;
  t.tm_wday = 3;
  t.tm_hour = 9;
  t.tm_min = 5;
  t.tm_sec = 7;
  return t;
}

TEST(DateText, EnglishNamesAndTwoDigitFields) {
  struct Case {
    int wday, mon, mday, hour, min, sec, year;
    const char* text;
  };
  // The weekday is taken from tm_wday, not worked out from the date: 1 January 2000 was a
  // Saturday, yet the text must say Sun. The rows cover the first and last weekday and month, and
  // fields that need a leading zero.
  const Case cases[] = {
      {3, 2, 6, 9, 5, 7, 1991, "Wed Mar 06 09:05:07 1991\n"},
      {0, 0, 1, 0, 0, 0, 2000, "Sun Jan 01 00:00:00 2000\n"},
      {6, 11, 31, 23, 59, 59, 2026, "Sat Dec 31 23:59:59 2026\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    std::tm t{};
    t.tm_wday = c.wday;
    t.tm_mon = c.mon;
    t.tm_mday = c.mday;
    t.tm_hour = c.hour;
    t.tm_min = c.min;
    t.tm_sec = c.sec;
    t.tm_year = c.year - 1900;
    EXPECT_EQ(results::date_text(t), c.text);
  }
}

// Gives the tests a station with known settings and one time in all twelve cells, so that every
// expected average can be worked out by hand.
struct TimedDatFixture : ::testing::Test, testing::EvaluationStation {
  void fill(std::string_view size_text, float ms) {
    set_field(st.settings, settings::evaluator_name, "Ann Evaluator");
    set_field(st.settings, settings::lan_description, "Test LAN");
    set_field(st.settings, settings::timed_file_size, size_text);
    set_field(st.settings, settings::workstation_comment, "first run");
    for (auto& row : ev.time_matrix) row.fill(ms);
    // The size is read back from the settings, so its text must be stored before this. The rates
    // then belong to the same size that build_timed_dat finds there.
    const std::int32_t size = test_file_size(st.settings);
    for (std::size_t b = 0; b < results::kBlockCount; ++b)
      for (std::size_t op = 0; op < results::kOperationCount; ++op)
        ev.rate_matrix[b][op] = transfer_rate(size, ev.time_matrix[b][op]);
  }
};

// 1 MB in 2000 ms is 8.388608 Mbit in 2 s, or 4.1943, and equal passes make every average the
// same. The text begins with two newlines and ends with none, so the next block's own newlines
// separate the two.
constexpr std::string_view kTwoSecondBlock =
    "\n\nWed Mar 06 09:05:07 1991\n"
    "\nEvaluator :Ann Evaluator "
    "\nLAN Tested:Test LAN "
    "\nFile Size :1 MBytes "
    "\nComment   :first run "
    "\n                 512 Blocks  4096 Blocks  16384 Blocks"
    "\nSequential Write 4.1943      4.1943       4.1943    "
    "\nSequential Read  4.1943      4.1943       4.1943    "
    "\nRandom Reads     4.1943      4.1943       4.1943    "
    "\nRandom Writes    4.1943      4.1943       4.1943    "
    "\n\nColumn Average   4.1943      4.1943       4.1943    "
    "\n\nRead  MBits / Second  4.1943      "
    "\nWrite MBits / Second  4.1943      "
    "\nTOTAL MBits / Second  4.1943      "
    "\nALL Times In Megabits per Second";

TEST_F(TimedDatFixture, BlockByteForByte) {
  fill("1", 2000.0f);
  EXPECT_EQ(build_timed_dat(st.settings, ev.time_matrix, ev.rate_matrix, fixed_time()),
            kTwoSecondBlock);

  // The file: text mode, appended, a second block after the first.
  ::setenv("TZ", "UTC0", 1);
  ::tzset();
  // With TZ at UTC0 this gives the same clock time as fixed_time(), so one expected text serves
  // both the built block and the appended file.
  const std::time_t when = 668250307;  // Wed Mar 06 09:05:07 1991 UTC
  append_timed_dat(st, ev, when);
  EXPECT_EQ(tmp.read("timed.dat"), crlf(kTwoSecondBlock));
  append_timed_dat(st, ev, when);
  EXPECT_EQ(tmp.read("timed.dat"),
            crlf(std::string(kTwoSecondBlock) + std::string(kTwoSecondBlock)));
}

TEST_F(TimedDatFixture, SizeLineShowsTheSizeTestedWhereTheTextWasHeldToTheRange) {
  // A text whose number lies within 0 to 255 is shown as typed, leading zero, space and trailing
  // letter included. One outside is replaced by the limit it was held to: 300 becomes 255 and -5
  // becomes 0.
  struct Case {
    const char* text;
    const char* line;
  } cases[] = {
      {"40", "\nFile Size :40 MBytes \n"},   {"08", "\nFile Size :08 MBytes \n"},
      {"255", "\nFile Size :255 MBytes \n"}, {"300", "\nFile Size :255 MBytes \n"},
      {"-5", "\nFile Size :0 MBytes \n"},    {" 7x", "\nFile Size : 7x MBytes \n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    fill(c.text, 2000.0f);
    const std::string block =
        build_timed_dat(st.settings, ev.time_matrix, ev.rate_matrix, fixed_time());
    EXPECT_NE(block.find(c.line), std::string::npos) << block;
  }
}

TEST_F(TimedDatFixture, AppendTellsWhereTheBlockBeginsAndItsDateLine) {
  fill("1", 2000.0f);
  ::setenv("TZ", "UTC0", 1);
  ::tzset();
  const std::time_t when = 668250307;
  const TimedDatWrite first = append_timed_dat(st, ev, when);
  const TimedDatWrite second = append_timed_dat(st, ev, when);
  EXPECT_TRUE(first.written && second.written);
  EXPECT_EQ(first.offset, 0);
  // The offset is the file's length before the append, counted in bytes on disk, where each
  // newline takes two.
  EXPECT_EQ(second.offset, static_cast<std::int64_t>(crlf(kTwoSecondBlock).size()));
  EXPECT_EQ(second.date_line, "Wed Mar 06 09:05:07 1991");
  const std::string file = tmp.read("timed.dat");
  // Four bytes are skipped for the two CR LF pairs that open a block; the date line without its
  // newline is 24 characters.
  EXPECT_EQ(file.compare(static_cast<std::size_t>(second.offset) + 4, 24, second.date_line), 0);

  // A symbolic link under the name is not followed: nothing written, said why.
  ASSERT_EQ(::symlink("elsewhere", (tmp.path() + "/timed.dat.link").c_str()), 0);
  // The file from the two appends already has this name, so symlink() could not create the link
  // there. rename() replaces the file with the link itself, without following it.
  ASSERT_EQ(::rename((tmp.path() + "/timed.dat.link").c_str(), (tmp.path() + "/timed.dat").c_str()),
            0);
  const TimedDatWrite linked = append_timed_dat(st, ev, when);
  EXPECT_FALSE(linked.written);
  EXPECT_EQ(linked.error, ELOOP);
}

TEST_F(TimedDatFixture, HeaderStandsAboveTheValueColumns) {
  fill("1", 2000.0f);
  const std::string block =
      build_timed_dat(st.settings, ev.time_matrix, ev.rate_matrix, fixed_time());
  const std::string header = "                 512 Blocks  4096 Blocks  16384 Blocks";
  const std::string row = "Sequential Write 4.1943      4.1943       4.1943    ";
  // Columns counted from 1, hence the subtractions when indexing. Each header starts exactly
  // there, after a space, and so does the 4 of 4.1943 beneath it; the search at the end ties the
  // row to the real block.
  for (std::size_t col : {18u, 30u, 43u}) {
    SCOPED_TRACE(col);
    EXPECT_NE(header[col - 1], ' ');
    EXPECT_EQ(header[col - 2], ' ');
    EXPECT_EQ(row[col - 1], '4');
  }
  EXPECT_NE(block.find(row), std::string::npos);
}

TEST_F(TimedDatFixture, ZeroSumsGiveTheMarkedFigureNeverInfOrNan) {
  struct Case {
    const char* name;
    std::string_view size;
    float ms;
  };
  // Both cases have a time sum of zero, where a plain division would give inf, or nan if the bytes
  // were zero as well. The averages and totals must show 0.0000* instead.
  const Case cases[] = {{"0 ms, 1 MB", "1", 0.0f}, {"0 bytes", "", 0.0f}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    fill(c.size, c.ms);
    const std::string block =
        build_timed_dat(st.settings, ev.time_matrix, ev.rate_matrix, fixed_time());
    EXPECT_EQ(block.find("inf"), std::string::npos);
    EXPECT_EQ(block.find("nan"), std::string::npos);
    EXPECT_NE(block.find("\n\nColumn Average   0.0000*     0.0000*      0.0000*   "),
              std::string::npos);
    EXPECT_NE(block.find("\n\nRead  MBits / Second  0.0000*     "), std::string::npos);
    EXPECT_NE(block.find("\nTOTAL MBits / Second  0.0000*     "), std::string::npos);
  }
}

TEST_F(TimedDatFixture, SumsStartAtZero) {
  fill("1", 0.0f);
  // The untimed passes still count with their bytes, so each sum divides all its megabytes by the
  // same 2000 ms. A sum that did not start at zero would shift these figures.
  ev.time_matrix[0][0] = 2000.0f;  // only the 512-byte write took time
  const std::string block =
      build_timed_dat(st.settings, ev.time_matrix, ev.rate_matrix, fixed_time());
  // 1 MB x 0.032 / 2000 ms = 16.7772; the others are marked.
  EXPECT_NE(block.find("\n\nColumn Average   16.7772     0.0000*      0.0000*   "),
            std::string::npos);
  // Six write passes, two for each block size: 6 x 1048576 x 8 bits in 2 s give 25.1658. The reads
  // have no time at all, so their line is marked.
  EXPECT_NE(block.find("\nWrite MBits / Second  25.1658     "), std::string::npos);
  EXPECT_NE(block.find("\nRead  MBits / Second  0.0000*     "), std::string::npos);
  // All twelve passes over the same 2 s: 12 x 1048576 x 8 bits give 50.3316.
  EXPECT_NE(block.find("\nTOTAL MBits / Second  50.3316     "), std::string::npos);
}

TEST_F(TimedDatFixture, SettingsTexts) {
  fill("1", 2000.0f);
  // An empty comment: the label and one space.
  std::fill_n(st.settings.field(settings::workstation_comment), 40, 0);
  std::string block = build_timed_dat(st.settings, ev.time_matrix, ev.rate_matrix, fixed_time());
  EXPECT_NE(block.find("\nComment   : \n"), std::string::npos);
  // A comment over all 41 positions is written whole.
  const std::string full(41, 'c');
  // The copy adds no terminating zero, so the text must end by the width of the field and still be
  // followed by its one space.
  std::copy(full.begin(), full.end(), st.settings.field(settings::workstation_comment));
  block = build_timed_dat(st.settings, ev.time_matrix, ev.rate_matrix, fixed_time());
  EXPECT_NE(block.find("\nComment   :" + full + " \n"), std::string::npos);
}

TEST_F(TimedDatFixture, UnopenableFileIsNotWrittenAndTheReasonReturned) {
  fill("1", 2000.0f);
  // A directory in its place, then a planted link: neither is written through.
  ASSERT_EQ(::mkdir(tmp.file("timed.dat").c_str(), 0755), 0);
  // Opening a directory for writing fails with EISDIR, and that errno comes back in the result.
  EXPECT_EQ(append_timed_dat(st, ev).error, EISDIR);
  // The directory has to go first, as symlink() fails on a name that exists.
  ASSERT_EQ(::rmdir(tmp.file("timed.dat").c_str()), 0);
  tmp.write("target", "keep");
  ASSERT_EQ(::symlink("target", tmp.file("timed.dat").c_str()), 0);
  EXPECT_EQ(append_timed_dat(st, ev).error, ELOOP);
  // The link's target exists and could have been opened, so its unchanged content shows that
  // nothing went through the link.
  EXPECT_EQ(tmp.read("target"), "keep");
}

}  // namespace
}  // namespace karvold::evaluation
