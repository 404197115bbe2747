// The README's key table against the key handling: every row of the table
// (where, key, action, word for word) has a check here that presses the key
// at the routine that handles it, and every check stands for a row. A row
// added, changed or dropped in one place but not the other fails.
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <fstream>
#include <functional>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "app/help_viewer.hpp"
#include "app/main_menu.hpp"
#include "evaluation/evaluation_menu.hpp"
#include "load/generators.hpp"
#include "load/load_menu.hpp"
#include "load/load_screens.hpp"
#include "screen/scripted/scripted_console.hpp"
#include "settings/coordination.hpp"
#include "settings/field_editor.hpp"
#include "settings/settings_dialog.hpp"
#include "settings/settings_file.hpp"
#include "support/screen_assert.hpp"
#include "support/temp_dir.hpp"
#include "typist_console.hpp"

namespace karvold::app {
namespace {

using screen::kKeyEnter;
using screen::kKeyEsc;

// The rows of the table under "## Keys": "where | key | action".
std::vector<std::string> readme_key_rows() {
  // If the file can't be opened, both getline loops end at once and the result is empty; the test
  // below asserts on that before it goes through the rows.
  std::ifstream in(KARVOLD_README);
  std::string line;
  // The heading has to match to the character: a trailing blank or a carriage return would let
  // this loop run to the end of the file, and no rows would be found.
  while (std::getline(in, line) && line != "## Keys") {
  }
  std::vector<std::string> rows;
  // Stays true until the "|---" line under the column titles has been read, so the title row is
  // passed over and only what follows that line counts as a row.
  bool header = true;
  // The table ends at the first line that is neither empty nor starts with '|', so prose after it
  // is not taken in.
  while (std::getline(in, line) && (line.empty() || line[0] == '|')) {
    // Empty lines between the heading and the table are skipped. Once the separator line has been
    // seen, an empty line closes the table, so a second table further down is not read.
    if (line.empty()) {
      if (!rows.empty() || !header) break;
      continue;
    }
    if (line.rfind("|---", 0) == 0) {
      header = false;
      continue;
    }
    if (header) continue;
    // Takes two characters off either end: "| HELP | any key | next page |" becomes "HELP | any
    // key | next page". The inner bars stay, since the keys of checks() are written with them. A
    // row therefore has to end in " |" with nothing after it.
    rows.push_back(line.substr(2, line.size() - 4));  // without the outer "| " and " |"
  }
  return rows;
}

// A main-menu station as the program starts it (an empty help file: HELP
// shows its last prompt only).
struct MenuStation {
  // start_up reads no key, so a script queued afterwards is met by the main loop from its first
  // key. The highlight is still missing at this point, while the current menu is already HELP.
  MenuStation() {
    tmp.write(kHelpFile, "");
    start_up(p);
  }
  // Presses `keys` one main-loop step each.
  bool step(std::initializer_list<int> keys) {
    // The callers pass one key, which the single main_loop_step below takes. The result is that
    // step's own: false means that the program is to end.
    for (int k : keys) con.key(k);
    return main_loop_step(p);
  }
  // Arrows go in as extended keys. The same number sent through key() would be a typed letter,
  // which the main menu treats differently.
  bool arrow(int scan) {
    con.extended(scan);
    return main_loop_step(p);
  }
  // The order of the members matters: Program is built from the console and the directory, so both
  // have to stand before it and outlive it.
  testing::TempDir tmp;
  testing::TypistConsole con;
  Program p{con, tmp.dir()};
};

// One station with a plain scripted console and the field under edit.
struct FieldStation {
  // Writes just the bytes of `text` into the comment setting, with no terminator or padding. An
  // empty text leaves the setting as Station made it, which suits the check that works on another
  // field.
  explicit FieldStation(const char* text) {
    std::string t = text;
    for (std::size_t i = 0; i < t.size(); ++i)
      st.settings.field(settings::workstation_comment)[i] = static_cast<unsigned char>(t[i]);
  }
  // Runs the editor until a key ends it and returns the code for that key, such as kEditDown or
  // kEditUp. Keys queued after that one stay for the next call.
  std::int16_t edit() { return settings::edit_field(st, 1, 1, 2, settings::workstation_comment); }
  // Compares no more than the first three bytes, the length of the "abc" that most checks start
  // from; what lies behind them in the setting is left out.
  std::string field() const {
    const unsigned char* f = st.settings.field(settings::workstation_comment);
    return std::string(f, f + 3);
  }
  testing::TempDir tmp;
  screen::ScriptedConsole con;
  settings::Station st{con, tmp.dir()};
};

// A load station whose key test sees keys from its n-th call only.
struct LoadStation {
  // The keys may be queued before the load starts, yet its key test doesn't see them while
  // `typing` is false. The wait flag is 'N' so that a load runs without waiting for the start; the
  // `Waiting` check sets it to 'Y' again.
  LoadStation() {
    con.typing = false;
    con.max_polls = 1'000'000;
    st.settings.field(settings::load_wait_flag)[0] = 'N';
  }
  // The hook compares with ==, so `typing` is switched on at exactly the n-th poll and then stays
  // on. The lambda holds `this`, so the station must stay where it is while the load runs. A
  // second call replaces the first hook.
  void type_from_poll(int n) {
    con.on_poll = [this, n] {
      if (con.polls == n) con.typing = true;
    };
  }
  testing::TempDir tmp;
  screen::ScriptedConsole con;
  settings::Station st{con, tmp.dir()};
  measure::IntervalTimer timer;
};

// The row follows the load menu's own constants, but column 40 is fixed here and has to be changed
// by hand if the status text moves sideways.
bool done_shown(const screen::Screen& s) {
  return testing::row_is(s, load::kStatusRow + load::kBoxTop - 2, 40, "--Done--");
}

// The load menu's highlighted bar: the item whose bar is black on grey.
int highlighted_load(const screen::Screen& s) {
  // One cell per item is enough: column 30 is sampled on each bar row, and the first one in black
  // on grey wins. The index counts from 0, so the directory access load is 3.
  for (std::size_t i = 0; i < load::kLoadItems.size(); ++i) {
    const screen::Cell& c = s.cell(load::kLoadItems[i].bar_row, 30);
    if (c.bg == 7 && c.fg == 0) return static_cast<int>(i);
  }
  // No valid index, so a comparison with an expected item fails when no bar is drawn.
  return -1;
}

// The load runs recorded in the station's "loadN.jsonl".
int load_runs(const MenuStation& m) {
  // The station number is part of the name, so the runs of another station in the same directory
  // would not be counted.
  const std::string file = "load" + std::string(m.p.station.station_number.data()) + ".jsonl";
  // A missing file counts as no runs, so a load that failed to start shows up as a wrong count and
  // not as a read error.
  if (!m.tmp.has(file)) return 0;
  const std::string text = m.tmp.read(file);
  int runs = 0;
  // Counts the exact text, quotes included and without a blank after the colon. If the record
  // writer changed its spacing, the count would drop to 0 although the loads ran.
  for (std::size_t p = text.find("\"kind\":\"load\""); p != std::string::npos;
       p = text.find("\"kind\":\"load\"", p + 1))
    ++runs;
  return runs;
}

using Check = std::function<void()>;

// The keys are the README rows as readme_key_rows() returns them; neighbouring string literals
// join into one key, so a blank at a break belongs to the row. The table is built on the first
// call and shared afterwards. Of two entries with the same key, std::map keeps one, so a repeated
// row text would silently lose a check.
const std::map<std::string, Check>& checks() {
  static const std::map<std::string, Check> table = {
      {"main menu | F, L, E, H (either case) | highlight FILE, LOAD, EVALUATION TEST, HELP",
       [] {
         // A new station for each letter, so that no highlight from the letter before can make the
         // check pass.
         for (int k : {'f', 'F', 'l', 'L', 'e', 'E', 'h', 'H'}) {
           MenuStation m;
           m.step({k});
           // The current key keeps the case that was typed ('l' stays 'l'), so both sides are
           // brought to upper case.
           EXPECT_EQ(std::toupper(m.p.current_menu_key), std::toupper(k)) << static_cast<char>(k);
           EXPECT_EQ(m.con.keys_left(), 0u);  // nothing opened to read more keys
         }
       }},
      {"main menu | Right, Up | highlight the next menu to the right (HELP wraps to FILE)",
       [] {
         // Start-up leaves HELP as the current menu, so the first press already shows the wrap to
         // FILE and the second an ordinary step to LOAD.
         for (int scan : {screen::kScanRight, screen::kScanUp}) {
           MenuStation m;
           m.arrow(scan);
           EXPECT_EQ(m.p.current_menu_key, 'F');
           m.arrow(scan);
           EXPECT_EQ(m.p.current_menu_key, 'L');
         }
       }},
      {"main menu | Left, Down | highlight the next menu to the left (FILE wraps to HELP)",
       [] {
         for (int scan : {screen::kScanLeft, screen::kScanDown}) {
           MenuStation m;
           // FILE has to be current first: from there one step left wraps to HELP and the next
           // goes on to EVALUATION TEST.
           m.step({'f'});
           m.arrow(scan);
           EXPECT_EQ(m.p.current_menu_key, 'H');
           m.arrow(scan);
           EXPECT_EQ(m.p.current_menu_key, 'E');
         }
       }},
      {"main menu | Enter | open the highlighted menu",
       [] {
         MenuStation m;
         m.con.key(kKeyEnter).key('k');  // HELP's last prompt takes 'k'
         EXPECT_TRUE(main_loop_step(m.p));
         EXPECT_EQ(m.con.keys_left(), 0u);
         // Stops the check here if no key was read, because back() on an empty vector is
         // undefined.
         ASSERT_FALSE(m.con.reads().empty());
         EXPECT_TRUE(testing::row_is(m.con.reads().back(), 25, 10, "Strike a key when ready"));
       }},
      {"main menu | ESC | remove `flag.srt`, `flag.fin`, `flag.use` and quit",
       [] {
         MenuStation m;
         for (const char* f : {settings::kStartFlag, settings::kFinishFlag, settings::kInUseFlag})
           m.tmp.write(f, "");
         EXPECT_FALSE(m.step({kKeyEsc}));
         // Compares the whole directory listing, so this shows both that the three flags are gone
         // and that the exit removed nothing else.
         EXPECT_EQ(m.tmp.names(), (std::vector<std::string>{settings::kNumberFile, kHelpFile}));
       }},
      {"FILE dialog | any character | overwrite the character under the cursor (there is no "
       "insert mode)",
       [] {
         FieldStation f("abc");
         f.con.keys("X\r");
         f.edit();
         EXPECT_EQ(f.field(), "Xbc");
       }},
      {"FILE dialog | Left, Right | move the cursor within the field",
       [] {
         FieldStation f("abc");
         // The cursor goes from 'a' to 'b' to 'c' and back to 'b', where the X lands: "abc"
         // becomes "aXc".
         f.con.extended(screen::kScanRight).extended(screen::kScanRight);
         f.con.extended(screen::kScanLeft).keys("X\r");
         f.edit();
         EXPECT_EQ(f.field(), "aXc");
       }},
      {"FILE dialog | Backspace | blank the character under the cursor, then move left",
       [] {
         FieldStation f("abc");
         // Right puts the cursor on 'b'; Backspace blanks that character and steps to 'a', which
         // the Z then overwrites. The blank in the middle of "Z c" shows that Backspace does not
         // close the gap.
         f.con.extended(screen::kScanRight).key(screen::kKeyBackspace).keys("Z\r");
         f.edit();
         EXPECT_EQ(f.field(), "Z c");
       }},
      {"FILE dialog | Delete | close up the rest of the field over the cursor; a blank enters "
       "at its end",
       [] {
         FieldStation f("abc");
         f.con.extended(screen::kScanDelete).key(kKeyEnter);
         f.edit();
         EXPECT_EQ(f.field(), "bc ");
       }},
      {"FILE dialog | Down, Enter | next setting (from the last, \"Load stations wait to "
       "start\", to the first)",
       [] {
         FieldStation f("abc");
         // Two keys for two edits: the first call ends on Down and leaves Enter queued for the
         // second. Both must report kEditDown, as they mean the same to the dialog.
         f.con.extended(screen::kScanDown).key(kKeyEnter);
         EXPECT_EQ(f.edit(), settings::kEditDown);
         EXPECT_EQ(f.edit(), settings::kEditDown);
       }},
      {"FILE dialog | Up | previous setting (from the first to the last)",
       [] {
         FieldStation f("abc");
         f.con.extended(screen::kScanUp);
         EXPECT_EQ(f.edit(), settings::kEditUp);
       }},
      {"FILE dialog | Ctrl-Z | nothing: byte 26 ends the data of `file.ini`, so it is never "
       "stored in a setting",
       [] {
         FieldStation f("abc");
         // The editor must pass over the 26 and still take the Enter after it; if it stored the
         // byte, the first character would no longer be 'a'.
         f.con.key(26).key(kKeyEnter);
         f.edit();
         EXPECT_EQ(f.field(), "abc");
       }},
      {"FILE dialog | F10, ESC | save the settings to `file.ini` for every station and close (a "
       "save that fails says why and waits for a key)",
       [] {
         for (bool f10 : {true, false}) {
           FieldStation f("");
           f.con.key('y');  // the dialog opens on "Load stations wait to start"
           f10 ? f.con.extended(screen::kScanF10) : f.con.key(kKeyEsc);
           settings::settings_dialog(f.st);
           EXPECT_EQ(f.con.keys_left(), 0u);
           // The record as edited, in the shared directory for every station.
           settings::Station other(f.con, f.tmp.dir());
           // Reads the record through a second station on the same directory, so the 'Y' can come
           // only from the saved file and not from the memory of the station that was edited.
           settings::load_settings(other, false);
           EXPECT_EQ(other.settings.flag(settings::load_wait_flag), 'Y');
         }
       }},
      {"LOAD menu | Up, Down (also a typed `H`, `P`) | move the bar to the previous / next load "
       "(wrapping)",
       [] {
         struct Move {
           std::vector<int> keys;  // extended (scan codes) unless typed letters
           bool typed;
           int at;
         };
         // The bar starts on item 0 of four. Down gives 1, Up wraps to 3, typed P twice gives 2
         // and typed H wraps to 3. The letters work because 'H' and 'P' have the codes 72 and 80,
         // the PC scan codes of Up and Down.
         for (const Move& mv :
              {Move{{screen::kScanDown}, false, 1}, Move{{screen::kScanUp}, false, 3},
               Move{{'P', 'P'}, true, 2}, Move{{'H'}, true, 3}}) {
           MenuStation m;
           for (int k : mv.keys) mv.typed ? m.con.key(k) : m.con.extended(k);
           m.con.key(kKeyEsc);
           load::load_menu(m.p.station, m.p.timer);
           // The last screen recorded is the one at the read of ESC, so it shows the bar after the
           // moves and before the menu closes.
           EXPECT_EQ(highlighted_load(m.con.reads().back()), mv.at);
         }
       }},
      {"LOAD menu | Enter | start the highlighted load",
       [] {
         MenuStation m;
         m.p.station.settings.field(settings::load_wait_flag)[0] = 'N';
         // No key in this script ends the run itself: the finish flag is in place beforehand, and
         // the 'k' is left to answer --Done--. ESC then closes the menu.
         m.tmp.write(settings::kFinishFlag, "");
         m.con.extended(screen::kScanUp).key(kKeyEnter).key('k').key(kKeyEsc);
         load::load_menu(m.p.station, m.p.timer);
         EXPECT_EQ(m.con.keys_left(), 0u);
         EXPECT_EQ(load_runs(m), 1) << "the directory access load ran";
         EXPECT_TRUE(done_shown(m.con.reads().back()));
       }},
      {"LOAD menu | any other key | highlight the same load again (a digit does not pick a "
       "load)",
       [] {
         MenuStation m;
         // Down moves to item 1. If '3' picked a load or 'x' moved the bar, the index at the ESC
         // would no longer be 1.
         m.con.extended(screen::kScanDown).key('3').key('x').key(kKeyEsc);
         load::load_menu(m.p.station, m.p.timer);
         EXPECT_EQ(highlighted_load(m.con.reads().back()), 1);
       }},
      {"LOAD menu | ESC | back to the main menu",
       [] {
         MenuStation m;
         m.con.key(kKeyEsc);
         load::load_menu(m.p.station, m.p.timer);
         EXPECT_EQ(m.con.keys_left(), 0u);
       }},
      {"reads-per-write prompt | 0-9, Enter | up to three digits (the third ends the entry); "
       "nothing or 0 means 2",
       [] {
         struct Entry {
           const char* typed;
           std::int16_t value;
           std::size_t left;
         };
         // "1234" gives 123 with the '4' still unread, since the third digit ends the entry
         // without Enter. In "x12" the letter is passed over, and both an empty entry and "00"
         // become 2.
         for (const Entry& e : {Entry{"7\r", 7, 0}, Entry{"x12\r", 12, 0}, Entry{"1234", 123, 1},
                                Entry{"\r", 2, 0}, Entry{"00\r", 2, 0}}) {
           screen::ScriptedConsole con;
           con.keys(e.typed);
           EXPECT_EQ(load::read_reads_per_write(con), e.value) << e.typed;
           EXPECT_EQ(con.keys_left(), e.left) << e.typed;
         }
       }},
      {"load `Waiting` | ESC | give up the run and leave the LOAD menu",
       [] {
         LoadStation l;
         l.st.settings.field(settings::load_wait_flag)[0] = 'Y';
         l.con.key(kKeyEsc);
         // The first two polls see no key, so the load is really waiting when the ESC turns up at
         // the third. `leave` then tells the menu to close as well.
         l.type_from_poll(3);
         EXPECT_EQ(load::directory_access_load(l.st, l.timer), load::LoadOutcome::leave);
         EXPECT_EQ(l.con.keys_left(), 0u);
       }},
      {"load `Running` | ESC | end the run early; its result is shown",
       [] {
         LoadStation l;
         // ESC ends the run and 'k' answers --Done--. One operation is finished by then, hence the
         // total of 1 below, and `stay` keeps the LOAD menu open, unlike an ESC during the wait.
         l.con.key(kKeyEsc).key('k');
         l.type_from_poll(3);  // the wait's test is the 1st: ESC before operation 2
         EXPECT_EQ(load::directory_access_load(l.st, l.timer), load::LoadOutcome::stay);
         EXPECT_TRUE(testing::row_is(l.con, 10, 61, "File Lookup"));
         EXPECT_TRUE(testing::row_is(l.con, 12, 58, "Total =   1 "));
       }},
      {"load `--Done--` | any key | back to the LOAD menu; Enter then highlights the load, a "
       "second Enter starts it again",
       [] {
         MenuStation m;
         m.p.station.settings.field(settings::load_wait_flag)[0] = 'N';
         m.tmp.write(settings::kFinishFlag, "");
         m.con.extended(screen::kScanUp).key(kKeyEnter).key('k');  // one run, its --Done--
         // The first Enter merely highlights the load again and the second starts it; 'k' answers
         // its --Done-- and ESC leaves. Were the first Enter to start a run, the keys would no
         // longer fit the two runs expected.
         m.con.key(kKeyEnter).key(kKeyEnter).key('k').key(kKeyEsc);
         load::load_menu(m.p.station, m.p.timer);
         EXPECT_EQ(m.con.keys_left(), 0u);
         EXPECT_EQ(load_runs(m), 2);
       }},
      {"EVALUATION TEST comment | any character, Left, Right, Backspace, Delete | edit the "
       "comment line as in the FILE dialog",
       [] {
         FieldStation f("abc");
         // From "abc": X gives "Xbc" and Left returns to the X. Backspace blanks it, and the
         // cursor stays at the start of the line. Right then goes to 'b', which Delete removes,
         // leaving a blank and 'c' in front.
         f.con.keys("X").extended(screen::kScanLeft).key(screen::kKeyBackspace);
         f.con.extended(screen::kScanRight).extended(screen::kScanDelete);
         f.con.extended(screen::kScanF10);
         EXPECT_TRUE(evaluation::enter_comment(f.st, settings::edit_field));
         EXPECT_EQ(f.field().substr(0, 2), " c");
       }},
      {"EVALUATION TEST comment | Enter, Up, Down | back to the start of the comment line",
       [] {
         // Extended keys are listed with a minus sign so that one int can carry both kinds; the
         // sign picks key() or extended() below.
         for (int k : {static_cast<int>(kKeyEnter), -screen::kScanUp, -screen::kScanDown}) {
           FieldStation f("abc");
           f.con.keys("XY");
           k > 0 ? f.con.key(k) : f.con.extended(-k);
           // "XY" leaves the cursor on 'c'. With the return to the start, Z replaces the X and the
           // field reads "ZYc"; without it the result would be "XYZ".
           f.con.keys("Z").extended(screen::kScanF10);
           EXPECT_TRUE(evaluation::enter_comment(f.st, settings::edit_field));
           EXPECT_EQ(f.field(), "ZYc");
         }
       }},
      {"EVALUATION TEST comment | F10 | start the test (no key is read until the end)",
       [] {
         FieldStation f("abc");
         f.con.extended(screen::kScanF10);
         EXPECT_TRUE(evaluation::enter_comment(f.st, settings::edit_field));
       }},
      {"EVALUATION TEST comment | ESC | leave without a test",
       [] {
         FieldStation f("abc");
         f.con.key(kKeyEsc);
         EXPECT_FALSE(evaluation::enter_comment(f.st, settings::edit_field));
       }},
      {"end of a test | any key | remove `flag.fin` and go back to the main menu",
       [] {
         MenuStation m;
         // A size of 1, the least the FILE dialog names, keeps the timed file small. The zero
         // after the digit ends the number.
         m.p.station.settings.field(settings::timed_file_size)[0] = '1';
         m.p.station.settings.field(settings::timed_file_size)[1] = 0;
         bool fin_at_last_key = false;
         // The hook runs before each key and overwrites the variable, so what remains is the state
         // at the last one, the 'k' at the end of the test. This shows that flag.fin is still
         // there while the station waits and goes only afterwards.
         m.con.before_key = [&] { fin_at_last_key = m.tmp.has(settings::kFinishFlag); };
         m.con.extended(screen::kScanF10).key('k');
         evaluation::evaluation_test(m.p.station, m.p.evaluation);
         EXPECT_EQ(m.con.keys_left(), 0u);
         EXPECT_TRUE(fin_at_last_key);
         EXPECT_FALSE(m.tmp.has(settings::kFinishFlag));
       }},
      {"HELP | any key | next page; after the last page back to the main menu",
       [] {
         MenuStation m;
         m.con.key('k');
         view_help(m.p.station);
         EXPECT_EQ(m.con.keys_left(), 0u);
       }},
      {"anywhere a key is awaited | Ctrl-C | quit at once (exit status 130)",
       [] {
         screen::ScriptedConsole con;
         // The console answers the break key with an exception and not with a key code, so the
         // check looks for BreakPressed.
         con.key(screen::kKeyBreak);
         EXPECT_THROW(con.read_key(), screen::BreakPressed) << "the backend's break";
       }},
  };
  return table;
}

TEST(KeyTable, EveryReadmeRowHoldsAtTheKeyHandling) {
  const std::vector<std::string> rows = readme_key_rows();
  ASSERT_FALSE(rows.empty()) << "no key table under \"## Keys\" in README.md";
  std::map<std::string, int> seen;
  // Looks up each row as it stands in README.md, so a changed word fails twice: here as a row
  // without a check, and below as a check without its row.
  for (const std::string& row : rows) {
    SCOPED_TRACE(row);
    const auto it = checks().find(row);
    if (it == checks().end()) {
      ADD_FAILURE() << "a README key row with no check here (a new or reworded row)";
      // Goes on with the next row, so that one run reports all the rows that differ.
      continue;
    }
    ++seen[row];
    // A failed ASSERT inside a check returns from that lambda alone; the rows after it are still
    // tested.
    it->second();
  }
  // operator[] gives 0 for a row that was not found, so a dropped row fails here, and a row that
  // stands twice in the table gives 2 and fails too.
  for (const auto& [row, check] : checks())
    EXPECT_EQ(seen[row], 1) << "a check whose row README.md does not hold once: " << row;
}

}  // namespace
}  // namespace karvold::app
