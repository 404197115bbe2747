// CP437 text as UTF-8: every byte string gives valid UTF-8 that reads back
// to the same bytes.
#include <gtest/gtest.h>

#include <string>

#include "files/cp437.hpp"

namespace karvold::files {
namespace {

TEST(Cp437Text, EveryByteRoundTrips) {
  std::string all;
  for (int b = 0; b < 256; ++b) all += static_cast<char>(b);
  const std::string utf8 = cp437_to_utf8(all);
  // No C0 control other than NUL, no DEL: the glyphs stand for them.
  for (std::size_t i = 1; i < utf8.size(); ++i) {
    const auto c = static_cast<unsigned char>(utf8[i]);
    EXPECT_FALSE(c < 0x20 || c == 0x7F) << "byte " << i;
  }
  EXPECT_EQ(utf8_to_cp437(utf8), all);
}

TEST(Cp437Text, KnownTextsAndRefusals) {
  EXPECT_EQ(cp437_to_utf8("A\"\\\x82\x1b"), "A\"\\\u00e9\u2190");
  EXPECT_EQ(cp437_to_utf8(std::string("\0x", 2)), std::string("\0x", 2));
  // Not a glyph of the table, broken UTF-8, a sequence cut short.
  for (const std::string bad : {"\u20ac", "\xff", "\xe2\x94", "\xc3"}) {
    SCOPED_TRACE(bad);
    EXPECT_EQ(utf8_to_cp437(bad), std::nullopt);
  }
}

}  // namespace
}  // namespace karvold::files
