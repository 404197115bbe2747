// Load menu: the print-size display, the selection bar and the key loop.
#include "load/load_menu.hpp"

#include <gtest/gtest.h>

#include <vector>

#include "load_fixture.hpp"
#include "screen/blocks.hpp"
#include "support/record.hpp"
#include "support/screen_assert.hpp"

namespace karvold::load {
namespace {

using screen::kScanDown;
using screen::kScanUp;

// A key script: ordinary keys as themselves, extended keys as 0 and the scan code.
struct Keys {
  std::vector<int> codes;
  Keys& ch(int c) {
    codes.push_back(c);
    return *this;
  }
  Keys& ext(int scan) {
    codes.push_back(0);
    codes.push_back(scan);
    return *this;
  }
};

class LoadMenu : public LoadStation {
 protected:
  void queue(const Keys& k) { queue_on(con, k); }
  static void queue_on(LoadConsole& c, const Keys& k) {
    for (int code : k.codes) c.key(code);
  }
  // The screen row of the one highlighted bar; 0 when none, -1 when several.
  static int highlighted_row(const screen::Screen& s) {
    int found = 0;
    for (const LoadItem& item : kLoadItems) {
      const screen::Cell& c = s.cell(item.bar_row, 30);
      if (c.bg == 7 && c.fg == 0) found = found == 0 ? item.bar_row : -1;
    }
    return found;
  }
  // Runs the menu until the scripted keys run out (the bar then waits for a key).
  void run_until_keys_end(settings::Station& station) {
    draw_load_box(station.con);
    EXPECT_THROW(load_menu(station, timer), screen::KeysExhausted);
  }
};

TEST_F(LoadMenu, KeysLeaveTheBarOnTheExpectedItem) {
  struct Case {
    const char* name;
    Keys keys;
    int bar_row;
  };
  const std::vector<Case> cases = {
      {"entry highlights the network speed load", Keys{}, 4},
      {"Up from the first item wraps to the last", Keys{}.ext(kScanUp), 7},
      {"Up twice", Keys{}.ext(kScanUp).ext(kScanUp), 6},
      {"Down", Keys{}.ext(kScanDown), 5},
      {"Down from the last item wraps to the first", Keys{}.ext(kScanUp).ext(kScanDown), 4},
      {"four Downs come round", Keys{}.ext(kScanDown).ext(kScanDown).ext(kScanDown).ext(kScanDown),
       4},
      {"a digit does not pick its item", Keys{}.ch('3'), 4},
      {"a digit after Down stays there", Keys{}.ext(kScanDown).ch('4'), 5},
      {"typed H moves like Up", Keys{}.ch('H'), 7},
      {"typed P moves like Down", Keys{}.ch('P'), 5},
      {"lower-case h does not move", Keys{}.ch('h'), 4},
      {"lower-case p does not move", Keys{}.ch('p'), 4},
      {"Left and Right do not move", Keys{}.ext(screen::kScanLeft).ext(screen::kScanRight), 4},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    LoadConsole console;
    settings::Station station(console, tmp.dir());
    queue_on(console, c.keys);
    run_until_keys_end(station);
    ASSERT_EQ(highlighted_row(console), c.bar_row);
    const LoadItem& item = kLoadItems[static_cast<std::size_t>(c.bar_row - 4)];
    EXPECT_EQ(console.row_text(c.bar_row, 30, 29 + static_cast<int>(item.label.size())),
              item.label);
    // The whole bar, columns 27-64, takes the highlight.
    EXPECT_EQ(console.cell(c.bar_row, 27).bg, 7);
    EXPECT_EQ(console.cell(c.bar_row, 64).bg, 7);
    EXPECT_EQ(console.cell(c.bar_row, 65).bg, 0);
    EXPECT_EQ(console.cursor_shape(), screen::kCursorBlock);
    // No load was entered: no prompt window, no status word on the border.
    EXPECT_EQ(console.cell(10, 27).bg, 0);
    EXPECT_EQ(console.row_text(8, 40, 47), std::string(8, static_cast<char>(screen::kHLine)));
    EXPECT_EQ(console.polls, 0);
  }
}

TEST_F(LoadMenu, EscRepaintsTheItemNormalAndReturns) {
  queue(Keys{}.ext(kScanDown).ch(screen::kKeyEsc));
  draw_load_box(con);
  load_menu(st, timer);
  EXPECT_EQ(highlighted_row(con), 0);
  EXPECT_TRUE(testing::row_is(con, 5, 30, "   Hard Disk Access Load"));
  EXPECT_EQ(con.cell(5, 33).fg, 15);
  EXPECT_EQ(con.cell(5, 33).bg, 0);
  EXPECT_EQ(con.keys_left(), 0u);
}

TEST(PrintSizeText, IsTheBlockCountTimes10240Unsigned) {
  struct Case {
    const char* field;
    const char* text;
  };
  const Case cases[] = {
      {"50", "512000 B"},       {"", "0 B"},         {"0", "0 B"},
      {"9999", "102389760 B"},  {"  7x", "71680 B"}, {"-1", "4294957056 B"},
      {"32767", "335534080 B"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.field);
    EXPECT_EQ(print_size_text(testing::record_with({{settings::print_load_blocks, c.field}})),
              c.text);
  }
}

TEST_F(LoadMenu, ReloadsTheSettingsAndShowsThePrintSize) {
  set_field(settings::print_load_blocks, "3");
  tmp.write(settings::kSettingsFile,
            testing::file_image(testing::record_with({{settings::print_load_blocks, "50"}})));

  run_until_keys_end(st);
  // On entry behind the colon, column 51; the item itself is not painted yet.
  EXPECT_TRUE(testing::row_is(con, 6, 30, "   Print Server Load:512000 B"));
}

TEST_F(LoadMenu, PaintingThePrintItemMovesItsSizeOneColumnRight) {
  set_field(settings::print_load_blocks, "50");
  queue(Keys{}.ext(kScanDown).ext(kScanDown));
  run_until_keys_end(st);
  EXPECT_EQ(highlighted_row(con), 6);
  EXPECT_TRUE(testing::row_is(con, 6, 30, "   Print Server Load: 512000 B"));
  EXPECT_EQ(con.cell(6, 52).bg, 7);
}

TEST_F(LoadMenu, EnteringThePrintItemRebuildsTheSizeFromMemory) {
  // The record changes in memory while the menu is open (here during a
  // directory access run); entering the print item shows the new value
  // without reading "file.ini" again.
  set_field(settings::print_load_blocks, "50");
  set_field(settings::load_wait_flag, "N");
  tmp.write("flag.fin", "");
  con.on_poll = [this] { set_field(settings::print_load_blocks, "2"); };
  queue(Keys{}.ext(kScanUp).ch(13).ch('d').ext(kScanUp));
  run_until_keys_end(st);
  EXPECT_EQ(highlighted_row(con), 6);
  EXPECT_TRUE(testing::row_is(con, 6, 52, "20480 B  "));
}

TEST_F(LoadMenu, ASecondRunOfTheSameItemTakesTwoEnters) {
  // The directory access load with the start and finish flags both present:
  // every run is one operation and one "--Done--" key.
  set_field(settings::load_wait_flag, "N");
  tmp.write("flag.fin", "");
  struct Case {
    const char* name;
    Keys keys;  // after the first run's Enter and its "--Done--" key
    int runs;
  };
  const Case cases[] = {
      {"one Enter re-highlights only", Keys{}.ch(13).ch('d'), 1},
      {"two Enters run again", Keys{}.ch(13).ch(13).ch('d'), 2},
      {"Up after the run moves on", Keys{}.ext(kScanUp).ch('d'), 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    LoadConsole console;
    settings::Station station(console, tmp.dir());
    station.settings = st.settings;
    queue_on(console, Keys{}.ext(kScanUp).ch(13).ch('d'));
    queue_on(console, c.keys);
    run_until_keys_end(station);
    // Two key-waiting tests per run: the wait passes at once, the run stops
    // after its first operation.
    EXPECT_EQ(console.polls, 2 * c.runs);
  }
}

TEST_F(LoadMenu, TwoRunsInOneVisitCountOnlyTheirOwnOperations) {
  set_field(settings::load_wait_flag, "N");
  std::string first_result;
  // Run 1: the wait is poll 1, ESC is seen at poll 51. Run 2 starts with
  // "flag.fin" present and stops after its first operation.
  con.on_poll = [this, &first_result] {
    con.typing = con.polls == 51;
    if (con.polls == 52) {
      first_result = con.row_text(12, 58, 70);
      tmp.write("flag.fin", "");
    }
  };
  queue(Keys{}.ext(kScanUp).ch(13).ch(27).ch('d').ch(13).ch(13).ch('d').ch(27));
  draw_load_box(con);
  load_menu(st, timer);
  // The loop's polls 2..50 each came before an operation.
  EXPECT_EQ(first_result, "Total =   49 ");
  EXPECT_TRUE(testing::row_is(con, 12, 58, "Total =   1  "));
  EXPECT_EQ(con.keys_left(), 0u);
}

}  // namespace
}  // namespace karvold::load
