// Main menu: start-up, navigation and the exit sequence, on the scripted console.
#include <gtest/gtest.h>

#include "app/main_menu.hpp"
#include "screen/scripted/scripted_console.hpp"
#include "support/temp_dir.hpp"

namespace karvold::app {
namespace {

TEST(MainMenu, EnterAsFirstKeyOpensHelp) {
  testing::TempDir tmp;
  screen::ScriptedConsole con;
  Program p(con, tmp.dir());
  start_up(p);
  // Enter opens HELP; the key typed ahead is dropped by the title's waiting
  // test, and the placeholder routine takes the next.
  con.key(13).key('x').key('y');
  ASSERT_TRUE(main_loop_step(p));
  EXPECT_EQ(con.row_text(2, 56, 63), " HELP   ");
  EXPECT_EQ(con.cell(2, 56).bg, 7);
  EXPECT_EQ(con.keys_left(), 0u);
}

}  // namespace
}  // namespace karvold::app
