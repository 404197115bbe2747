// End-to-end: the built karvold (and a probe program on the same terminal
// backend) in a real 80 x 25 pseudo-terminal under tmux. Proves rendering,
// key decoding, resizing and the restoring of the terminal on every way out.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <csignal>
#include <fstream>
#include <memory>
#include <sstream>
#include <thread>

#include "e2e/tmux_session.hpp"
#include "screen/cp437.hpp"
#include "support/temp_dir.hpp"

namespace karvold::e2e {
namespace {

constexpr const char* kTitle = "Ostrane Karvold Benchmark Series 3.03 ";

std::string utf8(char32_t c) {
  std::string s;
  if (c < 0x80) {
    s += static_cast<char>(c);
  } else if (c < 0x800) {
    s += static_cast<char>(0xC0 | (c >> 6));
    s += static_cast<char>(0x80 | (c & 0x3F));
  } else {
    s += static_cast<char>(0xE0 | (c >> 12));
    s += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    s += static_cast<char>(0x80 | (c & 0x3F));
  }
  return s;
}

SessionOptions on_term(const std::string& term) {
  SessionOptions o;
  o.term = term;
  return o;
}
SessionOptions sized(int cols, int rows) {
  SessionOptions o;
  o.cols = cols;
  o.rows = rows;
  return o;
}

// Terminal types to render on: tmux's own default (8 colours, bright as bold)
// and one with 256 colours.
const std::vector<std::string> kTerms = {"screen", "tmux-256color"};

struct Menu {
  const char* name;
  int title_left, title_right;
  int top, left, bottom, right;
};
constexpr Menu kMenus[] = {
    {"FILE", 14, 20, 3, 14, 14, 56},
    {"LOAD", 26, 34, 3, 26, 8, 66},
    {"EVALUATION TEST", 35, 51, 3, 32, 8, 67},
    {"HELP", 56, 63, 3, 47, 6, 75},
};

// The menu whose title window is highlighted (black on light grey), or "".
std::string highlighted(const PaneCapture& cap) {
  for (const Menu& m : kMenus) {
    bool all = true;
    for (int col = m.title_left; col <= m.title_right; ++col)
      all = all && dos_bg(cap.at(2, col)) == 7 && dos_fg(cap.at(2, col)) == 0;
    if (all) return m.name;
  }
  return "";
}

// The menu whose drop-down frame is on screen, or "".
std::string open_box(const PaneCapture& cap) {
  for (const Menu& m : kMenus) {
    if (cap.at(m.top, m.left).ch == "┌" && cap.at(m.bottom, m.right).ch == "┘" &&
        cap.at(m.top, m.right).ch == "┐" && cap.at(m.bottom, m.left).ch == "└")
      return m.name;
  }
  return "";
}

class E2e : public ::testing::Test {
 protected:
  std::unique_ptr<TmuxSession> start_karvold(SessionOptions options = {}) {
    auto s = std::make_unique<TmuxSession>(std::vector<std::string>{KARVOLD_BINARY}, tmp.path(),
                                           options);
    return s;
  }
  std::unique_ptr<TmuxSession> start_probe(SessionOptions options = {}, bool poll = false) {
    std::vector<std::string> argv{KARVOLD_PROBE};
    if (poll) argv.emplace_back("poll");
    auto s = std::make_unique<TmuxSession>(argv, tmp.path(), options);
    EXPECT_TRUE(s->wait_for("probe ready")) << s->text();
    return s;
  }
  // The terminal after the program's end: normal screen, cursor shown,
  // canonical mode and echo on.
  static void expect_restored(const TmuxSession& s) {
    ASSERT_TRUE(s.wait_for("[exited")) << s.text();
    ASSERT_TRUE(s.wait_for("icanon")) << s.text();
    const std::string text = s.text();
    EXPECT_TRUE(tty_mode_on(text, "echo")) << text;
    EXPECT_TRUE(tty_mode_on(text, "icanon")) << text;
    EXPECT_TRUE(tty_mode_on(text, "isig")) << text;
    EXPECT_EQ(s.format("#{alternate_on}"), "0");
    EXPECT_EQ(s.format("#{cursor_flag}"), "1");
  }

