// Main menu: start-up, navigation, the drop-down boxes and the exit sequence,
// on a typist console over a real temporary directory.
#include "app/main_menu.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "app/help_viewer.hpp"
#include "screen/blocks.hpp"
#include "screen/scripted/scripted_console.hpp"
#include "support/screen_assert.hpp"
#include "support/temp_dir.hpp"
#include "typist_console.hpp"

namespace karvold::app {
namespace {

using screen::kKeyEnter;
using screen::kKeyEsc;
using testing::row_text;
using testing::TypistConsole;

// One key press of a script: ordinary or extended, pressed when the program
// waits for a key or typed ahead of that.
struct Stroke {
  // A key code for an ordinary key, a scan code when `extended` is set. The two ranges overlap, so
  // the flag has to be right for a stroke to mean what it should.
  int code;
  bool extended = false;
  bool ahead = false;
};
Stroke key(int c) {
  return {c};
}
Stroke typed_ahead(int c) {
  return {c, false, true};
}
const Stroke kEnter{kKeyEnter};
const Stroke kEsc{kKeyEsc};
const Stroke kRight{screen::kScanRight, true};
const Stroke kLeft{screen::kScanLeft, true};
const Stroke kUp{screen::kScanUp, true};
const Stroke kDown{screen::kScanDown, true};
const Stroke kF10{screen::kScanF10, true};

// Only queues the strokes; the program takes them later, when main_loop_step or a routine reads a
// key.
void type(TypistConsole& con, const std::vector<Stroke>& strokes) {
  for (const Stroke& s : strokes) {
    if (s.extended) {
      con.extended(s.code, s.ahead);
    } else {
      con.key(s.code, s.ahead);
    }
  }
}

// The reference returned points into menu_table() and is not a copy. An unknown hotkey throws,
// which fails the calling test at once.
const MenuItem& menu(char hotkey) {
  for (const MenuItem& m : menu_table())
    if (m.hotkey == hotkey) return m;
  throw std::logic_error("no such menu");
}

// The menu whose title window is highlighted on row 2, 0 for none, '?' when
// row 2 shows anything but one whole title window in black on grey.
char highlighted(const screen::Screen& s) {
  char found = 0;
  for (const MenuItem& m : menu_table()) {
    // The first cell of a title window decides whether the menu is a candidate; the checks that
    // follow then demand the whole window.
    if (s.cell(2, m.title_left).bg != 7) continue;
    // A second grey title window means that the old highlight was not taken away.
    if (found) return '?';
    for (int col = m.title_left; col <= m.title_right; ++col)
      if (s.cell(2, col).bg != 7 || s.cell(2, col).fg != 0) return '?';
    std::string title(m.title);
    // Pads the title with blanks to the width of its window, since the highlight covers the full
    // width and not just the letters.
    title.resize(static_cast<std::size_t>(m.title_right - m.title_left + 1), ' ');
    if (row_text(s, 2, m.title_left, m.title_right) != title) return '?';
    found = m.hotkey;
  }
  // Counts the grey cells of the whole row to catch what the loop can't see. A window from column
  // 14 to 19, say, must give exactly 6; a seventh would be grey spilling over its edge.
  int grey = 0;
  for (int col = 1; col <= screen::kCols; ++col) grey += s.cell(2, col).bg == 7;
  if (found && grey != menu(found).title_right - menu(found).title_left + 1) return '?';
  // Grey without a highlighted menu is a remnant between the title windows.
  if (!found && grey) return '?';
  return found;
}

// The menu whose routine is running at a key read: its drop-down box stands
// on the screen. HELP is seen by its final prompt (the help file is empty).
char routine_running(const screen::Screen& s) {
  for (const MenuItem& m : menu_table()) {
    // HELP needs its own sign because the viewer paints over the menu's box. The prompt's 23
    // characters fill columns 10 to 32 of row 25.
    if (m.hotkey == 'H') {
      if (row_text(s, 25, 10, 32) == "Strike a key when ready") return 'H';
      continue;
    }
    // Two opposite corners and the background are compared, because the boxes all start in row 3
    // and the top row alone would not tell them apart.
    if (s.cell(m.box->top, m.box->left).ch == screen::kTopLeft &&
        s.cell(m.box->top, m.box->left).bg == m.box->background &&
        s.cell(m.box->bottom, m.box->right).ch == screen::kBottomRight)
      return m.hotkey;
  }
  return 0;
}

// Gives one letter for each key read inside a routine, so a routine that read two keys would show
// up twice. For l, Enter, ESC, Enter, ESC the third and fifth reads fall inside LOAD and the
// result is "LL".
std::string routines_run(const TypistConsole& con) {
  std::string out;
  for (const screen::Screen& s : con.reads())
    if (char m = routine_running(s)) out.push_back(m);
  return out;
}

// One station: an empty help file, so that HELP shows its final prompt and
// takes one key; every other routine leaves on ESC.
struct MenuStation {
  // The help file has to exist before HELP is opened: without one the viewer returns without
  // reading a key, and the strokes meant for it would go to the main loop.
  MenuStation() {
    tmp.write(kHelpFile, "");
    start_up(p);
  }
  testing::TempDir tmp;
  TypistConsole con;
  Program p{con, tmp.dir()};
};

TEST(MainMenu, Navigation) {
  struct Case {
    const char* name;
    std::vector<Stroke> strokes;
    std::string opened;    // the routines run, in order
    char highlighted;      // at the end
    int current_menu_key;  // at the end
  };
  // A typed letter leaves current_menu_key in its own case, an arrow leaves a capital, and an
  // extended key that is no arrow leaves 0. Typed M, K and P have the PC scan codes of Right, Left
  // and Down (77, 75, 80), so these cases show that only extended keys step along the bar. The
  // highlight can stay on FILE while the current key is already another one.
  const std::vector<Case> cases = {
      {"Enter as the first key opens HELP", {kEnter, kEsc}, "H", 'H', 'h'},
      {"a key typed ahead of the open is dropped", {kEnter, typed_ahead('x'), kEsc}, "H", 'H', 'h'},
      {"Right as the first key: FILE", {kRight}, "", 'F', 'F'},
      {"Up as the first key: FILE", {kUp}, "", 'F', 'F'},
      {"Left as the first key: EVALUATION TEST", {kLeft}, "", 'E', 'E'},
      {"Down as the first key: EVALUATION TEST", {kDown}, "", 'E', 'E'},
      {"Right on HELP wraps to FILE", {key('h'), kRight}, "", 'F', 'F'},
      {"Up on HELP wraps to FILE", {key('h'), kUp}, "", 'F', 'F'},
      {"Left on FILE wraps to HELP", {key('f'), kLeft}, "", 'H', 'H'},
      {"Down on FILE wraps to HELP", {key('f'), kDown}, "", 'H', 'H'},
      {"Right walks the bar", {kRight, kRight, kRight, kRight}, "", 'H', 'H'},
      {"Left walks the bar", {kLeft, kLeft, kLeft}, "", 'F', 'F'},
      {"Right from LOAD", {key('l'), kRight}, "", 'E', 'E'},
      {"Left from EVALUATION TEST", {key('e'), kLeft}, "", 'L', 'L'},
      {"lower-case letters", {key('l')}, "", 'L', 'l'},
      {"upper-case letters", {key('E')}, "", 'E', 'E'},
      {"the same letter again highlights without opening", {key('l'), key('l')}, "", 'L', 'l'},
      {"x then Enter opens nothing; a following l opens LOAD at once",
       {key('x'), kEnter, key('l'), kEsc},
       "L",
       'L',
       'l'},
      {"the open request survives other keys",
       {key('x'), kEnter, key('y'), key('f'), kEsc},
       "F",
       'F',
       'f'},
      {"after a routine its menu is highlighted and Enter opens it again",
       {key('l'), kEnter, kEsc, kEnter, kEsc},
       "LL",
       'L',
       'l'},
      {"Enter after an arrow opens that menu", {kRight, kEnter, kEsc}, "F", 'F', 'F'},
      {"e and Enter", {key('e'), kEnter, kEsc}, "E", 'E', 'e'},
      {"a typed capital H reaches HELP", {key('f'), key('H')}, "", 'H', 'H'},
      {"a typed M is no arrow", {key('f'), key('M')}, "", 'F', 'M'},
      {"a typed K is no arrow", {key('f'), key('K')}, "", 'F', 'K'},
      {"a typed P is no arrow", {key('f'), key('P')}, "", 'F', 'P'},
      {"a letter and Enter typed ahead open that menu",
       {key('l'), typed_ahead(kKeyEnter), kEsc},
       "L",
       'L',
       'l'},
      {"an arrow typed ahead of a letter still steps",
       {key('h'), {screen::kScanRight, true, true}},
       "",
       'F',
       'F'},
      {"an arrow after a key that is no menu steps from HELP", {key('x'), kRight}, "", 'F', 'F'},
      {"Left after a key that is no menu", {key('x'), kLeft}, "", 'E', 'E'},
      {"an extended key that is no arrow selects no menu", {key('f'), kF10}, "", 'F', 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    MenuStation st;
    // The strokes are all queued first. One step may take several of them, as an opened routine
    // reads its own keys, so the loop runs until none is left.
    type(st.con, c.strokes);
    while (st.con.keys_left() > 0) ASSERT_TRUE(main_loop_step(st.p));
    EXPECT_EQ(routines_run(st.con), c.opened);
    EXPECT_EQ(highlighted(st.con), c.highlighted);
    EXPECT_EQ(st.p.current_menu_key, c.current_menu_key);
    // Each case has to end with no request pending, including those where Enter came before a menu
    // was chosen and the next menu letter used the request up.
    EXPECT_EQ(st.p.open_request, 'n');
  }
}

TEST(MainMenu, EnterOnNoMenuLeavesTheOpenRequestStanding) {
  MenuStation st;
  type(st.con, {key('x'), kEnter});
  while (st.con.keys_left() > 0) ASSERT_TRUE(main_loop_step(st.p));
  // Enter after 'x' finds no menu to open, and the 'y' stays until a menu is chosen. The cases
  // above show that a following 'l' then opens LOAD without another Enter.
  EXPECT_EQ(st.p.open_request, 'y');
  EXPECT_EQ(highlighted(st.con), 0);
  EXPECT_EQ(routines_run(st.con), "");
}

TEST(MainMenu, RoutineRunsInItsBoxUnderItsHighlightedTitle) {
  for (char m : {'F', 'L', 'E', 'H'}) {
    SCOPED_TRACE(std::string(1, m));
    MenuStation st;
    type(st.con, {key(m), kEnter, kEsc});
    while (st.con.keys_left() > 0) ASSERT_TRUE(main_loop_step(st.p));
    // Letter, Enter and ESC make three reads, and the third falls inside the routine. The ASSERT
    // guards the index 2 used below.
    ASSERT_EQ(st.con.reads().size(), 3u);
    if (m != 'H') {  // the help viewer paints over everything before its key
      EXPECT_EQ(highlighted(st.con.reads()[2]), m);
    }
    EXPECT_EQ(routine_running(st.con.reads()[2]), m);
    // Holds for HELP as well: after the viewer has painted over the screen, the main screen and
    // its highlight must be back.
    EXPECT_EQ(highlighted(st.con), m);
  }
}

TEST(MainMenu, HelpWithoutAHelpFileReturnsAtOnce) {
  testing::TempDir tmp;
  TypistConsole con;
  Program p(con, tmp.dir());
  start_up(p);
  // The 'l' serves as a probe: if HELP read a key although there is no help file, it would be gone
  // after the first step.
  con.key(kKeyEnter).key('l');
  ASSERT_TRUE(main_loop_step(p));  // HELP opens and closes without a key
  EXPECT_EQ(con.keys_left(), 1u);
  EXPECT_EQ(highlighted(con), 'H');
  ASSERT_TRUE(main_loop_step(p));
  EXPECT_EQ(highlighted(con), 'L');
}

// Each drop-down box as the screen must show it, written out: a wrong label,
// place or colour in any folder's box table shows here.
TEST(MainMenu, DropDownBoxes) {
  struct Golden {
    char hotkey;
    int top, left, bottom, right, bg, fg;
    int text_row, text_col;  // the text position after the last fixed text
    std::vector<std::string> rows;
  };
  // The row strings span the full box, borders included: FILE runs from row 3 to 14 and column 14
  // to 56, so it has 12 strings of 43 characters. A change to a box table has to be made here as
  // well.
  const Golden golden[] = {
      {'F',
       3,
       14,
       14,
       56,
       0,
       15,
       12,
       33,
       {
           "+-----------------------------------------+",
           "|    Evaluators Name:                     |",
           "|                                         |",
           "|    LAN Description:                     |",
           "|                                         |",
           "|                                         |",
           "| Timed File Size 1Mb-32Mb     :          |",
           "| File Name                    : TIMED.DAT|",
           "| Set Alarm                    :          |",
           "| Out 10K increments-Print Load:          |",
           "| Load stations wait to start  :          |",
           "+--------F10 - Save : ESC - Quit----------+",
       }},
      {'L',
       3,
       26,
       8,
       66,
       0,
       15,
       5,
       26,
       {
           "+---------------------------------------+",
           "|      Network Speed Load               |",
           "|      Hard Disk Access Load            |",
           "|      Print Server Load:               |",
           "|      Directory Access :               |",
           "+---------------------------------------+",
       }},
      {'E',
       3,
       32,
       8,
       67,
       4,
       15,
       5,
       23,
       {
           "+----------------------------------+",
           "|   Block Size:                    |",
           "|   Current Test:                  |",
           "|   Time in seconds:               |",
           "|   Mbits per second:              |",
           "+----------------------------------+",
       }},
      {'H',
       3,
       47,
       6,
       75,
       4,
       15,
       3,
       24,
       {
           "+---------------------------+",
           "|   Ostrane KARVOLD         |",
           "|   Tel. (612) 555-0147     |",
           "+---------------------------+",
       }},
  };
  // Stops before the loop if a menu was added or removed, so that no box goes without its expected
  // picture.
  ASSERT_EQ(menu_table().size(), std::size(golden));
  EXPECT_EQ(kHotkeys, "FLEH");  // the menu-bar order the arrows step through
  for (const Golden& g : golden) {
    SCOPED_TRACE(std::string(1, g.hotkey));
    TypistConsole con;
    // The main screen has to be drawn first, or there would be no blue around the box for the last
    // two checks to find.
    screen::draw_main_screen(con);
    screen::draw_box(con, *menu(g.hotkey).box);
    EXPECT_TRUE(testing::rows_are(con, g.top, g.left, g.rows));
    EXPECT_TRUE(testing::colours_are(con, g.top, g.left, g.bottom, g.right, g.bg, g.fg));
    // The routine's start: the box current, its colours in force, the cursor
    // hidden and the text position just after the last fixed text.
    EXPECT_EQ(con.window().top, g.top);
    EXPECT_EQ(con.window().left, g.left);
    EXPECT_EQ(con.window().bottom, g.bottom);
    EXPECT_EQ(con.window().right, g.right);
    EXPECT_EQ(con.background(), g.bg);
    EXPECT_EQ(con.text_colour(), g.fg);
    EXPECT_EQ(con.cursor_shape(), screen::kCursorHidden);
    // Text positions count from the box's own corner. In FILE the key line starts in column 10 of
    // row 12 and is 23 characters long, so the next position is 33; on the screen that is column
    // 46.
    EXPECT_EQ(con.text_row(), g.text_row);
    EXPECT_EQ(con.text_col(), g.text_col);
    // Nothing outside the box is touched: the main screen's blue stays.
    EXPECT_EQ(con.cell(g.bottom + 1, g.left).bg, 1);
    // For FILE these two cells are row 15, column 14 and row 3, column 57: one just below the box
    // and one just to its right.
    EXPECT_EQ(con.cell(g.top, g.right + 1).bg, 1);
  }
}

TEST(MainMenu, FileBoxKeyLineStandsOnItsBottomBorder) {
  TypistConsole con;
  screen::draw_box(con, settings::kFileBox);
  // The key line fills columns 23 to 45, and the cells at 22 and 46 must still be border, so the
  // text replaces part of the line without cutting into the rest.
  EXPECT_EQ(row_text(con, 14, 23, 45), "F10 - Save : ESC - Quit");
  EXPECT_EQ(con.cell(14, 22).ch, screen::kHLine);
  EXPECT_EQ(con.cell(14, 46).ch, screen::kHLine);
}

TEST(MainMenu, StartUpWithoutSettingsFile) {
  testing::TempDir tmp;
  TypistConsole con;
  Program p(con, tmp.dir());
  start_up(p);  // reads no key: the typist would throw
  EXPECT_TRUE(con.reads().empty());
  // Without a file.ini the settings are all zero bytes, and start_up does not create the file
  // either.
  for (unsigned char b : p.station.settings.bytes) ASSERT_EQ(b, 0);
  EXPECT_FALSE(tmp.has("file.ini"));
  // The directory is empty, so this station is the first and gets number 1.
  EXPECT_STREQ(p.station.station_number.data(), "1");
  EXPECT_EQ(p.current_menu_key, 'h');
  EXPECT_EQ(p.open_request, 'n');
  // No message: the screen is the bare main screen.
  TypistConsole fresh;
  // Draws the main screen on a second console and compares the text row by row, so that a change
  // to the main screen itself needs no change here.
  screen::draw_main_screen(fresh);
  for (int r = 1; r <= screen::kRows; ++r)
    EXPECT_EQ(row_text(con, r), row_text(fresh, r)) << "row " << r;
  EXPECT_EQ(highlighted(con), 0);
}

TEST(MainMenu, StartUpLoadsTheSettingsFile) {
  testing::TempDir tmp;
  // The size must equal that of the settings record, as the comparison at the end covers both
  // length and content. The letters run on through the alphabet, so bytes that were shifted by a
  // few places would show.
  std::string image(400, '\0');
  for (std::size_t i = 0; i < image.size(); ++i) image[i] = static_cast<char>('a' + i % 26);
  tmp.write("file.ini", image);
  TypistConsole con;
  Program p(con, tmp.dir());
  start_up(p);
  EXPECT_EQ(std::string(p.station.settings.bytes.begin(), p.station.settings.bytes.end()), image);
}

TEST(MainMenu, ExitSequence) {
  struct Case {
    const char* name;
    std::vector<std::string> present;  // files made before the exit
    std::vector<Stroke> before;        // keys before the ESC
    int cursor_row, cursor_col;        // first cell of the window opened last
  };
  // The cursor ends at the corner of the title window opened last: column 14 for FILE after 'f',
  // column 56 for HELP, and 1, 1 when no menu was highlighted.
  const std::vector<Case> cases = {
      {"no flags", {}, {}, 1, 1},
      {"all three flags", {"flag.srt", "flag.fin", "flag.use"}, {}, 1, 1},
      {"one flag", {"flag.fin"}, {key('f')}, 2, 14},
      {"after HELP", {"flag.use", "flag.srt"}, {kEnter, key('k')}, 2, 56},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    MenuStation st;
    for (const std::string& f : c.present) st.tmp.write(f, "");
    // Stands for a file that the exit has to leave alone.
    st.tmp.write("timed.dat", "report");
    type(st.con, c.before);
    while (st.con.keys_left() > 0) ASSERT_TRUE(main_loop_step(st.p));
    st.con.key(kKeyEsc);
    EXPECT_FALSE(main_loop_step(st.p));
    for (const char* f : {"flag.srt", "flag.fin", "flag.use"}) EXPECT_FALSE(st.tmp.has(f)) << f;
    for (const char* f : {"timed.dat", "number.ini", "ostratst"}) EXPECT_TRUE(st.tmp.has(f)) << f;
    for (int r = 1; r <= screen::kRows; ++r)
      for (int col = 1; col <= screen::kCols; ++col)
        ASSERT_EQ(st.con.cell(r, col), (screen::Cell{' ', 7, 0, false})) << r << "," << col;
    EXPECT_EQ(st.con.background(), 0);
    EXPECT_EQ(st.con.text_colour(), 7);
    // The boxes hide the cursor, so the exit has to bring the underline back for whatever uses the
    // terminal next.
    EXPECT_EQ(st.con.cursor_shape(), screen::kCursorUnderline);
    EXPECT_EQ(st.con.cursor_row(), c.cursor_row);
    EXPECT_EQ(st.con.cursor_col(), c.cursor_col);
  }
}

TEST(MainMenu, EscInsideARoutineDoesNotEndTheProgram) {
  MenuStation st;
  // Each routine takes the ESC queued for it. If one passed it on, main_loop_step would return
  // false and the ASSERT in the loop would stop the test before "LE" was complete.
  type(st.con, {key('l'), kEnter, kEsc, key('e'), kEnter, kEsc});
  while (st.con.keys_left() > 0) ASSERT_TRUE(main_loop_step(st.p));
  EXPECT_EQ(routines_run(st.con), "LE");
}

TEST(MainMenu, RunProgramEndsWithExitCodeZero) {
  testing::TempDir tmp;
  tmp.write("flag.srt", "");
  TypistConsole con;
  // ESC has to be the last key: run_program loops until the main menu gets it, and start_up is not
  // called separately here.
  con.keys("l").key(kKeyEsc);
  Program p(con, tmp.dir());
  EXPECT_EQ(run_program(p), 0);
  EXPECT_EQ(con.keys_left(), 0u);
  EXPECT_FALSE(tmp.has("flag.srt"));
  EXPECT_EQ(con.cursor_shape(), screen::kCursorUnderline);
}

}  // namespace
}  // namespace karvold::app

namespace karvold::app {
namespace {

TEST(MainMenu, StationNumberInTheTitleAtTheMainMenu) {
  testing::TempDir tmp;
  screen::ScriptedConsole con;
  con.key(screen::kKeyEsc);
  Program p(con, tmp.dir());
  EXPECT_EQ(run_program(p), 0);
  // Compares the whole list of titles, so a second title set during the run would fail as well as
  // a wrong number.
  EXPECT_EQ(con.titles, std::vector<std::string>{"karvold: station 1"});
}

}  // namespace
}  // namespace karvold::app
