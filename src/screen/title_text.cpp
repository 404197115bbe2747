// screen/title_text.cpp - the title texts.
#include "screen/title_text.hpp"

#include <cstdio>

namespace karvold::screen {

// Builds the title strings by value. The station text must pass a check for one to seven digits
// before it is used, while the measurement title goes through sanitize_title, whose default limit
// caps it at 80 bytes.
std::string station_title(std::string_view station_number) {
  bool digits = !station_number.empty() && station_number.size() <= 7;
  for (char c : station_number) digits = digits && c >= '0' && c <= '9';
  if (!digits) return "karvold: no station number";
  return "karvold: station " + std::string(station_number);
}

std::string measurement_title(int index, int count, std::string_view operation, int block_bytes,
                              long elapsed_seconds) {
  if (elapsed_seconds < 0) elapsed_seconds = 0;
  char t[32];
  // The hours form starts at 3600: 3725 seconds give 1:02:05, while 3599 give 59:59.
  if (elapsed_seconds >= 3600)
    std::snprintf(t, sizeof t, "%ld:%02ld:%02ld", elapsed_seconds / 3600, elapsed_seconds / 60 % 60,
                  elapsed_seconds % 60);
  else
    std::snprintf(t, sizeof t, "%ld:%02ld", elapsed_seconds / 60, elapsed_seconds % 60);
  return sanitize_title(std::to_string(index) + "/" + std::to_string(count) + " " +
                        std::string(operation) + ", " + std::to_string(block_bytes) + " B, " + t);
}

std::string sanitize_title(std::string_view text, std::size_t max) {
  std::string out;
  for (unsigned char c : text) {
    if (out.size() >= max) break;
    // One byte in gives one byte out, so a two-byte UTF-8 character becomes two '?'.
    out += c >= 0x20 && c < 0x7F ? static_cast<char>(c) : '?';
  }
  return out;
}

}  // namespace karvold::screen