  testing::TempDir tmp;
};

void expect_main_screen(const PaneCapture& cap) {
  EXPECT_EQ(cap.text(1, 18, 55), kTitle);
  EXPECT_EQ(cap.text(2, 15, 18), "FILE");
  EXPECT_EQ(cap.text(2, 27, 30), "LOAD");
  EXPECT_EQ(cap.text(2, 35, 49), "EVALUATION TEST");
  EXPECT_EQ(cap.text(2, 57, 60), "HELP");
  EXPECT_EQ(cap.text(1, 1, 11), "┌─────────┐");
  for (int row = 2; row <= 7; ++row) EXPECT_EQ(cap.at(row, 1).ch, "├") << "row " << row;
  EXPECT_EQ(cap.text(8, 1, 11), "│ KARVOLD │");
  EXPECT_EQ(cap.text(9, 1, 11), "└─────────┘");
  struct Colour {
    int row, col, fg, bg;
  };
  // Title red, menu bar cyan, the rest blue; logo bright white on red; column
  // 12 of the logo window keeps the colour beneath.
  for (const Colour& c : {Colour{1, 18, 15, 4}, Colour{1, 80, 15, 4}, Colour{2, 15, 15, 3},
                          Colour{2, 80, 15, 3}, Colour{5, 3, 15, 4}, Colour{8, 3, 15, 4}}) {
    SCOPED_TRACE("cell " + std::to_string(c.row) + "," + std::to_string(c.col));
    EXPECT_EQ(dos_fg(cap.at(c.row, c.col)), c.fg);
    EXPECT_EQ(dos_bg(cap.at(c.row, c.col)), c.bg);
  }
  for (auto [row, col, bg] :
       {std::tuple{1, 12, 4}, {2, 12, 3}, {3, 12, 1}, {9, 12, 1}, {3, 40, 1}, {25, 80, 1}}) {
    SCOPED_TRACE("background " + std::to_string(row) + "," + std::to_string(col));
    EXPECT_EQ(dos_bg(cap.at(row, col)), bg);
  }
}

TEST_F(E2e, MainScreenRendersInARealTerminal) {
  for (const std::string& term : kTerms) {
    SCOPED_TRACE("TERM=" + term);
    auto s = start_karvold(on_term(term));
    ASSERT_TRUE(s->wait_for(kTitle)) << s->text();
    expect_main_screen(s->cells());
    EXPECT_EQ(highlighted(s->cells()), "");
    EXPECT_EQ(s->format("#{cursor_flag}"), "0");  // draw_main_screen hides the cursor
    EXPECT_EQ(s->format("#{alternate_on}"), "1");
  }
}

TEST_F(E2e, LettersArrowsAndEnterHighlightAndOpenMenus) {
  auto s = start_karvold();
  ASSERT_TRUE(s->wait_for(kTitle)) << s->text();
  struct Step {
    const char* key;  // a tmux key name, or literal text when `literal`
    bool literal;
    const char* highlighted;
    const char* open;
  };
  const Step steps[] = {
      {"l", true, "LOAD", ""},
      {"Right", false, "EVALUATION TEST", ""},
      {"Right", false, "HELP", ""},
      {"Right", false, "FILE", ""},  // wraps
      {"Left", false, "HELP", ""},   // wraps back
      {"Down", false, "EVALUATION TEST", ""},
      {"Up", false, "HELP", ""},
      {"F", true, "FILE", ""},
      {"H", true, "HELP", ""},  // a typed capital H is a letter, not Up
      // No help file in the station directory: the viewer returns at once and
      // the main menu repaints with HELP highlighted.
      {"Enter", false, "HELP", ""},
      // ESC is each routine's own key to leave its box; the menu stays highlighted.
      {"e", true, "EVALUATION TEST", ""},
      {"Enter", false, "EVALUATION TEST", "EVALUATION TEST"},
      {"Escape", false, "EVALUATION TEST", ""},
      {"Left", false, "LOAD", ""},
      {"Enter", false, "LOAD", "LOAD"},
      {"Escape", false, "LOAD", ""},
      {"f", true, "FILE", ""},
      {"Enter", false, "FILE", "FILE"},
  };
  for (const Step& st : steps) {
    SCOPED_TRACE(std::string("key ") + st.key);
    if (st.literal)
      s->type(st.key);
    else
      s->key(st.key);
    EXPECT_TRUE(s->wait_until([&](const PaneCapture& cap) {
      return highlighted(cap) == st.highlighted && open_box(cap) == st.open;
    })) << s->text();
  }
  // The FILE box's fixed texts, the last one on its bottom border.
  const PaneCapture cap = s->cells();
  EXPECT_EQ(cap.text(4, 16, 36), "   Evaluators Name:  ");
  EXPECT_EQ(cap.text(14, 23, 45), "F10 - Save : ESC - Quit");
  EXPECT_EQ(dos_bg(cap.at(5, 20)), 0);
  EXPECT_EQ(dos_fg(cap.at(14, 23)), 15);
  s->key("Escape");
  ASSERT_TRUE(s->wait_until([](const PaneCapture& c) { return open_box(c).empty(); }));
  s->key("Escape");
  EXPECT_EQ(s->wait_exit(), 0);
  expect_restored(*s);
}

// The FILE dialog's block cursor must be seen where the user types: the first
// field edited is the wait flag at screen row 13, column 47. Some terminal
// types make "very visible" a blink mode that does not show a hidden cursor.
TEST_F(E2e, TheDialogsBlockCursorIsShownAtTheField) {
  for (const std::string& term : kTerms) {
    SCOPED_TRACE("TERM=" + term);
    auto s = start_karvold(on_term(term));
    ASSERT_TRUE(s->wait_for(kTitle)) << s->text();
    s->type("f");
    s->key("Enter");
    ASSERT_TRUE(s->wait_until([](const PaneCapture& c) { return open_box(c) == "FILE"; }));
    const auto cursor = [&] { return s->format("#{cursor_flag} #{cursor_y},#{cursor_x}"); };
    EXPECT_TRUE(s->wait_until([&](const PaneCapture&) { return cursor() == "1 12,46"; }))
        << cursor();
    s->key("Down");  // the evaluator's name, screen row 5, column 20
    EXPECT_TRUE(s->wait_until([&](const PaneCapture&) { return cursor() == "1 4,19"; }))
        << cursor();
    s->key("Escape");  // saves; the main screen hides the cursor again
    ASSERT_TRUE(s->wait_until([](const PaneCapture& c) { return open_box(c).empty(); }));
    EXPECT_TRUE(
        s->wait_until([&](const PaneCapture&) { return s->format("#{cursor_flag}") == "0"; }));
    s->type("f");
    s->key("Enter");  // and shows it once more in the dialog
    EXPECT_TRUE(s->wait_until([&](const PaneCapture&) { return cursor() == "1 12,46"; }))
        << cursor();
    s->key("Escape");
    ASSERT_TRUE(s->wait_until([](const PaneCapture& c) { return open_box(c).empty(); }));
    s->key("Escape");
    EXPECT_EQ(s->wait_exit(), 0);
    expect_restored(*s);
  }
}

TEST_F(E2e, EscAtTheMainMenuExitsWithZeroAndRestoresTheTerminal) {
  auto s = start_karvold();
  ASSERT_TRUE(s->wait_for(kTitle)) << s->text();
  tmp.write("flag.srt", "");
  s->key("Escape");
  EXPECT_EQ(s->wait_exit(), 0);
  expect_restored(*s);
  EXPECT_FALSE(tmp.has("flag.srt"));
}

TEST_F(E2e, SignalsAndTheBreakKeyRestoreTheTerminal) {
  struct Case {
    const char* name;
    int signal;  // sent to the program; 0: the key below instead
    const char* key;
    int status;
  };
  for (const Case& c :
       {Case{"SIGTERM", SIGTERM, "", 128 + SIGTERM}, Case{"SIGHUP", SIGHUP, "", 128 + SIGHUP},
        Case{"SIGINT", SIGINT, "", 128 + SIGINT}, Case{"Ctrl-C key", 0, "C-c", 130}}) {
    SCOPED_TRACE(c.name);
    auto s = start_karvold();
    ASSERT_TRUE(s->wait_for(kTitle)) << s->text();
    s->type("l");  // a highlighted menu: the signal comes at the main menu, mid-session
    ASSERT_TRUE(s->wait_until([](const PaneCapture& cap) { return highlighted(cap) == "LOAD"; }));
    if (c.signal != 0)
      s->signal(c.signal);
    else
      s->key(c.key);
    EXPECT_EQ(s->wait_exit(), c.status);
    expect_restored(*s);
  }
}

// Every abnormal way out removes the temporary files still held, and no marker file.
TEST_F(E2e, SignalsAndTheBreakKeyRemoveHeldTemporaryFiles) {
  struct Case {
    const char* name;
    int signal;  // 0: the break key instead
    int status;
  };
  for (const Case& c :
       {Case{"SIGTERM", SIGTERM, 128 + SIGTERM}, Case{"SIGHUP", SIGHUP, 128 + SIGHUP},
        Case{"SIGINT", SIGINT, 128 + SIGINT}, Case{"Ctrl-C key", 0, 130}}) {
    SCOPED_TRACE(c.name);
    tmp.write("flag.srt", "");
    auto s = start_probe();
    ASSERT_TRUE(tmp.has("probe.tmp"));
    if (c.signal != 0)
      s->signal(c.signal);
    else
      s->key("C-c");
    EXPECT_EQ(s->wait_exit(), c.status);
    expect_restored(*s);
    EXPECT_FALSE(tmp.has("probe.tmp"));
    EXPECT_TRUE(tmp.has("flag.srt"));
  }
}

TEST_F(E2e, SmallTerminalSaysSoUntilResized) {
  auto s = start_karvold(sized(60, 20));
  ASSERT_TRUE(s->wait_for("karvold needs a terminal of at least 80 x 25;")) << s->text();
  EXPECT_TRUE(s->wait_for("this one is 60 x 20.")) << s->text();
  EXPECT_EQ(s->text().find("Ostrane"), std::string::npos);

  s->resize(80, 25);
  ASSERT_TRUE(s->wait_for(kTitle)) << s->text();
  expect_main_screen(s->cells());
  s->type("e");
  ASSERT_TRUE(
      s->wait_until([](const PaneCapture& c) { return highlighted(c) == "EVALUATION TEST"; }));

  // Larger: drawn at the top-left, the rest blank. Smaller again: the message.
  // Back to 80 x 25: the same screen as before, nothing garbled.
  const std::string before = s->text();
  s->resize(100, 30);
  ASSERT_TRUE(s->wait_until([](const PaneCapture& c) {
    return c.text(1, 18, 55) == kTitle && c.text(30, 1, 100) == std::string(100, ' ');
  })) << s->text();
  s->resize(79, 25);
  ASSERT_TRUE(s->wait_for("this one is 79 x 25.")) << s->text();
  s->resize(80, 25);
  ASSERT_TRUE(s->wait_for(kTitle)) << s->text();
  EXPECT_TRUE(s->wait_until([&](const PaneCapture&) { return s->text() == before; })) << s->text();
  EXPECT_EQ(highlighted(s->cells()), "EVALUATION TEST");
  s->key("Escape");
  EXPECT_EQ(s->wait_exit(), 0);
}

TEST_F(E2e, StandardInputNotATerminal) {
  ProcessResult r = run_without_terminal({KARVOLD_BINARY}, tmp.path());
  EXPECT_EQ(r.status, 2);
  EXPECT_TRUE(r.out.empty()) << r.out;  // nothing drawn
  ASSERT_FALSE(r.err.empty());
  EXPECT_EQ(r.err.find('\n'), r.err.size() - 1) << r.err;  // exactly one line
  EXPECT_EQ(r.err.rfind("karvold: ", 0), 0u) << r.err;
  EXPECT_TRUE(tmp.names().empty());  // not even a station number was taken
}

// A terminal type curses does not know, or one that cannot place the cursor:
// one line of explanation, exit status 2, the terminal as it was.
TEST_F(E2e, UnusableTerminalTypeIsRefused) {
  for (const char* term : {"no-such-terminal", "dumb"}) {
    SCOPED_TRACE(term);
    SessionOptions o;
    o.env = {{"TERM", term}};
    auto s = start_karvold(o);
    EXPECT_EQ(s->wait_exit(), 2);
    EXPECT_TRUE(s->wait_for("karvold: this terminal type is not known or cannot place the cursor"))
        << s->text();
    EXPECT_EQ(s->text().find("Ostrane"), std::string::npos);
    expect_restored(*s);
  }
}

#if defined(__x86_64__)
// Idle at the main menu the program sleeps in one poll() without a timeout.
TEST_F(E2e, IdleAtTheMainMenuBlocksWithoutTimeout) {
  auto s = start_karvold();
  ASSERT_TRUE(s->wait_for(kTitle)) << s->text();
  const int pid = s->pid();
  ASSERT_GT(pid, 0);
  auto read = [](const std::string& path) {
    std::ifstream f(path);
    std::stringstream ss;
    ss << f.rdbuf();
    return ss.str();
  };
  std::string sc;
  for (int i = 0; i < 100; ++i) {  // up to 2 s for it to settle into the read
    sc = read("/proc/" + std::to_string(pid) + "/syscall");
    if (sc.rfind("7 ", 0) == 0 || sc.rfind("271 ", 0) == 0) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  if (sc.empty()) GTEST_SKIP() << "/proc/PID/syscall is not readable here";
  std::istringstream in(sc);
  std::string nr, a1, a2, a3;
  in >> nr >> a1 >> a2 >> a3;
  if (nr == "7")  // poll(fds, n, -1), the timeout shown as an int or sign-extended
    EXPECT_TRUE(a3 == "0xffffffff" || a3 == "0xffffffffffffffff") << sc;
  else
    EXPECT_EQ(nr + " " + a3, "271 0x0") << sc;  // ppoll(fds, n, NULL, ...)
  s->key("Escape");
  EXPECT_EQ(s->wait_exit(), 0);
}
#endif

TEST_F(E2e, EveryByteShowsAsItsGlyphAndEveryColourPair) {
  for (const std::string& term : kTerms) {
    SCOPED_TRACE("TERM=" + term);
    auto s = start_probe(on_term(term));
    const PaneCapture cap = s->cells();
    for (int code = 0; code < 256; ++code) {
      SCOPED_TRACE("byte " + std::to_string(code));
      EXPECT_EQ(cap.at(code / 32 + 1, code % 32 + 1).ch,
                utf8(screen::cp437_to_unicode(static_cast<unsigned char>(code))));
    }
    // A raw ESC in the output would have been taken as a sequence and shifted
    // the rest of its row; the row's end stands where it belongs.
    EXPECT_EQ(cap.at(1, 28).ch, "←");
    EXPECT_EQ(cap.at(1, 33).ch, " ");
    for (int bg = 0; bg < 8; ++bg) {
      for (int fg = 0; fg < 16; ++fg) {
        SCOPED_TRACE("colour " + std::to_string(fg) + " on " + std::to_string(bg));
        const PaneCell& c = cap.at(10 + bg, 41 + 2 * fg);
        EXPECT_EQ(c.ch, "X");
        EXPECT_EQ(dos_fg(c), fg);
        EXPECT_EQ(dos_bg(c), bg);
        EXPECT_FALSE(c.blink);
      }
    }
    EXPECT_EQ(cap.text(19, 1, 7), "Running");
    EXPECT_TRUE(cap.at(19, 1).blink);
    EXPECT_EQ(dos_fg(cap.at(19, 1)), 15);
    s->type("q");
    EXPECT_EQ(s->wait_exit(), 0);
  }
}

TEST_F(E2e, TheBellReachesTheTerminal) {
  auto s = start_probe();
  EXPECT_EQ(s->format("#{window_bell_flag}"), "0");
  s->type("b");
  ASSERT_TRUE(s->wait_for("probe ready; keys:"));
  const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(5);
  while (s->format("#{window_bell_flag}") != "1" && std::chrono::steady_clock::now() < end)
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  EXPECT_EQ(s->format("#{window_bell_flag}"), "1");
  // The bell is an event, not a cell: the screen shows only the key's code.
  EXPECT_TRUE(s->wait_until([](const PaneCapture& c) { return c.text(21, 1, 4) == "98  "; }));
  s->type("q");
  EXPECT_EQ(s->wait_exit(), 0);
}

// The keys as the program reads them: rows 21-25 of the probe, one window.
std::string probe_keys(const TmuxSession& s) {
  const PaneCapture cap = s.cells();
  std::string all;
  for (int row = 21; row <= 25; ++row) all += cap.text(row);
  while (!all.empty() && all.back() == ' ') all.pop_back();
  return all;
}

TEST_F(E2e, KeysAreDecodedToTheDosForm) {
  struct Key {
    const char* send;
    bool literal;
    const char* codes;  // what the program reads; "" for a dropped key
  };
  const Key keys[] = {
      {"Up", false, "0 72"},      {"Down", false, "0 80"}, {"Left", false, "0 75"},
      {"Right", false, "0 77"},   {"DC", false, "0 83"},   {"F10", false, "0 68"},
      {"F1", false, "0 59"},      {"F5", false, "0 63"},   {"F9", false, "0 67"},
      {"Home", false, "0 71"},    {"End", false, "0 79"},  {"PPage", false, "0 73"},
      {"NPage", false, "0 81"},   {"IC", false, "0 82"},   {"Enter", false, "13"},
      {"BSpace", false, "8"},     {"C-h", false, "8"},     {"Tab", false, "9"},
      {"a", true, "97"},          {"Z", true, "90"},       {"\xC3\xA9", true, "130"},  // é
      {"\xC3\x9F", true, "225"},                                                       // ß
      {"\xC2\xBD", true, "171"},                                                       // ½
      {"\xE2\x82\xAC", true, ""},  // €: not in code page 437
      {"\xE2\x86\x90", true, ""},  // ←: the glyph of ESC is never typed as ESC
  };
  for (bool poll : {false, true}) {
    SCOPED_TRACE(poll ? "key_waiting then read_key" : "read_key");
    auto s = start_probe({}, poll);
    std::string expected;
    for (const Key& k : keys) {
      if (k.literal)
        s->type(k.send);
      else
        s->key(k.send);
      if (*k.codes != 0) expected += std::string(k.codes) + " ";
    }
    s->type("x");
    expected += "120";
    EXPECT_TRUE(s->wait_until([&](const PaneCapture&) { return probe_keys(*s) == expected; }))
        << probe_keys(*s) << "\nexpected\n"
        << expected;
    // A lone ESC is read well within curses' default second.
    s->key("Escape");
    EXPECT_TRUE(
        s->wait_until([&](const PaneCapture&) { return probe_keys(*s) == expected + " 27"; },
                      std::chrono::milliseconds(400)))
        << probe_keys(*s);
    s->type("q");
    EXPECT_EQ(s->wait_exit(), 0);
  }
}

}  // namespace
}  // namespace karvold::e2e
