// e2e/title_e2e_test.cpp - the terminal title in a tmux pane: shown where
// terminfo gives the terminal a status line, the title before restored on
// every way out, nothing where the terminal has none.
#include <gtest/gtest.h>

#include <csignal>

#include "e2e/tmux_session.hpp"
#include "support/temp_dir.hpp"

namespace karvold::e2e {
namespace {

// karvold started from a shell that first gives the pane a title of its own.
std::unique_ptr<TmuxSession> start_titled(const std::string& dir, const std::string& term) {
  SessionOptions o;
  o.term = term;
  return std::make_unique<TmuxSession>(
      std::vector<std::string>{"/bin/sh", "-c", "printf '\\033]2;before\\033\\\\'; exec \"$0\"",
                               KARVOLD_BINARY},
      dir, o);
}

TEST(Title, StationNumberAtTheMainMenuAndTheOldTitleBackOnEveryWayOut) {
  struct Case {
    const char* name;
    void (*leave)(TmuxSession&);
  } cases[] = {
      {"ESC at the main menu", [](TmuxSession& s) { s.key("Escape"); }},
      {"SIGTERM", [](TmuxSession& s) { s.signal(SIGTERM); }},
      {"SIGHUP", [](TmuxSession& s) { s.signal(SIGHUP); }},
      {"the break key", [](TmuxSession& s) { s.key("C-c"); }},
  };
  testing::TempDir tmp;
  int station = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto s = start_titled(tmp.path(), "tmux-256color");
    ASSERT_TRUE(s->wait_for("FILE")) << s->text();
    const std::string want = "karvold: station " + std::to_string(++station);
    for (int i = 0; i < 100 && s->format("#{pane_title}") != want; ++i) usleep(20'000);
    EXPECT_EQ(s->format("#{pane_title}"), want);
    c.leave(*s);
    ASSERT_TRUE(s->wait_exit().has_value());
    EXPECT_EQ(s->format("#{pane_title}"), "before");
  }
}

TEST(Title, TerminalsWithoutAStatusLineGetNone) {
  // Neither entry has hs (tsl/fsl): no title is written, the old one stays.
  for (const char* term : {"vt100", "screen"}) {
    SCOPED_TRACE(term);
    testing::TempDir tmp;
    auto s = start_titled(tmp.path(), term);
    ASSERT_TRUE(s->wait_for("FILE")) << s->text();
    usleep(200'000);
    EXPECT_EQ(s->format("#{pane_title}"), "before");
    s->key("Escape");
    ASSERT_TRUE(s->wait_exit().has_value());
    EXPECT_EQ(s->format("#{pane_title}"), "before");
  }
}

}  // namespace
}  // namespace karvold::e2e
