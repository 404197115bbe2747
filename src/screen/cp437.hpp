// screen/cp437.hpp - the glyphs of code page 437 as Unicode, both ways.
// Used by the terminal backend to render cells and to map typed characters;
// knows nothing of terminals.
#pragma once
#include <optional>

namespace karvold::screen {

// The Unicode character shown for a CP437 byte. Every byte has a printable
// glyph, 1-31 and 127 included; 0 shows as a blank. None of the results is a
// C0 or C1 control or DEL, so a cell can never act on the terminal.
char32_t cp437_to_unicode(unsigned char code);

// The CP437 code of a typed character, where code page 437 has it. Only the
// printable codes 32-126 and 128-255 are given: the glyphs of 1-31 and 127
// would read as control keys (a typed arrow glyph as ESC), so they map to none.
std::optional<unsigned char> unicode_to_cp437(char32_t ch);

}  // namespace karvold::screen
