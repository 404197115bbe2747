// The settings record: the number rule and field texts.
#include "settings/settings_record.hpp"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

namespace karvold::settings {
namespace {

// Pins how raw record bytes turn into numbers and texts. The first two tests call read_number
// directly on a pointer range; the others go through SettingsRecord, whose fields reach the same
// kind of result. Expected values depend on 32-bit accumulation cut to 16 signed bits: 99999999999
// leaves 1215752191, whose low 16 bits are 59391, read as -6145.
TEST(ReadNumber, Rule) {
  struct Case {
    const char* name;
    std::string text;
    std::int16_t expected;
  } cases[] = {
      {"empty", "", 0},
      {"digit then blank", "5 ", 5},
      {"leading blanks and tabs", " \t 12", 12},
      {"plus sign", "+7", 7},
      {"minus sign", "-12x", -12},
      {"sign alone", "-", 0},
      {"two signs", "+-3", 0},
      {"blank after sign", "- 3", 0},
      {"letters", "abc", 0},
      {"stops at the first other byte", "1 2", 1},
      {"leading zero", "032", 32},
      {"line feed is no blank", "\n5", 0},
      {"stops at NUL",
       std::string("4\0"
                   "9",
                   3),
       4},
      {"largest positive", "32767", 32767},
      {"above 32767 reads negative", "32768", -32768},
      {"40000", "40000", -25536},
      {"65536 + 7 wraps", "65543", 7},
      {"formed in 32 bits", "99999999999", -6145},
      {"negative five digits wraps", "-99999", 31073},
      {"digit 9 then high byte", "9\xff", 9},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The length comes from the string, not from a terminator, so the "4", NUL, "9" case really
    // offers three bytes.
    const auto* p = reinterpret_cast<const unsigned char*>(c.text.data());
    EXPECT_EQ(read_number(p, p + c.text.size()), c.expected);
  }
}

TEST(ReadNumber, StopsAtTheGivenEnd) {
  // No NUL follows the digits, so only the end pointer can stop the scan; equal pointers give 0.
  const unsigned char text[] = {'1', '2', '3'};
  EXPECT_EQ(read_number(text, text + 2), 12);
  EXPECT_EQ(read_number(text, text), 0);
}

TEST(SettingsRecord, NumbersAndTextsOfFields) {
  SettingsRecord rec;
  EXPECT_EQ(rec.number(timed_file_size), 0);
  EXPECT_EQ(rec.text(evaluator_name), "");
  EXPECT_EQ(rec.flag(load_wait_flag), 0);

  std::memcpy(rec.field(timed_file_size), "5 ", 2);
  std::memcpy(rec.field(print_load_blocks), "65543", 5);
  EXPECT_EQ(rec.number(timed_file_size), 5);
  EXPECT_EQ(rec.number(print_load_blocks), 7);
}

TEST(SettingsRecord, TextReadsOnPastAFieldWithoutNul) {
  SettingsRecord rec;
  // All 40 bytes are filled, leaving no NUL inside the field; the text runs on into field 8 and
  // ends after its 'x'.
  std::memset(rec.field(workstation_comment), 'c', kFieldSize);
  rec.field(8)[0] = 'x';
  EXPECT_EQ(rec.text(workstation_comment), std::string(kFieldSize, 'c') + "x");
  // A record without any NUL ends at its last byte.
  rec.bytes.fill('z');
  // Field 9 is the last one, so the text stops after 40 bytes at the record's end.
  EXPECT_EQ(rec.text(9), std::string(kFieldSize, 'z'));
}

}  // namespace
}  // namespace karvold::settings
