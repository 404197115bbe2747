// report/text.hpp - texts from shared files made safe to print: CP437 bytes of
// "timed.dat" to UTF-8, control characters never passed to a terminal, and
// padding by characters rather than bytes. The CP437 glyphs come from files/.
#pragma once
#include <string>
#include <string_view>
#include <vector>

namespace karvold::report {

// "timed.dat" texts are CP437, byte for byte; the result is UTF-8 through
// files::cp437_to_utf8, with the control bytes (0-31, 127) shown as '?' rather
// than as their glyphs, as printable() shows controls.
std::string cp437_to_utf8(std::string_view bytes);

// results::clean_text: UTF-8 text with C0 and C1 controls and DEL replaced by
// '?', and any invalid UTF-8 sequence by U+FFFD.
std::string printable(std::string_view utf8);

// Whether the bytes are valid UTF-8 throughout.
bool valid_utf8(std::string_view bytes);

// A CP437 text of a record (results::Settings, the comment) as UTF-8 without
// controls. The records' reader keeps a text that is not made of the table's
// glyphs (another tool's) as the UTF-8 it was: that is shown as it is.
std::string record_text(std::string_view bytes);

// Number of characters (code points) of valid UTF-8.
std::size_t text_width(std::string_view utf8);

// The text cut to `width` characters ('~' marks a cut) and padded with spaces.
std::string fit(std::string_view utf8, std::size_t width);

// The text in lines of at most `width` characters, broken at spaces where it
// can, at most `max_lines` (the last one cut with '~').
std::vector<std::string> wrap(std::string_view utf8, std::size_t width, std::size_t max_lines);

// Lower-case ASCII letters, for matching without regard to case.
std::string ascii_lower(std::string_view text);

}  // namespace karvold::report
