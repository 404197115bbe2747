// files/cp437.hpp - the glyphs of code page 437 as Unicode, both ways, and
// CP437 text as UTF-8. The terminal backend renders cells with it, the results
// records store shared-file texts with it; knows nothing of terminals.
#pragma once
#include <optional>
#include <string>
#include <string_view>

namespace karvold::files {

// The Unicode character shown for a CP437 byte. Every byte has a printable
// glyph, 1-31 and 127 included; 0 shows as a blank. None of the results is a
// C0 or C1 control or DEL, so a cell can never act on the terminal.
char32_t cp437_to_unicode(unsigned char code);

// The CP437 code of a typed character, where code page 437 has it. Only the
// printable codes 32-126 and 128-255 are given: the glyphs of 1-31 and 127
// would read as control keys (a typed arrow glyph as ESC), so they map to none.
std::optional<unsigned char> unicode_to_cp437(char32_t ch);

// CP437 bytes as UTF-8, byte for byte through the glyph table (NUL as U+0000,
// so no byte is lost). Every result is valid UTF-8 whatever the bytes.
std::string cp437_to_utf8(std::string_view bytes);
// The inverse of cp437_to_utf8 for its results: every character must be one of
// the table's glyphs (or U+0000). Empty when the text holds anything else.
std::optional<std::string> utf8_to_cp437(std::string_view text);

}  // namespace karvold::files
