// screen/title_text_test.cpp - the title texts and their sanitizing.
#include "screen/title_text.hpp"

#include <gtest/gtest.h>

#include "screen/scripted/scripted_console.hpp"

namespace karvold::screen {
namespace {

// Pins the exact title strings and shows that the scripted console keeps each title it is given,
// in order.
TEST(TitleText, StationAndMeasurement) {
  EXPECT_EQ(station_title("3"), "karvold: station 3");
  EXPECT_EQ(station_title(""), "karvold: no station number");
  EXPECT_EQ(station_title("1\x1b]0;x"), "karvold: no station number");  // digits only
  // The last argument is seconds: 24 shows as 0:24, while 3725 is 1 h, 2 min and 5 s and shows as
  // 1:02:05.
  EXPECT_EQ(measurement_title(5, 12, "Random Read", 4096, 24), "5/12 Random Read, 4096 B, 0:24");
  EXPECT_EQ(measurement_title(12, 12, "Random Write", 16384, 3725),
            "12/12 Random Write, 16384 B, 1:02:05");
  // Replacement goes byte by byte: ESC and BEL give one '?' each, the two-byte UTF-8 letter gives
  // two.
  EXPECT_EQ(sanitize_title("a\x1b]2;b\x07\xc3\xa9", 80), "a?]2;b???");
  EXPECT_EQ(sanitize_title(std::string(100, 'x'), 10), std::string(10, 'x'));
}

TEST(TitleText, ScriptedConsoleRecordsTitles) {
  ScriptedConsole con;
  con.set_title("karvold: station 2");
  con.set_title("1/12 Sequential Write, 512 B, 0:00");
  EXPECT_EQ(con.titles,
            (std::vector<std::string>{"karvold: station 2", "1/12 Sequential Write, 512 B, 0:00"}));
}

}  // namespace
}  // namespace karvold::screen
