// screen/colours.hpp - the sixteen text-mode colours by their DOS names, and
// the blink bit a text colour may carry. Boxes, windows and status words name
// their colours from here; the cell grid stores the numbers.
#pragma once

namespace karvold::screen {

inline constexpr int kBlack = 0, kBlue = 1, kGreen = 2, kCyan = 3, kRed = 4, kMagenta = 5,
                     kBrown = 6, kLightGrey = 7, kDarkGrey = 8, kLightBlue = 9, kLightGreen = 10,
                     kLightCyan = 11, kLightRed = 12, kLightMagenta = 13, kYellow = 14, kWhite = 15;
// Added to a text colour (16-31): the text blinks.
inline constexpr int kBlink = 16;

}  // namespace karvold::screen
