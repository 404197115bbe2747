// Help viewer: paging, prompts, key handling and hostile help files, on a
// typist console over a real temporary directory.
#include "app/help_viewer.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "app/main_menu.hpp"
#include "screen/blocks.hpp"
#include "support/temp_dir.hpp"
#include "typist_console.hpp"

namespace karvold::app {
namespace {

using testing::row_text;
using testing::TypistConsole;

constexpr std::string_view kPrompt = "Strike a key when ready";

enum class Prompt { kPage, kFinal };

// What one key read of the viewer shows: its prompt and the text rows from
// screen row 5 down; every other row is blank.
struct Shown {
  Prompt prompt;
  std::vector<std::string> rows;
};

std::string numbered_lines(int first, int last, const char* eol = "\n") {
  std::string s;
  for (int k = first; k <= last; ++k) s += "line " + std::to_string(k) + eol;
  return s;
}

std::vector<std::string> numbered_rows(int first, int last) {
  std::vector<std::string> rows;
  for (int k = first; k <= last; ++k) rows.push_back("line " + std::to_string(k));
  return rows;
}

std::vector<std::string> concat(std::vector<std::string> a, const std::vector<std::string>& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

// 'A'..'Z' repeated: a long line whose every column can be told apart.
std::string letters(std::size_t n) {
  std::string s;
  for (std::size_t i = 0; i < n; ++i) s.push_back(static_cast<char>('A' + i % 26));
  return s;
}

std::string pad(std::string s) {
  s.resize(screen::kCols, ' ');
  return s;
}

// Compares every row of the screen with what the read should show, and checks
// that the whole screen is red.
void expect_shown(const screen::Screen& s, const Shown& want) {
  std::vector<std::string> rows(screen::kRows, std::string(screen::kCols, ' '));
  for (std::size_t i = 0; i < want.rows.size(); ++i) rows[4 + i] = pad(want.rows[i]);
  if (want.prompt == Prompt::kPage) {
    rows[21].replace(0, kPrompt.size(), kPrompt);
  } else {
    rows[24].replace(9, kPrompt.size(), kPrompt);
  }
  for (int r = 1; r <= screen::kRows; ++r) {
    SCOPED_TRACE("screen row " + std::to_string(r));
    EXPECT_EQ(row_text(s, r), rows[static_cast<std::size_t>(r - 1)]);
  }
  for (int r = 1; r <= screen::kRows; ++r)
    for (int c = 1; c <= screen::kCols; ++c)
      if (s.cell(r, c).bg != 4) {
        ADD_FAILURE() << "cell " << r << "," << c << " is not red";
        return;
      }
}

class HelpViewer : public ::testing::Test {
 protected:
  // Enters the viewer as the main menu does: main screen, HELP box drawn.
  void enter() {
    screen::draw_main_screen(con);
    screen::draw_box(con, kHelpBox);
  }
  void view(const std::string& bytes) {
    tmp.write(kHelpFile, bytes);
    enter();
    view_help(st);
  }

  testing::TempDir tmp;
  TypistConsole con;
  settings::Station st{con, tmp.dir()};
};

TEST_F(HelpViewer, PagesFifteenPiecesAtATime) {
  const std::string s200 = letters(200);
  const std::string s127 = letters(127);
  const std::string s100 = letters(100);
  std::string wrapped_page;  // fifteen lines of two rows each
  for (int k = 0; k < 15; ++k) wrapped_page += std::to_string(k) + s100.substr(2) + "\n";
  std::vector<std::string> wrapped_rows;  // the last fifteen rows stay in the window
  for (int k = 7; k < 15; ++k) {
    const std::string line = std::to_string(k) + s100.substr(2);
    if (k > 7) wrapped_rows.push_back(line.substr(0, 80));
    wrapped_rows.push_back(line.substr(80));
  }

  struct Case {
    const char* name;
    std::string file;
    std::vector<Shown> reads;
  };
  const std::vector<Case> cases = {
      {"empty file: the final prompt at once", "", {{Prompt::kFinal, {}}}},
      {"one line", "only\n", {{Prompt::kFinal, {"only"}}}},
      {"exactly 15 lines: the final prompt alone",
       numbered_lines(1, 15),
       {{Prompt::kPage, numbered_rows(1, 15)}, {Prompt::kFinal, {}}}},
      {"16 lines: one line on the second page",
       numbered_lines(1, 16),
       {{Prompt::kPage, numbered_rows(1, 15)}, {Prompt::kFinal, {"line 16"}}}},
      {"31 lines: three pages",
       numbered_lines(1, 31),
       {{Prompt::kPage, numbered_rows(1, 15)},
        {Prompt::kPage, numbered_rows(16, 30)},
        {Prompt::kFinal, {"line 31"}}}},
      {"15 lines without a final line end",
       numbered_lines(1, 14) + "line 15",
       {{Prompt::kPage, numbered_rows(1, 15)}, {Prompt::kFinal, {}}}},
      {"no final line end", "one\ntwo", {{Prompt::kFinal, {"one", "two"}}}},
      // Three rows and thirteen lines fill the window's sixteen rows; the last
      // line end scrolls the first row away.
      {"a 200-character line is two pieces, 127 and 73",
       s200 + "\n" + numbered_lines(1, 13),
       {{Prompt::kPage, concat({s200.substr(80, 80), s200.substr(160)}, numbered_rows(1, 13))},
        {Prompt::kFinal, {}}}},
      {"after a 200-character line the 14th line starts page two",
       s200 + "\n" + numbered_lines(1, 14),
       {{Prompt::kPage, concat({s200.substr(80, 80), s200.substr(160)}, numbered_rows(1, 13))},
        {Prompt::kFinal, {"line 14"}}}},
      {"a 127-character line and its line end are two pieces",
       s127 + "\n" + numbered_lines(1, 14),
       {{Prompt::kPage, concat({s127.substr(0, 80), s127.substr(80)}, numbered_rows(1, 13))},
        {Prompt::kFinal, {"line 14"}}}},
      {"a page of wrapped lines scrolls its window",
       wrapped_page,
       {{Prompt::kPage, wrapped_rows}, {Prompt::kFinal, {}}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TypistConsole typist;
    settings::Station station(typist, tmp.dir());
    tmp.write(kHelpFile, c.file);
    screen::draw_main_screen(typist);
    screen::draw_box(typist, kHelpBox);
    typist.keys(std::string(c.reads.size(), 'k'));
    view_help(station);
    EXPECT_EQ(typist.keys_left(), 0u);
    ASSERT_EQ(typist.reads().size(), c.reads.size());
    for (std::size_t i = 0; i < c.reads.size(); ++i) {
      SCOPED_TRACE("key read " + std::to_string(i + 1));
      expect_shown(typist.reads()[i], c.reads[i]);
    }
  }
}

TEST_F(HelpViewer, PromptsStandWhereAndHowTheyShould) {
  con.keys("ab");
  view(numbered_lines(1, 16));
  ASSERT_EQ(con.reads().size(), 2u);

  const screen::Screen& page = con.reads()[0];
  EXPECT_EQ(row_text(page, 22, 1, 23), kPrompt);
  for (int c = 1; c <= 23; ++c) {
    SCOPED_TRACE("page prompt column " + std::to_string(c));
    EXPECT_EQ(page.cell(22, c).fg, 3);
    EXPECT_EQ(page.cell(22, c).bg, 4);
    EXPECT_FALSE(page.cell(22, c).blink);
  }
  EXPECT_EQ(page.cell(5, 1).fg, 15);  // the text in bright white
  EXPECT_EQ(page.cursor_row(), 22);
  EXPECT_EQ(page.cursor_col(), 24);

  const screen::Screen& last = con.reads()[1];
  EXPECT_EQ(row_text(last, 25, 10, 32), kPrompt);
  EXPECT_EQ(row_text(last, 22), std::string(80, ' '));
  for (int c = 10; c <= 32; ++c) {
    SCOPED_TRACE("final prompt column " + std::to_string(c));
    EXPECT_EQ(last.cell(25, c).fg, 15);
    EXPECT_EQ(last.cell(25, c).bg, 4);
  }
  EXPECT_EQ(last.cell(5, 1).fg, 15);  // the page after a prompt is white again
  EXPECT_EQ(last.window().top, 1);
  EXPECT_EQ(last.window().bottom, 25);
  EXPECT_EQ(con.bells(), 0);
}

TEST_F(HelpViewer, PagePromptDrainsWaitingKeysFinalPromptDoesNot) {
  // At the page prompt: a key, then keys and an extended key typed ahead,
  // all thrown away. At the final prompt one key is read; the key typed
  // ahead behind it stays.
  con.keys("p").ahead("qr").extended(screen::kScanRight, true).keys("f").ahead("s");
  view(numbered_lines(1, 16));
  EXPECT_EQ(con.reads().size(), 6u);  // p q r 0 77 at the page prompt, f at the end
  ASSERT_EQ(con.keys_left(), 1u);
  EXPECT_EQ(con.read_key(), 's');
}

TEST_F(HelpViewer, ExtendedKeyAtPagePromptIsConsumedWhole) {
  con.extended(screen::kScanRight).keys("f");
  view(numbered_lines(1, 16));
  EXPECT_EQ(con.keys_left(), 0u);
  ASSERT_EQ(con.reads().size(), 3u);
  expect_shown(con.reads()[2], {Prompt::kFinal, {"line 16"}});
}

TEST_F(HelpViewer, ExtendedKeyAtFinalPromptMovesTheMainMenu) {
  tmp.write(kHelpFile, "one line\n");
  Program p(con, tmp.dir());
  start_up(p);
  con.key(screen::kKeyEnter).extended(screen::kScanRight);
  ASSERT_TRUE(main_loop_step(p));  // Enter opens HELP; the final prompt takes the 0
  EXPECT_EQ(con.keys_left(), 1u);
  EXPECT_EQ(row_text(con, 2, 56, 63), " HELP   ");
  ASSERT_TRUE(main_loop_step(p));  // the scan code is Right: HELP to FILE
  EXPECT_EQ(con.keys_left(), 0u);
  EXPECT_EQ(p.current_menu_key, 'F');
  EXPECT_EQ(row_text(con, 2, 14, 20), " FILE  ");
  EXPECT_EQ(con.cell(2, 14).bg, 7);
  EXPECT_EQ(con.cell(2, 56).bg, 3);
}

TEST_F(HelpViewer, ReturnsAtOnceWithoutAReadableFile) {
  struct Case {
    const char* name;
    void (*make)(const testing::TempDir&);
  };
  const Case cases[] = {
      {"no file", [](const testing::TempDir&) {}},
      {"a directory named ostratst",
       [](const testing::TempDir& t) { ASSERT_EQ(::mkdir(t.file(kHelpFile).c_str(), 0755), 0); }},
      {"a FIFO named ostratst",
       [](const testing::TempDir& t) { ASSERT_EQ(::mkfifo(t.file(kHelpFile).c_str(), 0644), 0); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    testing::TempDir dir;
    c.make(dir);
    TypistConsole typist;
    settings::Station station(typist, dir.dir());
    screen::draw_main_screen(typist);
    screen::draw_box(typist, kHelpBox);
    const screen::Screen before = typist;
    view_help(station);  // a key read would throw: none is queued
    EXPECT_TRUE(typist.reads().empty());
    for (int r = 1; r <= screen::kRows; ++r)
      for (int col = 1; col <= screen::kCols; ++col)
        ASSERT_EQ(typist.cell(r, col), before.cell(r, col)) << r << "," << col;
  }
}

TEST_F(HelpViewer, ByteTwentySixEndsTheData) {
  con.keys("k");
  view("one\ntwo\x1Athree\nfour\n");
  ASSERT_EQ(con.reads().size(), 1u);
  expect_shown(con.reads()[0], {Prompt::kFinal, {"one", "two"}});
}

TEST_F(HelpViewer, ControlBytesShowAsGlyphCells) {
  // Terminal escape sequences, a bell, a tab, DEL, NUL and bytes above 127
  // are cells like any other; only line ends move the text position.
  const std::string hostile = std::string("\x1B[2J\x1B]0;x\x07\tA\x01\x7F\xFF\xB3") + '\0' + "z";
  con.keys("k");
  view(hostile + "\nnext\n");
  ASSERT_EQ(con.reads().size(), 1u);
  const screen::Screen& s = con.reads()[0];
  for (std::size_t i = 0; i < hostile.size(); ++i) {
    SCOPED_TRACE("byte " + std::to_string(i));
    const screen::Cell& cell = s.cell(5, static_cast<int>(i) + 1);
    EXPECT_EQ(cell.ch, static_cast<unsigned char>(hostile[i]));
    EXPECT_EQ(cell.fg, 15);
    EXPECT_EQ(cell.bg, 4);
  }
  EXPECT_EQ(row_text(s, 5, static_cast<int>(hostile.size()) + 1),
            std::string(screen::kCols - hostile.size(), ' '));
  EXPECT_EQ(row_text(s, 6, 1, 4), "next");
  EXPECT_EQ(con.bells(), 0);
}

TEST_F(HelpViewer, LineEndsOfEitherKindReadTheSame) {
  struct Case {
    const char* name;
    std::string file;
  };
  const Case cases[] = {
      {"CR LF", numbered_lines(1, 20, "\r\n")},
      {"mixed", numbered_lines(1, 10, "\r\n") + numbered_lines(11, 20)},
      {"CR LF then byte 26 as a DOS editor leaves it", numbered_lines(1, 20, "\r\n") + "\x1A"},
  };
  TypistConsole reference_con;
  {
    settings::Station station(reference_con, tmp.dir());
    tmp.write(kHelpFile, numbered_lines(1, 20));
    reference_con.keys("kk");
    view_help(station);
  }
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TypistConsole typist;
    settings::Station station(typist, tmp.dir());
    tmp.write(kHelpFile, c.file);
    typist.keys("kk");
    view_help(station);
    ASSERT_EQ(typist.reads().size(), reference_con.reads().size());
    for (std::size_t i = 0; i < typist.reads().size(); ++i)
      for (int r = 1; r <= screen::kRows; ++r)
        EXPECT_EQ(row_text(typist.reads()[i], r), row_text(reference_con.reads()[i], r))
            << "read " << i << " row " << r;
  }
}

TEST_F(HelpViewer, LoneCarriageReturnGoesBackToColumnOne) {
  con.keys("k");
  view("abc\rX\n");
  expect_shown(con.reads()[0], {Prompt::kFinal, {"Xbc"}});
}

// The help text that ships with the program.
class ShippedHelp : public HelpViewer {
 protected:
  static constexpr int kPageLines = 15;
  static constexpr std::size_t kMaxLine = 79;  // an 80th character would wrap

  void SetUp() override {
    std::ifstream in(KARVOLD_HELP_TEXT, std::ios::binary);
    ASSERT_TRUE(in) << KARVOLD_HELP_TEXT;
    std::ostringstream ss;
    ss << in.rdbuf();
    text = ss.str();
    std::string line;
    for (char c : text) {
      if (c == '\n') {
        lines.push_back(line);
        line.clear();
      } else {
        line.push_back(c);
      }
    }
    ASSERT_TRUE(line.empty()) << "the help text ends without a line end";
    pages = (static_cast<int>(lines.size()) + kPageLines - 1) / kPageLines;
  }

  std::string page_heading_tail(int page) const {
    return "Page " + std::to_string(page) + " of " + std::to_string(pages);
  }

  std::string text;
  std::vector<std::string> lines;
  int pages = 0;
};

TEST_F(ShippedHelp, IsPlainTextThatFitsTheScreen) {
  ASSERT_GT(lines.size(), 0u);
  for (std::size_t i = 0; i < lines.size(); ++i) {
    SCOPED_TRACE("line " + std::to_string(i + 1) + ": " + lines[i]);
    EXPECT_LE(lines[i].size(), kMaxLine);
    for (char c : lines[i]) EXPECT_TRUE(c >= ' ' && c <= '~') << int(c);
    EXPECT_TRUE(lines[i].empty() || lines[i].back() != ' ') << "trailing blank";
  }
}

TEST_F(ShippedHelp, PageBreaksFallWherePlanned) {
  // Each page opens with its heading, which names the page, and each full
  // page ends with a blank line, so that no paragraph runs over a break. The
  // last page is not full, so the final prompt stands below its text.
  EXPECT_NE(lines.size() % kPageLines, 0u) << "the final prompt would stand alone";
  for (int page = 1; page <= pages; ++page) {
    SCOPED_TRACE("page " + std::to_string(page));
    const std::size_t first = static_cast<std::size_t>((page - 1) * kPageLines);
    const std::string& heading = lines[first];
    const std::string tail = page_heading_tail(page);
    ASSERT_GE(heading.size(), tail.size());
    EXPECT_EQ(heading.substr(heading.size() - tail.size()), tail);
    EXPECT_NE(heading.front(), ' ');
    const std::size_t last = first + kPageLines - 1;
    if (last < lines.size()) {
      EXPECT_EQ(lines[last], "");
    }
  }
}

TEST_F(ShippedHelp, PagesOnScreenAsWritten) {
  for (const char* eol : {"\n", "\r\n"}) {
    SCOPED_TRACE(std::string(eol) == "\n" ? "LF" : "CR LF");
    std::string file;
    for (const std::string& l : lines) file += l + eol;
    TypistConsole typist;
    settings::Station station(typist, tmp.dir());
    tmp.write(kHelpFile, file);
    screen::draw_main_screen(typist);
    screen::draw_box(typist, kHelpBox);
    typist.keys(std::string(static_cast<std::size_t>(pages), 'k'));
    view_help(station);
    EXPECT_EQ(typist.keys_left(), 0u);
    ASSERT_EQ(typist.reads().size(), static_cast<std::size_t>(pages));
    for (int page = 1; page <= pages; ++page) {
      SCOPED_TRACE("page " + std::to_string(page));
      const auto first = lines.begin() + (page - 1) * kPageLines;
      const auto end = page < pages ? first + kPageLines : lines.end();
      expect_shown(
          typist.reads()[static_cast<std::size_t>(page - 1)],
          {page < pages ? Prompt::kPage : Prompt::kFinal, std::vector<std::string>(first, end)});
    }
  }
}

}  // namespace
}  // namespace karvold::app
