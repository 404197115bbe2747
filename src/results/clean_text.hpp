// results/clean_text.hpp - the one cleaning of texts that come from files
// (records, mount tables, the station's files) on their way to a terminal or
// a spreadsheet: the records' readers take every text through clean_text, and
// every CSV text cell goes through csv_guard.
#pragma once
#include <string>
#include <string_view>

namespace karvold::results {

// UTF-8 text with C0 and C1 controls and DEL replaced by '?', and any invalid
// UTF-8 sequence by U+FFFD, so that no text from a file can move the cursor,
// retitle or recolour the terminal that shows it.
std::string clean_text(std::string_view utf8);

// Whether the bytes are valid UTF-8 throughout.
bool valid_utf8(std::string_view bytes);

// A text cell that a spreadsheet would take for a formula (one starting with
// '=', '+', '-', '@', or a tab, carriage return or line feed before one) gets
// a leading apostrophe, the form spreadsheets show as text; the figures never
// start so.
std::string csv_guard(std::string_view cell);

}  // namespace karvold::results
