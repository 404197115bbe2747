// screen/title_text.hpp - the texts of the terminal title: the station at the
// main menu, the measurement in progress during a test. Built only from the
// program's own words and numbers.
#pragma once
#include <string>
#include <string_view>

namespace karvold::screen {

// "karvold: station 3" from the station's number text (digits only; anything
// else, or none, gives "karvold: no station number").
std::string station_title(std::string_view station_number);

// "5/12 Random Read, 4096 B, 0:24": the measurement about to start, its
// position, its block size, and the time since the test began.
std::string measurement_title(int index, int count, std::string_view operation, int block_bytes,
                              long elapsed_seconds);

// Printable ASCII only (anything else becomes '?'), at most `max` bytes.
std::string sanitize_title(std::string_view text, std::size_t max = 80);

}  // namespace karvold::screen
