// tests/support/screen_assert.hpp - assertions on the screen model that name
// the row or cell that differs: rows as text, with the line-drawing glyphs
// shown as + - | so a golden screen can be written out in the test.
#pragma once
#include <gtest/gtest.h>

#include <string>
#include <string_view>
#include <vector>

#include "screen/blocks.hpp"
#include "screen/screen.hpp"

namespace karvold::testing {

// A row between two columns; corners and tees as '+', lines as '-' and '|',
// NUL as a blank.
inline std::string ascii_row(const screen::Screen& s, int row, int from, int to) {
  std::string out;
  for (int col = from; col <= to; ++col) {
    const unsigned char c = s.cell(row, col).ch;
    switch (c) {
      case screen::kHLine:
        out.push_back('-');
        break;
      case screen::kVLine:
        out.push_back('|');
        break;
      case screen::kTopLeft:
      case screen::kTopRight:
      case screen::kBottomLeft:
      case screen::kBottomRight:
      case screen::kTeeLeft:
      case screen::kTeeRight:
        out.push_back('+');
        break;
      case 0:
        out.push_back(' ');
        break;
      default:
        out.push_back(static_cast<char>(c));
    }
  }
  return out;
}

// The text at (row, col) is `expected`.
inline ::testing::AssertionResult row_is(const screen::Screen& s, int row, int col,
                                         std::string_view expected) {
  const std::string got = ascii_row(s, row, col, col + static_cast<int>(expected.size()) - 1);
  if (got == expected) return ::testing::AssertionSuccess();
  return ::testing::AssertionFailure()
         << "row " << row << " from column " << col << ":\n  got      \"" << got
         << "\"\n  expected \"" << expected << "\"";
}

// The rows from (top, left) down are `expected`, each as wide as its text.
inline ::testing::AssertionResult rows_are(const screen::Screen& s, int top, int left,
                                           const std::vector<std::string>& expected) {
  for (std::size_t i = 0; i < expected.size(); ++i) {
    ::testing::AssertionResult r = row_is(s, top + static_cast<int>(i), left, expected[i]);
    if (!r) return r;
  }
  return ::testing::AssertionSuccess();
}

// Every cell of the rectangle has these colours.
inline ::testing::AssertionResult colours_are(const screen::Screen& s, int top, int left,
                                              int bottom, int right, int bg, int fg) {
  for (int r = top; r <= bottom; ++r)
    for (int c = left; c <= right; ++c)
      if (s.cell(r, c).bg != bg || s.cell(r, c).fg != fg)
        return ::testing::AssertionFailure()
               << "cell " << r << "," << c << " is " << int{s.cell(r, c).fg} << " on "
               << int{s.cell(r, c).bg} << ", expected " << fg << " on " << bg;
  return ::testing::AssertionSuccess();
}

}  // namespace karvold::testing
