// Marker files and station numbering: flag_op, take_station_number and the
// "number.ini" counter, byte for byte.
#include "settings/coordination.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <functional>
#include <string>
#include <vector>

#include "screen/scripted/scripted_console.hpp"
#include "station_fixture.hpp"
#include "support/screen_assert.hpp"
#include "support/temp_dir.hpp"

namespace karvold::settings {
namespace {

using Names = std::vector<std::string>;

// Runs flag_op and take_station_number over real temporary directories and compares file names and
// bytes afterwards. A station creates the hold "getnum.hld", raises the counter in "number.ini"
// and drops the hold; the number lands as text in the Station. The numbering itself writes nothing
// on the screen and reads no key. It returns an outcome, and show_number_outcome turns that into a
// message, so tests that expect a failure queue a key for it.
std::string number_of(const Station& st) {
  return std::string(st.station_number.data());
}

TEST(FlagOp, CreatesAndDeletesTheFourMarkers) {
  // Codes go in pairs, the odd one creating a marker and the next even one deleting it: 5 creates
  // "flag.use" and 6 removes it.
  struct Case {
    std::int16_t create, remove;
    const char* name;
  } cases[] = {{1, 2, "flag.srt"}, {3, 4, "flag.fin"}, {5, 6, "flag.use"}, {7, 8, "getnum.hld"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    karvold::testing::TempDir tmp;
    flag_op(tmp.dir(), c.create);
    EXPECT_EQ(tmp.names(), Names{c.name});
    EXPECT_EQ(tmp.read(c.name), "");
    flag_op(tmp.dir(), c.create);  // already there: unchanged
    EXPECT_EQ(tmp.names(), Names{c.name});
    flag_op(tmp.dir(), c.remove);
    EXPECT_EQ(tmp.names(), Names{});
    flag_op(tmp.dir(), c.remove);  // absent: nothing happens
    EXPECT_EQ(tmp.names(), Names{});
  }
}

TEST(FlagOp, CreateLeavesAnExistingFileAsItIs) {
  karvold::testing::TempDir tmp;
  // The content shows whether a create truncates; an empty file would look the same either way.
  tmp.write("flag.srt", "keep me");
  flag_op(tmp.dir(), 1);
  EXPECT_EQ(tmp.read("flag.srt"), "keep me");
}

TEST(FlagOp, OtherCodesDoNothing) {
  karvold::testing::TempDir tmp;
  for (const char* n : {"flag.srt", "flag.fin", "flag.use", "getnum.hld"}) tmp.write(n, "");
  const Names all = tmp.names();
  // 0 and 9 lie just outside the valid 1 to 8; 32767 and -32768 are the ends of the 16-bit code.
  for (int code : {0, 9, -1, -2, 10, 100, 32767, -32768}) {
    SCOPED_TRACE(code);
    flag_op(tmp.dir(), static_cast<std::int16_t>(code));
    EXPECT_EQ(tmp.names(), all);
  }
}

TEST(FlagOp, LinksAreNeitherFollowedNorTheirTargetsDeleted) {
  karvold::testing::TempDir tmp, outside;
  outside.write("target", "outside");
  // The first link has a target, the second dangles. A create that followed links would make "new"
  // outside, and a delete that followed them would remove "target".
  ASSERT_EQ(::symlink(outside.file("target").c_str(), tmp.file("flag.srt").c_str()), 0);
  ASSERT_EQ(::symlink(outside.file("new").c_str(), tmp.file("flag.fin").c_str()), 0);
  flag_op(tmp.dir(), 1);
  flag_op(tmp.dir(), 3);
  EXPECT_EQ(outside.names(), Names{"target"});
  EXPECT_EQ(outside.read("target"), "outside");
  flag_op(tmp.dir(), 2);
  flag_op(tmp.dir(), 4);
  EXPECT_EQ(tmp.names(), Names{});
  EXPECT_EQ(outside.read("target"), "outside");
}

class Numbering : public ::testing::Test {
 protected:
  karvold::testing::TempDir tmp;
  screen::ScriptedConsole con;
};

TEST_F(Numbering, CounterFixtures) {
  using karvold::testing::bytes_of;
  // At most three characters are read, and what is no number counts as 0, so abc gives 1. The new
  // text and its NUL replace only as many of the three bytes as they need: 5 NUL X turns into 6
  // NUL X. Nothing is written past the third byte, so 999 gives the station 1000 but stores 100,
  // and 12345 reads as 123, gives 124 and keeps the old 45 behind it.
  struct Case {
    const char* name;
    bool present;        // whether "number.ini" exists before
    std::string before;  // its bytes
    std::string number;  // the station's number
    std::string after;   // its bytes afterwards
  } cases[] = {
      {"no file", false, "", "1", bytes_of("1\0\0", 3)},
      {"empty file", true, "", "1", bytes_of("1\0\0", 3)},
      {"second station", true, bytes_of("1\0\0", 3), "2", bytes_of("2\0\0", 3)},
      {"one digit keeps the third byte", true, bytes_of("5\0X", 3), "6", bytes_of("6\0X", 3)},
      {"one byte file", true, "9", "10", bytes_of("10\0", 3)},
      {"two digits", true, bytes_of("41\0", 3), "42", bytes_of("42\0", 3)},
      {"999 gives 1000 and stores 100", true, "999", "1000", "100"},
      {"after 1000", true, "100", "101", "101"},
      {"only three bytes are read, the rest stays", true, "12345", "124", "12445"},
      {"32767 reads as 327", true, "32767", "328", "32867"},
      {"negative", true, bytes_of("-5\0", 3), "-4", bytes_of("-4\0", 3)},
      {"negative two digits", true, "-99", "-98", "-98"},
      {"minus one gives 0", true, bytes_of("-1\0", 3), "0", bytes_of("0\0\0", 3)},
      {"garbage", true, "abc", "1", bytes_of("1\0c", 3)},
      {"leading blank", true, bytes_of(" 7\0", 3), "8", bytes_of("8\0\0", 3)},
      {"high bytes", true, "\xff\xfe\xfd", "1", bytes_of("1\0\xfd", 3)},
      // Text mode: CR LF reads as LF (no digit), the rest of the buffer stays NUL.
      {"CR LF", true, "\r\n5", "1", bytes_of("1\0\0", 3)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    karvold::testing::TempDir dir;
    if (c.present) dir.write(kNumberFile, c.before);
    screen::ScriptedConsole console;
    Station st(console, dir.dir());
    const NumberOutcome outcome = take_station_number(st);
    EXPECT_EQ(outcome, NumberOutcome::taken);
    EXPECT_EQ(console.row_text(2), std::string(80, ' '));  // the engine shows nothing
    show_number_outcome(console, outcome);
    EXPECT_EQ(number_of(st), c.number);
    EXPECT_EQ(dir.read(kNumberFile), c.after);
    EXPECT_EQ(dir.names(), Names{kNumberFile});  // the hold is gone
    EXPECT_NE(console.row_text(2).find(" everything OK"), std::string::npos);
    EXPECT_EQ(console.keys_left(), 0u);
  }
}

TEST_F(Numbering, SuccessiveStationsCountUp) {
  for (int i = 1; i <= 3; ++i) {
    // Each pass is a new Station, so the count can carry on only through "number.ini" in the
    // shared directory.
    Station st(con, tmp.dir());
    EXPECT_EQ(take_station_number(st), NumberOutcome::taken);
    EXPECT_EQ(number_of(st), std::to_string(i));
  }
  EXPECT_EQ(tmp.read(kNumberFile), karvold::testing::bytes_of("3\0\0", 3));
}

// A hold that stays present for the whole wait: no number, nothing touched,
// and the station says so and waits for a key.
TEST_F(Numbering, HoldPresentTakesNoNumberAndTouchesNothing) {
  tmp.write(kNumberHold, "");
  tmp.write(kNumberFile, karvold::testing::bytes_of("41\0", 3));
  Station st(con, tmp.dir());
  // Meant for show_number_outcome, which waits for a key after this message.
  con.key('k');
  const auto start = std::chrono::steady_clock::now();
  const NumberOutcome outcome = take_station_number(st);
  // Taken before anything is shown, so the span covers the numbering alone. It must reach the full
  // hold wait, with one second of slack above it for a busy machine.
  const auto waited = std::chrono::steady_clock::now() - start;
  EXPECT_EQ(outcome, NumberOutcome::hold_stayed);
  EXPECT_EQ(con.keys_left(), 1u);  // the engine waits for no key
  show_number_outcome(con, outcome);
  EXPECT_GE(waited, std::chrono::milliseconds(kNumberHoldWaitMs));
  EXPECT_LT(waited, std::chrono::milliseconds(kNumberHoldWaitMs + 1000));
  EXPECT_EQ(number_of(st), "");
  EXPECT_EQ(tmp.read(kNumberFile), karvold::testing::bytes_of("41\0", 3));
  EXPECT_TRUE(tmp.has(kNumberHold));  // not ours to delete
  EXPECT_EQ(con.row_text(1), std::string(80, ' '));
  EXPECT_EQ(con.row_text(2, 1, 76),
            " No station number: \"getnum.hld\" stayed present for 2 seconds (File exists).");
  EXPECT_EQ(con.row_text(3, 1, 63),
            " Loads of this station will show \" Invalid Test \". Press a key.");
  EXPECT_EQ(con.keys_left(), 0u);
}

TEST_F(Numbering, HoldAsLinkCountsAsPresentAndCreatesNothingOutside) {
  karvold::testing::TempDir outside;
  // The link dangles, yet its name exists, and that is enough for the hold to count as present. A
  // create that followed it would make "held" outside.
  ASSERT_EQ(::symlink(outside.file("held").c_str(), tmp.file(kNumberHold).c_str()), 0);
  Station st(con, tmp.dir());
  con.key('k');
  show_number_outcome(con, take_station_number(st));
  EXPECT_EQ(con.keys_left(), 0u);
  EXPECT_EQ(number_of(st), "");
  EXPECT_EQ(outside.names(), Names{});
  EXPECT_FALSE(tmp.has(kNumberFile));
}

TEST_F(Numbering, UnopenableCounterShowsInvalidTestWaitsAndTakesOne) {
  karvold::testing::TempDir outside;
  outside.write("target", "77");
  struct Case {
    const char* name;
    std::function<void()> make;
  } cases[] = {
      {"a directory", [&] { ASSERT_EQ(::mkdirat(tmp.dir().fd(), kNumberFile, 0755), 0); }},
      {"a link to a file elsewhere",
       [&] {
         ASSERT_EQ(::symlink(outside.file("target").c_str(), tmp.file(kNumberFile).c_str()), 0);
       }},
  };
  // The cases share tmp, so each pass first removes the counter left by the pass before. The plain
  // unlink takes a link and AT_REMOVEDIR a directory; the call that does not fit fails without
  // effect.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ::unlinkat(tmp.dir().fd(), kNumberFile, 0);
    ::unlinkat(tmp.dir().fd(), kNumberFile, AT_REMOVEDIR);
    c.make();
    screen::ScriptedConsole console;
    console.key('k').key('n');  // the wait takes one key; the next stays
    Station st(console, tmp.dir());
    const NumberOutcome outcome = take_station_number(st);
    EXPECT_EQ(outcome, NumberOutcome::counter_refused);
    EXPECT_EQ(console.keys_left(), 2u);
    show_number_outcome(console, outcome);
    EXPECT_TRUE(testing::row_is(console, 2, 1, " Invalid Test "));
    EXPECT_EQ(console.keys_left(), 1u);
    // A counter that cannot be read counts as 0, so the number is 1. Following the link would have
    // given 78, one more than the 77 outside.
    EXPECT_EQ(number_of(st), "1");
    EXPECT_FALSE(tmp.has(kNumberHold));
    EXPECT_EQ(outside.read("target"), "77");
  }
}

TEST(NumberingReadOnly, ReadOnlyDirectoryStillStartsWithNumberOne) {
  karvold::testing::TempDir tmp;
  tmp.write("ostratst", "");  // a file the view keeps visible
  std::string result, why;
  const bool ran = karvold::testing::run_read_only(
      tmp,
      [](int dirfd) {
        screen::ScriptedConsole con;
        con.key('k');
        Station st(con, files::SharedDir(dirfd));
        show_number_outcome(con, take_station_number(st));
        // Message, number and keys left travel back in one string, which is compared after the
        // run.
        return con.row_text(2, 1, 14) + "|" + number_of(st) + "|" + std::to_string(con.keys_left());
      },
      result, why);
  if (!ran) GTEST_SKIP() << "no read-only view of a directory here: " << why;
  // The hold cannot be created here, but that is not the same as a hold already present: the
  // numbering goes on to the counter, cannot open it and settles on 1. No key is left because the
  // message took it.
  EXPECT_EQ(result, " Invalid Test |1|0");
  EXPECT_EQ(tmp.names(), Names{"ostratst"});
}

}  // namespace
}  // namespace karvold::settings
