// The screen model's rules: window and position clamping, the window text
// output and the standard-output path, scrolling, colours, cursor shapes.
#include "screen/screen.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "screen/scripted/scripted_console.hpp"
#include "support/screen_assert.hpp"

namespace karvold::screen {
namespace {

// Drives the screen model through a ScriptedConsole and reads back its cells, window, cursor and
// colours. Two output paths share one text position: write_text stays inside the window, wraps and
// scrolls there and paints the current colours, while the std_ calls run over the whole screen and
// keep the colours already in the cells. Setting a window moves the position to its first cell, so
// tests set the window first and the position after it. Rows are read back at full width, so
// expected text is padded with blanks. The closing tests read scripted keys and check how scan
// codes and the break key are told apart.
std::string pad(std::string s, std::size_t width) {
  s.resize(width, ' ');
  return s;
}

// Other tests lean on this starting state: with the window covering the screen, window and screen
// coordinates are the same, and a cell nobody wrote equals {' ', 7, 0, false}.
TEST(ScreenModel, StartsBlankLightGreyOnBlackWithTheUnderlineCursor) {
  ScriptedConsole s;
  for (int r = 1; r <= kRows; ++r)
    for (int c = 1; c <= kCols; ++c) ASSERT_EQ(s.cell(r, c), (Cell{' ', 7, 0, false}));
  EXPECT_EQ(s.cursor_shape(), kCursorUnderline);
  EXPECT_EQ(s.window().top, 1);
  EXPECT_EQ(s.window().right, kCols);
}

// Each edge is brought into range on its own, rows to 1..25 and columns to 1..80. So 20, 70, 30,
// 99 keeps its top left corner and only shrinks, while a window wholly past the screen becomes the
// single cell (25, 80).
TEST(ScreenModel, WindowIsClampedToTheScreen) {
  struct Case {
    const char* name;
    int top, left, bottom, right;
    Rect want;
  };
  const Case cases[] = {
      {"inside", 3, 14, 14, 56, {3, 14, 14, 56}},
      {"zero and negative act as 1", 0, -5, 4, 10, {1, 1, 4, 10}},
      {"past the screen: its last row and column", 20, 70, 30, 99, {20, 70, 25, 80}},
      {"the whole screen", 1, 1, 25, 80, {1, 1, 25, 80}},
      {"a single cell", 25, 80, 25, 80, {25, 80, 25, 80}},
      {"all past the screen", 40, 90, 50, 100, {25, 80, 25, 80}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ScriptedConsole s;
    // Moves the position away from the start, so that the checks below can tell a reset by
    // set_window from a position that never moved.
    s.set_position(5, 5);
    s.set_window(c.top, c.left, c.bottom, c.right);
    const Rect w = s.window();
    EXPECT_EQ(w.top, c.want.top);
    EXPECT_EQ(w.left, c.want.left);
    EXPECT_EQ(w.bottom, c.want.bottom);
    EXPECT_EQ(w.right, c.want.right);
    // The text position goes to the window's first cell.
    EXPECT_EQ(s.cursor_row(), c.want.top);
    EXPECT_EQ(s.cursor_col(), c.want.left);
    // text_row and text_col count from the window's corner, so they are 1, 1 wherever the window
    // stands; cursor_row and cursor_col give the same place on the screen.
    EXPECT_EQ(s.text_row(), 1);
    EXPECT_EQ(s.text_col(), 1);
  }
}

// Row and column are clamped separately, then offset by the window's corner. Row 3, column 4 lands
// on 5 + 3 - 1 = 7 and 20 + 4 - 1 = 23; row 24, column 1 is cut only in its row and gives (10,
// 20).
TEST(ScreenModel, PositionIsClampedIntoTheWindow) {
  struct Case {
    const char* name;
    int row, col;
    int screen_row, screen_col;
  };
  // Window rows 5-10, columns 20-40.
  const Case cases[] = {
      {"first cell", 1, 1, 5, 20},          {"inside", 3, 4, 7, 23},
      {"last cell", 6, 21, 10, 40},         {"zero gives 1", 0, 0, 5, 20},
      {"negative gives 1", -3, -70, 5, 20}, {"past the end: last row and column", 7, 22, 10, 40},
      {"far past", 255, 255, 10, 40},       {"row past, column inside", 24, 1, 10, 20},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ScriptedConsole s;
    s.set_window(5, 20, 10, 40);
    s.set_position(c.row, c.col);
    EXPECT_EQ(s.cursor_row(), c.screen_row);
    EXPECT_EQ(s.cursor_col(), c.screen_col);
    s.std_glyph('x');  // lands on the cursor (window output would scroll at the last cell)
    EXPECT_EQ(s.cell(c.screen_row, c.screen_col).ch, 'x');
  }
}

// Wrapping does not wait for the next character: once column 6 is filled, the position is already
// at the start of the next row. That is why "abcdef\nx" leaves an empty row, and why filling the
// window's last cell scrolls even when no text follows.
TEST(ScreenModel, WindowTextOutput) {
  struct Case {
    const char* name;
    std::string text;
    std::vector<std::string> rows;  // window rows 1.., 6 columns wide
    int end_row, end_col;           // text position after, window-relative
  };
  // Window rows 3-5, columns 11-16: three rows of six.
  const std::vector<Case> cases = {
      {"plain text", "abc", {"abc"}, 1, 4},
      {"\\n goes to column 1 of the next row", "ab\ncd", {"ab", "cd"}, 2, 3},
      {"\\r goes to column 1 of the same row", "abcd\rXY", {"XYcd"}, 1, 3},
      {"\\r\\n", "ab\r\ncd", {"ab", "cd"}, 2, 3},
      {"wraps at the right edge", "abcdefgh", {"abcdef", "gh"}, 2, 3},
      {"a full row ends at the start of the next", "abcdef", {"abcdef"}, 2, 1},
      {"a full row then \\n skips a row", "abcdef\nx", {"abcdef", "", "x"}, 3, 2},
      {"a new row below the last scrolls the window", "1\n2\n3\n4", {"2", "3", "4"}, 3, 2},
      {"wrapping past the last row scrolls",
       "aaaaaabbbbbbccccccdd",
       {"bbbbbb", "cccccc", "dd"},
       3,
       3},
      {"the last cell scrolls at once", "1\n2\n333333", {"2", "333333", ""}, 3, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ScriptedConsole s;
    s.set_window(3, 11, 5, 16);
    s.set_text_colour(14);
    s.set_background(1);
    s.write_text(c.text);
    for (int r = 0; r < 3; ++r) {
      SCOPED_TRACE("window row " + std::to_string(r + 1));
      // Rows a case doesn't list are expected to be blank.
      const std::string want =
          r < static_cast<int>(c.rows.size()) ? c.rows[static_cast<std::size_t>(r)] : "";
      EXPECT_EQ(s.row_text(3 + r, 11, 16), pad(want, 6));
    }
    EXPECT_EQ(s.text_row(), c.end_row);
    EXPECT_EQ(s.text_col(), c.end_col);
    // Nothing outside the window is touched.
    EXPECT_EQ(s.row_text(2), std::string(80, ' '));
    EXPECT_EQ(s.row_text(6), std::string(80, ' '));
    EXPECT_EQ(s.row_text(4, 1, 10) + s.row_text(4, 17, 80), std::string(74, ' '));
    // The text checks above can't see a blank painted in the wrong colour, so the cells just left
    // and right of the window are checked for their background as well.
    EXPECT_EQ(s.cell(4, 10).bg, 0);
    EXPECT_EQ(s.cell(4, 17).bg, 0);
  }
}

// Cells take the colours in force when they are written; the later change to 28 leaves 'a' and 'b'
// as they were.
TEST(ScreenModel, WindowOutputWritesTheCurrentColours) {
  ScriptedConsole s;
  s.set_window(2, 2, 4, 30);
  s.set_text_colour(14);
  s.set_background(1);
  s.write_text("ab");
  s.set_text_colour(28);  // 16 + 12: light red, blinking
  s.write_text("c");
  EXPECT_EQ(s.cell(2, 2), (Cell{'a', 14, 1, false}));
  EXPECT_EQ(s.cell(2, 3), (Cell{'b', 14, 1, false}));
  EXPECT_EQ(s.cell(2, 4), (Cell{'c', 12, 1, true}));
  EXPECT_EQ(s.cell(2, 5), (Cell{' ', 7, 0, false}));  // not written
}

// The window has two rows. After "green\n" the position is on row 11, so the line end after "red"
// scrolls: "red" moves up to row 10 with its own colours and "green" is lost.
TEST(ScreenModel, WindowScrollKeepsTheColoursOfTheRowsItMoves) {
  ScriptedConsole s;
  s.set_window(10, 1, 11, 80);
  s.set_text_colour(2);
  s.set_background(5);
  s.write_text("green\n");
  s.set_text_colour(4);
  s.set_background(3);
  s.write_text("red\n");  // scrolls: "green" leaves the window
  // The two blanks after "red" matter: they show that the whole row was replaced and no "en" of
  // "green" remains.
  EXPECT_TRUE(testing::row_is(s, 10, 1, "red  "));
  EXPECT_EQ(s.cell(10, 1), (Cell{'r', 4, 3, false}));
  // The new bottom row is blank in the current colours.
  EXPECT_EQ(s.cell(11, 1), (Cell{' ', 4, 3, false}));
  EXPECT_EQ(s.cell(11, 80), (Cell{' ', 4, 3, false}));
  EXPECT_EQ(s.row_text(9), std::string(80, ' '));  // nothing scrolls out above
}

// Both clears fill with the current colours and put the position at the window's first cell, but
// clear_screen paints all 25 rows and leaves the window as it is, while clear_window stops at the
// window's edges.
TEST(ScreenModel, ClearScreenAndClearWindow) {
  ScriptedConsole s;
  s.set_window(5, 10, 6, 20);
  s.set_text_colour(15);
  s.set_background(4);
  s.clear_screen();
  EXPECT_EQ(s.cell(1, 1), (Cell{' ', 15, 4, false}));
  EXPECT_EQ(s.cell(25, 80), (Cell{' ', 15, 4, false}));
  EXPECT_EQ(s.window().top, 5);  // the window is unchanged
  EXPECT_EQ(s.cursor_row(), 5);
  EXPECT_EQ(s.cursor_col(), 10);

  // The position is moved away and the background changed, so that the second clear's effects can
  // be told from the first's.
  s.set_position(2, 3);
  s.set_background(2);
  s.clear_window();
  EXPECT_EQ(s.cell(5, 10).bg, 2);
  EXPECT_EQ(s.cell(6, 20).bg, 2);
  // These four cells lie one step outside the window on each side and must keep the 4 from
  // clear_screen.
  EXPECT_EQ(s.cell(4, 10).bg, 4);
  EXPECT_EQ(s.cell(5, 9).bg, 4);
  EXPECT_EQ(s.cell(5, 21).bg, 4);
  EXPECT_EQ(s.cell(7, 20).bg, 4);
  EXPECT_EQ(s.cursor_row(), 5);
  EXPECT_EQ(s.cursor_col(), 10);
}

TEST(ScreenModel, StandardOutputKeepsTheColoursOfItsCells) {
  ScriptedConsole s;
  s.set_window(3, 3, 3, 10);
  s.set_text_colour(14);
  s.set_background(2);
  s.clear_window();
  // The cells now hold 14 on 2 while the current colours become 1 on 6, so any colour taken from
  // the current ones would show in the output below.
  s.set_text_colour(1);
  s.set_background(6);
  s.set_position(1, 1);
  s.std_write("abc");
  EXPECT_EQ(s.cell(3, 3), (Cell{'a', 14, 2, false}));
  EXPECT_EQ(s.cell(3, 5), (Cell{'c', 14, 2, false}));
  // The output carries on where std_write stopped: "abc" took columns 3 to 5, so 42 goes to
  // columns 6 and 7 and the glyph after it to column 8.
  s.std_printf("%d", 42);
  EXPECT_TRUE(testing::row_is(s, 3, 3, "abc42"));
  EXPECT_EQ(s.cell(3, 7).fg, 14);
  // std_glyph stores byte 27 in the cell as a character like any other.
  s.std_glyph(27);
  EXPECT_EQ(s.cell(3, 8), (Cell{27, 14, 2, false}));
}

TEST(ScreenModel, StandardOutputMovesOverTheWholeScreen) {
  struct Case {
    const char* name;
    int row, col;  // screen position the output starts at
    std::string text;
    int end_row, end_col;
    std::vector<std::pair<std::pair<int, int>, char>> cells;
  };
  const std::vector<Case> cases = {
      {"past the window's right edge", 3, 9, "abcd", 3, 13, {{{3, 9}, 'a'}, {{3, 12}, 'd'}}},
      {"past column 80 to the next row",
       4,
       79,
       "abc",
       5,
       2,
       {{{4, 79}, 'a'}, {{4, 80}, 'b'}, {{5, 1}, 'c'}}},
      {"\\n: column 1 of the next row", 3, 9, "a\nb", 4, 2, {{{3, 9}, 'a'}, {{4, 1}, 'b'}}},
      {"\\r: column 1", 3, 9, "ab\rc", 3, 2, {{{3, 1}, 'c'}, {{3, 10}, 'b'}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ScriptedConsole s;
    // This also puts the position at the starting cell, so no set_position is needed. For column
    // 79 the right edge would be 81 and is clamped to 80. The one-row window would wrap or scroll
    // window output, which is what the standard output must not do.
    s.set_window(c.row, c.col, c.row, c.col + 2);  // a small window at the start
    s.std_write(c.text);
    EXPECT_EQ(s.cursor_row(), c.end_row);
    EXPECT_EQ(s.cursor_col(), c.end_col);
    for (const auto& [pos, ch] : c.cells) EXPECT_EQ(s.cell(pos.first, pos.second).ch, ch);
  }
}

TEST(ScreenModel, StandardOutputScrollsTheWholeScreenPastRow25) {
  struct Case {
    const char* name;
    int col;
    std::string text;
    std::string row24, row25;  // from column 1, after the scroll
  };
  const Case cases[] = {
      {"a line end on row 25", 1, "end\n", "end", ""},
      {"the last cell of the screen", 78, "xyz", "", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ScriptedConsole s;
    // Every row its own colour and mark, so the scroll can be followed.
    for (int r = 1; r <= kRows; ++r) {
      s.set_window(r, 1, r, 80);
      s.set_text_colour(r % 16);
      s.set_background(r % 8);
      s.clear_window();
      // Row 25 is coloured but gets no mark, because the text under test is written there.
      if (r < kRows) s.write_text("row" + std::to_string(r));
    }
    s.set_window(1, 1, 25, 80);
    s.set_position(25, c.col);
    s.std_write(c.text);
    EXPECT_TRUE(testing::row_is(s, 1, 1, "row2"));
    EXPECT_TRUE(testing::row_is(s, 23, 1, "row24"));
    // After one scroll, row r shows what row r + 1 held, so row 24 must have the colours made for
    // row 25: 25 % 16 = 9 on 25 % 8 = 1.
    for (int r = 1; r < kRows; ++r) {
      SCOPED_TRACE("row " + std::to_string(r));
      EXPECT_EQ(s.cell(r, 40).fg, (r + 1) % 16);  // the colours move with the text
      EXPECT_EQ(s.cell(r, 40).bg, (r + 1) % 8);
    }
    // The text was written on row 25 and moves up with the scroll, so it is looked for on row 24
    // in the columns where it was written: 1 to 3, or 78 to 80.
    if (c.col == 1) {
      EXPECT_EQ(s.row_text(24, 1, 3), c.row24);
    } else {
      EXPECT_TRUE(testing::row_is(s, 24, 78, "xyz"));
    }
    EXPECT_EQ(s.row_text(25), pad(c.row25, 80));
    // The new bottom row keeps the colours of the row it replaces.
    EXPECT_EQ(s.cell(25, 40).fg, 25 % 16);
    EXPECT_EQ(s.cell(25, 40).bg, 25 % 8);
    EXPECT_EQ(s.cursor_row(), 25);
    EXPECT_EQ(s.cursor_col(), 1);
  }
}

// A bell takes no cell and does not move the position, so 'a', 'b' and 'c' end up side by side
// although two bells sound between them. console_char continues at the position std_write left.
TEST(ScreenModel, BellsAreEventsNotCells) {
  ScriptedConsole s;
  s.std_write("a\ab");
  s.console_char(7);
  s.console_char('c');
  EXPECT_TRUE(testing::row_is(s, 1, 1, "abc "));
  EXPECT_EQ(s.bells(), 2);
  // The window output shows byte 7 as its glyph, with no bell.
  s.set_position(1, 1);
  s.write_text("\a");
  EXPECT_EQ(s.cell(1, 1).ch, 7);
  EXPECT_EQ(s.bells(), 2);
}

// A background keeps its low three bits, so 12 gives 4 and 8 gives 0, and it never turns on
// blinking. A text colour splits into its low four bits and a blink flag worth 16: 19 is colour 3,
// blinking.
TEST(ScreenModel, ColourNumbers) {
  struct Case {
    int background, text;
    int want_bg, want_fg;
    bool want_blink;
  };
  const Case cases[] = {
      {0, 7, 0, 7, false},   {4, 15, 4, 15, false},
      {7, 0, 7, 0, false},   {15, 0, 7, 0, false},  // background 15 shows as 7
      {8, 3, 0, 3, false},   {12, 9, 4, 9, false},
      {9, 14, 1, 14, false}, {0, 16, 0, 0, true},  // 16-31: the colours 0-15 blinking
      {0, 31, 0, 15, true},  {0, 19, 0, 3, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE("background " + std::to_string(c.background) + ", text " + std::to_string(c.text));
    ScriptedConsole s;
    s.set_background(c.background);
    s.set_text_colour(c.text);
    EXPECT_EQ(s.background(), c.want_bg);
    // text_colour gives back the number with the blink included, while a cell keeps the two apart.
    EXPECT_EQ(s.text_colour(), c.want_fg + (c.want_blink ? 16 : 0));
    s.write_text("x");
    EXPECT_EQ(s.cell(1, 1), (Cell{'x', static_cast<std::uint8_t>(c.want_fg),
                                  static_cast<std::uint8_t>(c.want_bg), c.want_blink}));
  }
}

TEST(ScreenModel, CursorShapes) {
  ScriptedConsole s;
  for (std::uint16_t shape : {kCursorHidden, kCursorBlock, kCursorUnderline}) {
    s.set_cursor_shape(shape);
    EXPECT_EQ(s.cursor_shape(), shape);
  }
  // The loop above would pass with any values, so the numbers behind the names are fixed here.
  EXPECT_EQ(kCursorHidden, 0x2000);
  EXPECT_EQ(kCursorUnderline, 0x0707);
  EXPECT_EQ(kCursorBlock, 0x0007);
}

}  // namespace
}  // namespace karvold::screen

namespace karvold::screen {
namespace {

// An extended key is read as two values, 0 and then its scan code, and only the second sets the
// flag. The flag is needed because the values overlap: the right arrow's scan code is 77, which is
// also 'M'. The last pair is scripted as two single keys and reads the same way, so it is the 0
// before it that makes a value a scan code.
TEST(ConsoleKeys, TellsAScanCodeFromATypedKey) {
  ScriptedConsole con;
  con.extended(kScanRight).keys("M").extended(kScanF10).key(0).key(kScanLeft);
  struct Read {
    int key;
    bool scan_code;
  };
  const Read reads[] = {{0, false},       {kScanRight, true}, {'M', false},     {0, false},
                        {kScanF10, true}, {0, false},         {kScanLeft, true}};
  for (const Read& r : reads) {
    SCOPED_TRACE("key " + std::to_string(r.key));
    EXPECT_EQ(con.read_key(), r.key);
    // The flag describes the latest read, so it has to be asked for before the next read_key.
    EXPECT_EQ(con.last_key_was_scan_code(), r.scan_code);
  }
}

// The same value is scripted twice, first as an extended key and then as a typed one. Behind a 0
// it is returned like any scan code; on its own it makes read_key throw BreakPressed.
TEST(ConsoleKeys, BreakKeyEndsOnlyAsATypedKey) {
  ScriptedConsole con;
  con.extended(kKeyBreak).key(kKeyBreak);
  EXPECT_EQ(con.read_key(), 0);
  EXPECT_EQ(con.read_key(), kKeyBreak);  // a scan code of the same value
  EXPECT_THROW(con.read_key(), BreakPressed);
}

}  // namespace
}  // namespace karvold::screen
