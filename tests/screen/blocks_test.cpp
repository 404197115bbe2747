// The screen building blocks: windows, frames, status words, the main screen.
#include "screen/blocks.hpp"

#include <gtest/gtest.h>

#include <string>

#include "screen/scripted/scripted_console.hpp"
#include "support/screen_assert.hpp"

namespace karvold::screen {
namespace {

// The glyph a single-line box over `box` puts at (row, col), or 0 off its edges.
unsigned char box_glyph(const Rect& box, int row, int col) {
  // A corner satisfies both an edge-row and an edge-column test, so the corners are matched before
  // the plain edges. Testing the edges first would give kHLine at all four corners.
  const bool top = row == box.top, bottom = row == box.bottom;
  const bool left = col == box.left, right = col == box.right;
  // The range check has to come before any glyph is chosen: for the box {3, 14, 14, 56}, the cell
  // (3, 60) has top set although it lies to the right of the box, and must give 0.
  if (row < box.top || row > box.bottom || col < box.left || col > box.right) return 0;
  if (top && left) return kTopLeft;
  if (top && right) return kTopRight;
  if (bottom && left) return kBottomLeft;
  if (bottom && right) return kBottomRight;
  if (top || bottom) return kHLine;
  if (left || right) return kVLine;
  return 0;
}

// All four bounds are inclusive, so {10, 27, 15, 75} is 75 - 27 + 1 = 49 columns wide and its last
// column is still inside.
bool inside(const Rect& r, int row, int col) {
  return row >= r.top && row <= r.bottom && col >= r.left && col <= r.right;
}

// The getters show the state open_window leaves, and the cell at the window's corner still has its
// starting value. Painting the window is left to the caller, which is why the tests that need a
// filled window call clear_window straight afterwards.
TEST(OpenWindow, SetsWindowThenColoursAndDrawsNothing) {
  ScriptedConsole s;
  open_window(s, 3, 47, 6, 75, 12, 31);
  EXPECT_EQ(s.window().top, 3);
  EXPECT_EQ(s.window().left, 47);
  EXPECT_EQ(s.window().bottom, 6);
  EXPECT_EQ(s.window().right, 75);
  EXPECT_EQ(s.background(), 4);  // 12 reduced to its low three bits
  EXPECT_EQ(s.text_colour(), 31);
  EXPECT_EQ(s.cursor_row(), 3);
  EXPECT_EQ(s.cursor_col(), 47);
  EXPECT_EQ(s.cell(3, 47), (Cell{' ', 7, 0, false}));
}

// The frame's arguments give only a height and a width; the box itself starts at the window's
// first cell. In the last case 50 to 53 is four rows and 60 to 69 is ten columns, so the box
// covers rows 4 to 7 and columns 4 to 13. An extent larger than the window is cut to it.
TEST(DrawFrame, BoxesAndClamping) {
  struct Case {
    const char* name;
    Rect window;
    int top, left, bottom, right;  // the frame's arguments
    Rect box;                      // where the box stands on the screen
  };
  const Case cases[] = {
      {"3,14,14,56 in its own window: corners on the window's corners",
       {3, 14, 14, 56},
       3,
       14,
       14,
       56,
       {3, 14, 14, 56}},
      {"10,1,15,48 in a 49-wide window leaves its last column free",
       {10, 27, 15, 75},
       10,
       1,
       15,
       48,
       {10, 27, 15, 74}},
      {"10,1,25,25 in a 25-wide window", {10, 2, 25, 26}, 10, 1, 25, 25, {10, 2, 25, 26}},
      {"10,1,25,25 in a 24-wide window: right edge on its last column",
       {10, 56, 25, 79},
       10,
       1,
       25,
       25,
       {10, 56, 25, 79}},
      {"a frame taller and wider than its window runs along its last row and column",
       {3, 26, 8, 66},
       1,
       1,
       20,
       60,
       {3, 26, 8, 66}},
      {"only the extents count", {4, 4, 9, 20}, 50, 60, 53, 69, {4, 4, 7, 13}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ScriptedConsole s;
    open_window(s, c.window.top, c.window.left, c.window.bottom, c.window.right, 4, 15);
    s.clear_window();
    // The frame goes through the standard output: it shows in the colours
    // the window was cleared to, whatever colours are current.
    s.set_text_colour(2);
    s.set_background(6);
    draw_frame(s, c.top, c.left, c.bottom, c.right);
    // The whole screen is compared, not just the box, so a scroll is caught too. In the first case
    // the bottom right corner is the window's last cell; window output there would scroll the box
    // up a row and leave the bottom row blank.
    for (int r = 1; r <= kRows; ++r)
      for (int col = 1; col <= kCols; ++col) {
        const Cell& cell = s.cell(r, col);
        if (!inside(c.window, r, col)) {
          ASSERT_EQ(cell, (Cell{' ', 7, 0, false})) << "outside the window " << r << "," << col;
          continue;
        }
        // A 0 from box_glyph stands for a blank here: the interior of the box, and any strip
        // between box and window edge, such as column 75 in the 49-wide case.
        const unsigned char want = box_glyph(c.box, r, col);
        ASSERT_EQ(cell, (Cell{want ? want : static_cast<unsigned char>(' '), 15, 4, false}))
            << r << "," << col;
      }
  }
}

TEST(StatusWords, WriteTheirWordInTheirColour) {
  struct Case {
    const char* name;
    // The three numbers are the row and column within the window and the text colour, as the call
    // below passes them.
    void (*show)(Screen&, int, int, int);
    std::string word;
  };
  const Case cases[] = {
      {"running", show_running, "Running"},
      {"waiting", show_waiting, "Waiting"},
      {"sending", show_sending, "Sending"},
      {"done", show_done, "--Done--"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ScriptedConsole s;
    open_window(s, 3, 26, 8, 66, 0, 15);
    s.clear_window();
    // Row 7 of the six-row box is clamped onto its bottom row, screen row 8.
    c.show(s, 7, 15, 31);
    // Column 15 of a window that starts at column 26 is screen column 26 + 15 - 1 = 40. "Running"
    // therefore ends at column 46 and "--Done--" at 47.
    EXPECT_EQ(s.row_text(8, 40, 40 + static_cast<int>(c.word.size()) - 1), c.word);
    EXPECT_EQ(s.cell(8, 39).ch, ' ');
    EXPECT_EQ(s.cell(8, 40 + static_cast<int>(c.word.size())).ch, ' ');
    // Colour 31 is 16 + 15, so the cell holds foreground 15 with blink set; background 0 is the
    // one given to open_window.
    EXPECT_EQ(s.cell(8, 40), (Cell{static_cast<unsigned char>(c.word[0]), 15, 0, true}));
    EXPECT_EQ(s.text_colour(), 31);  // stays in force
  }
}

// Only the low byte of each coordinate counts: 258 becomes 2 and 261 becomes 5. If the full
// numbers were clamped instead, the word would start at row 25, column 80. No window is set, so
// window and screen coordinates agree.
TEST(StatusWords, RowAndColumnAreSingleBytes) {
  ScriptedConsole s;
  show_waiting(s, 256 + 2, 256 + 5, 31);
  EXPECT_TRUE(testing::row_is(s, 2, 5, "Waiting"));
}

// Row 6, column 15 of this window is screen row 8, column 46. "--Done--" fills columns 46 to 53
// and "Running" only 46 to 52, so the dash at 53 survives. The words are written without padding;
// a caller that wants a clean line must blank it first.
TEST(StatusWords, RunningOverDoneLeavesItsLastDash) {
  ScriptedConsole s;
  open_window(s, 3, 32, 8, 67, 7, 15);
  s.clear_window();
  show_done(s, 6, 15, 31);
  show_running(s, 6, 15, 31);
  EXPECT_EQ(s.row_text(8, 46, 54), "Running- ");
}

// GoogleTest builds a new fixture for each TEST_F, so each test gets its own console with the main
// screen just painted and may change it freely.
class MainScreen : public ::testing::Test {
 protected:
  void SetUp() override { draw_main_screen(s); }
  ScriptedConsole s;
};

TEST_F(MainScreen, TitleBar) {
  EXPECT_EQ(s.row_text(1, 18, 17 + static_cast<int>(kTitleText.size())), kTitleText);
  EXPECT_TRUE(testing::row_is(s, 1, 12, "      "));
  // The title starts at column 18, so 17 columns come before it and 80 - 17 - its length blanks
  // must follow it up to the right edge.
  EXPECT_EQ(s.row_text(1, 18 + static_cast<int>(kTitleText.size())),
            std::string(80 - 17 - kTitleText.size(), ' '));
  for (int col = 12; col <= kCols; ++col) {
    SCOPED_TRACE("column " + std::to_string(col));
    EXPECT_EQ(s.cell(1, col).fg, 15);
    EXPECT_EQ(s.cell(1, col).bg, 4);
  }
}

TEST_F(MainScreen, MenuBarWordsAndNoHighlight) {
  struct Word {
    int col;
    std::string text;
  };
  const Word words[] = {{15, "FILE"}, {27, "LOAD"}, {35, "EVALUATION TEST"}, {57, "HELP"}};
  for (const Word& w : words) {
    SCOPED_TRACE(w.text);
    EXPECT_EQ(s.row_text(2, w.col, w.col + static_cast<int>(w.text.size()) - 1), w.text);
    EXPECT_EQ(s.cell(2, w.col - 1).ch, ' ');
  }
  EXPECT_TRUE(testing::row_is(s, 2, 12, "   "));
  // "HELP" ends at column 60, which leaves the 20 columns 61 to 80.
  EXPECT_EQ(s.row_text(2, 61), std::string(20, ' '));
  for (int col = 12; col <= kCols; ++col) {
    SCOPED_TRACE("column " + std::to_string(col));
    EXPECT_EQ(s.cell(2, col).fg, 15);
    EXPECT_EQ(s.cell(2, col).bg, 3);  // cyan: nothing is highlighted
  }
}

TEST_F(MainScreen, BlueBelowTheBars) {
  // The logo box takes columns 1 to 11 of rows 1 to 9, so rows 3 to 9 are checked from column 12
  // and the rows below from column 1.
  for (int r = 3; r <= kRows; ++r)
    for (int col = r <= 9 ? 12 : 1; col <= kCols; ++col)
      ASSERT_EQ(s.cell(r, col), (Cell{' ', 7, 1, false})) << r << "," << col;
}

TEST_F(MainScreen, LogoBox) {
  const std::string line9(9, static_cast<char>(kHLine));
  // Builds one eleven-column row of the box: an edge glyph, a nine-character middle and another
  // edge glyph. " KARVOLD " fits because its two blanks bring seven letters to nine.
  auto cells = [](unsigned char a, const std::string& mid, unsigned char b) {
    return std::string(1, static_cast<char>(a)) + mid + std::string(1, static_cast<char>(b));
  };
  EXPECT_EQ(s.row_text(1, 1, 11), cells(kTopLeft, line9, kTopRight));
  EXPECT_EQ(s.row_text(7, 1, 11), cells(kTeeRight, line9, kTeeLeft));
  EXPECT_EQ(s.row_text(8, 1, 11), cells(kVLine, " KARVOLD ", kVLine));
  EXPECT_EQ(s.row_text(9, 1, 11), cells(kBottomLeft, line9, kBottomRight));
  int blocks = 0;
  for (int r = 2; r <= 6; ++r) {
    SCOPED_TRACE("monogram row " + std::to_string(r));
    EXPECT_EQ(s.cell(r, 1).ch, kTeeRight);
    // Row 6 differs from the rows above it: its right edge is a plain vertical line, not a tee.
    EXPECT_EQ(s.cell(r, 11).ch, r <= 5 ? kTeeLeft : kVLine);
    for (int col = 2; col <= 10; ++col) {
      const unsigned char ch = s.cell(r, col).ch;
      // Either glyph is accepted in each place, so the monogram can be redrawn without touching
      // this test. The count guards the other end: with no full block at all, lines alone would
      // pass.
      EXPECT_TRUE(ch == kFullBlock || ch == kHLine) << col;
      blocks += ch == kFullBlock;
    }
  }
  EXPECT_GT(blocks, 0);
  for (int r = 1; r <= 9; ++r)
    for (int col = 1; col <= 11; ++col) {
      SCOPED_TRACE(std::to_string(r) + "," + std::to_string(col));
      EXPECT_EQ(s.cell(r, col).fg, 15);
      EXPECT_EQ(s.cell(r, col).bg, 4);
      EXPECT_FALSE(s.cell(r, col).blink);
    }
}

// The logo's window is twelve columns wide but its box only eleven. Column 12 must keep the title
// bar's 4 on row 1, the menu bar's 3 on row 2 and the blue 1 below, so the logo's window must not
// be cleared as a whole.
TEST_F(MainScreen, LogoWindowColumnTwelveKeepsTheColourBeneath) {
  for (int r = 1; r <= 9; ++r) {
    SCOPED_TRACE("row " + std::to_string(r));
    EXPECT_EQ(s.cell(r, 12).ch, ' ');
    EXPECT_EQ(s.cell(r, 12).bg, r == 1 ? 4 : r == 2 ? 3 : 1);
  }
}

// draw_main_screen leaves the logo's window and colours in force, so code that writes next must
// set its own window first or its text lands in the logo.
TEST_F(MainScreen, CursorHiddenLogoWindowCurrent) {
  EXPECT_EQ(s.cursor_shape(), kCursorHidden);
  EXPECT_EQ(s.window().top, 1);
  EXPECT_EQ(s.window().left, 1);
  EXPECT_EQ(s.window().bottom, 9);
  EXPECT_EQ(s.window().right, 12);
  EXPECT_EQ(s.text_colour(), 15);
  EXPECT_EQ(s.background(), 4);
}

TEST_F(MainScreen, RepaintWipesWhateverWasDrawn) {
  ScriptedConsole fresh;
  draw_main_screen(fresh);
  open_window(s, 3, 14, 14, 56, 0, 15);
  s.clear_window();
  draw_frame(s, 3, 14, 14, 56);
  open_window(s, 2, 14, 2, 20, 7, 0);
  s.clear_window();
  s.write_text(" FILE ");
  s.set_cursor_shape(kCursorBlock);
  // The window must cover the screen before the next call; in the small highlight window, position
  // (25, 80) would be clamped to that window's last cell and nothing would scroll.
  s.set_window(1, 1, 25, 80);
  s.set_position(25, 80);
  s.std_write("x");  // scrolls the whole screen
  draw_main_screen(s);
  // The blue clear sets no text colour, so the blanks below the bars keep the
  // text colour that was current (black, from the highlight); it never shows.
  for (int r = 1; r <= kRows; ++r)
    for (int col = 1; col <= kCols; ++col) {
      const Cell& got = s.cell(r, col);
      const Cell& want = fresh.cell(r, col);
      ASSERT_EQ(got.ch, want.ch) << r << "," << col;
      ASSERT_EQ(got.bg, want.bg) << r << "," << col;
      // Foregrounds are compared only on the two bars and in the logo box, where the repaint sets
      // a text colour.
      if (r <= 2 || (r <= 9 && col <= 11)) {
        ASSERT_EQ(got, want) << r << "," << col;
      }
    }
  EXPECT_EQ(s.cursor_shape(), kCursorHidden);
}

}  // namespace
}  // namespace karvold::screen
