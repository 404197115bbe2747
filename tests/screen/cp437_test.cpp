// The CP437 glyph table: nothing a cell holds can reach the terminal as a control.
#include "screen/cp437.hpp"

#include <gtest/gtest.h>

#include <set>

namespace karvold::screen {
namespace {

TEST(Cp437, NoByteMapsToAControlCharacter) {
  for (int code = 0; code < 256; ++code) {
    SCOPED_TRACE("byte " + std::to_string(code));
    const char32_t u = cp437_to_unicode(static_cast<unsigned char>(code));
    EXPECT_GE(u, U' ');                          // C0
    EXPECT_NE(u, U'\x7F');                       // DEL
    EXPECT_FALSE(u >= U'\x80' && u <= U'\x9F');  // C1
    EXPECT_FALSE(u >= 0xD800 && u <= 0xDFFF);    // no surrogates
  }
}

TEST(Cp437, GlyphsAreDistinctExceptTheBlanks) {
  std::set<char32_t> seen;
  for (int code = 1; code < 256; ++code) {
    if (code == 32) continue;  // NUL and space are both a blank
    SCOPED_TRACE("byte " + std::to_string(code));
    EXPECT_TRUE(seen.insert(cp437_to_unicode(static_cast<unsigned char>(code))).second);
  }
  EXPECT_EQ(cp437_to_unicode(0), U' ');
}

TEST(Cp437, KnownGlyphs) {
  struct Case {
    unsigned char code;
    char32_t glyph;
  };
  for (const Case& c :
       {Case{1, U'\u263A'}, Case{7, U'\u2022'}, Case{27, U'\u2190'}, Case{65, U'A'},
        Case{127, U'\u2302'}, Case{128, U'\u00C7'}, Case{179, U'\u2502'}, Case{196, U'\u2500'},
        Case{218, U'\u250C'}, Case{219, U'\u2588'}, Case{225, U'\u00DF'}, Case{255, U'\u00A0'}}) {
    SCOPED_TRACE("byte " + std::to_string(c.code));
    EXPECT_EQ(cp437_to_unicode(c.code), c.glyph);
  }
}

TEST(Cp437, TypedCharactersMapBackToPrintableCodesOnly) {
  for (int code = 0; code < 256; ++code) {
    SCOPED_TRACE("byte " + std::to_string(code));
    const auto back = unicode_to_cp437(cp437_to_unicode(static_cast<unsigned char>(code)));
    if ((code >= 33 && code <= 126) || code >= 128) {
      ASSERT_TRUE(back.has_value());
      EXPECT_EQ(*back, code);
    } else if (code != 0 && code != 32) {
      // The glyphs of the control codes and DEL never come back as those codes.
      EXPECT_FALSE(back.has_value());
    }
  }
  EXPECT_FALSE(unicode_to_cp437(U'\u20AC').has_value());  // the euro sign
  EXPECT_FALSE(unicode_to_cp437(U'\x1B').has_value());
  EXPECT_FALSE(unicode_to_cp437(U'\x85').has_value());
}

}  // namespace
}  // namespace karvold::screen
