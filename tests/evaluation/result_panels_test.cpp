// The result panels: one panel cell by cell, the three together, bells.
#include "evaluation/result_panels.hpp"

#include <gtest/gtest.h>

#include "screen/scripted/scripted_console.hpp"

namespace karvold::evaluation {
namespace {

// CP437 text of a panel row written with these stand-ins: + corners, - and |
// lines; the rest as is.
std::string cp437(std::string_view picture, int row, int rows) {
  std::string out;
  for (std::size_t i = 0; i < picture.size(); ++i) {
    const char c = picture[i];
    const bool first = i == 0;
    if (c == '+') {
      const bool top = row == 1;
      const bool bottom = row == rows;
      // Row 1 takes 218 on the left and 191 on the right; the last row takes 192 for its first
      // character. Everything else falls to 217, so a + belongs only in the first and last rows of
      // a picture.
      unsigned char corner = top ? (first ? 218 : 191) : (bottom && first ? 192 : 217);
      out.push_back(static_cast<char>(corner));
    } else if (c == '-') {
      out.push_back(static_cast<char>(196));
    } else if (c == '|') {
      out.push_back(static_cast<char>(179));
    } else {
      out.push_back(c);
    }
  }
  return out;
}

struct PanelFixture : ::testing::Test {
  measure::IntervalTimer timer;
  Evaluation ev{timer};
  screen::ScriptedConsole con;
  void SetUp() override {
    // Every block size gets the same four times, in the order sequential write, sequential read,
    // random read, random write, so the three panels differ in title but not in figures. 1048576
    // bytes in 2000 ms are 8.388608 Mbit in 2 s, or 4.1943; the time of 0 ms shows as 8388.6084,
    // the rate that 1 ms would give.
    for (auto& row : ev.time_matrix) row = {2000.0f, 0.0f, 1500.0f, 12345.0f};
    for (std::size_t b = 0; b < 3; ++b)
      for (std::size_t op = 0; op < 4; ++op)
        ev.rate_matrix[b][op] = transfer_rate(1048576, ev.time_matrix[b][op]);
    // The panels go over a screen that has something else on it.
    con.set_background(1);
    // Clearing after the background is set gives the whole screen colour 1, which the tests look
    // for beside the panels.
    con.clear_screen();
  }
};

TEST_F(PanelFixture, FirstPanelCellByCell) {
  show_block_panel(con, ev, 0);
  // Index 0 is screen row 10 and index 15 is row 25; the 25 characters of each string fill columns
  // 2 to 26. The last time stands within the bottom border.
  const char* picture[16] = {
      "+----512 Byte Blocks----+", "|   Sequential Write    |", "|   Mbits/sec 4.1943    |",
      "|   Seconds   2.0000    |", "|                       |", "|   Sequential Read     |",
      "|   Mbits/sec 8388.6084 |", "|   Seconds   0.0000    |", "|                       |",
      "|   Random Read         |", "|   Mbits/sec 5.5924    |", "|   Seconds   1.5000    |",
      "|                       |", "|   Random Write        |", "|   Mbits/sec 0.6795    |",
      "+---Seconds   12.3450---+",
  };
  for (int r = 1; r <= 16; ++r) {
    SCOPED_TRACE(r);
    EXPECT_EQ(con.row_text(9 + r, 2, 26), cp437(picture[r - 1], r, 16));
    for (int col = 2; col <= 26; ++col) {
      EXPECT_EQ(con.cell(9 + r, col).fg, 15);
      EXPECT_EQ(con.cell(9 + r, col).bg, 4);
    }
    // The neighbours keep the blue beneath.
    EXPECT_EQ(con.cell(9 + r, 1).bg, 1);
    EXPECT_EQ(con.cell(9 + r, 27).bg, 1);
  }
  EXPECT_EQ(con.bells(), 1);
  // The panel leaves its window and colours set after drawing, so they are part of what is
  // checked.
  const screen::Rect w = con.window();
  EXPECT_EQ(w.top, 10);
  EXPECT_EQ(w.left, 2);
  EXPECT_EQ(w.right, 26);
  EXPECT_EQ(con.text_colour(), 15);
  EXPECT_EQ(con.background(), 4);
}

TEST_F(PanelFixture, ThreePanelsSideBySide) {
  for (int b = 0; b < 3; ++b) show_block_panel(con, ev, b);
  EXPECT_EQ(con.bells(), 3);
  struct Edge {
    int left, right;
    const char* title;
  };
  // The third panel is 24 columns wide and the others 25, so texts are located from the left edge
  // and each right edge is listed separately.
  const Edge edges[] = {
      {2, 26, "512 Byte Blocks"}, {29, 53, "4K  Byte Blocks"}, {56, 79, "16K Byte Blocks"}};
  for (const Edge& e : edges) {
    SCOPED_TRACE(e.title);
    EXPECT_EQ(con.cell(10, e.left).ch, 218);
    EXPECT_EQ(con.cell(10, e.right).ch, 191);
    EXPECT_EQ(con.cell(25, e.left).ch, 192);
    EXPECT_EQ(con.cell(25, e.right).ch, 217);
    EXPECT_EQ(con.row_text(10, e.left + 5, e.left + 19), e.title);
    EXPECT_EQ(con.row_text(25, e.left + 4, e.left + 20), "Seconds   12.3450");
    EXPECT_EQ(con.cell(11, e.left - 1).bg, 1);  // the gap stays blue
  }
  // The third panel ends at column 79; column 80 is untouched.
  EXPECT_EQ(con.cell(20, 80).bg, 1);
  EXPECT_EQ(con.cell(20, 79).ch, 179);
}

}  // namespace
}  // namespace karvold::evaluation
