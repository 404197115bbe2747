// e2e/record_e2e_test.cpp - a whole evaluation test in a real terminal (tmux):
// the one JSON line it appends against the block it appended to timed.dat,
// and the progress in the pane's title.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <nlohmann/json.hpp>
#include <sstream>
#include <thread>

#include "e2e/tmux_session.hpp"
#include "support/temp_dir.hpp"
#include "support/timed_dat_text.hpp"

namespace karvold::e2e {
namespace {

using testing::block_figures;

TEST(RecordE2e, InteractiveTestAppendsOneLineMatchingItsBlockAndShowsProgressInTheTitle) {
  testing::TempDir tmp;
  std::string ini(400, '\0');
  ini.replace(0, 4, "Ann\x82");
  ini.replace(80, 1, "2");
  ini.replace(200, 1, "N");
  tmp.write("file.ini", ini);
  const std::string older = "\r\n\r\nan older block\r\n";
  tmp.write("timed.dat", older);

  SessionOptions o;
  o.term = "tmux-256color";
  TmuxSession s({KARVOLD_BINARY}, tmp.path(), o);
  ASSERT_TRUE(s.wait_for("FILE")) << s.text();
  s.key("E");
  s.key("Enter");
  ASSERT_TRUE(s.wait_for("Workstation Comment Line")) << s.text();
  s.type("in tmux");
  s.key("F10");

  // The title while the test runs: the measurement about to start.
  std::vector<std::string> titles;
  const auto deadline = std::chrono::steady_clock::now() + 60s;
  while (std::chrono::steady_clock::now() < deadline) {
    const std::string t = s.format("#{pane_title}");
    if (titles.empty() || titles.back() != t) titles.push_back(t);
    if (t.find("verdict") != std::string::npos) break;
    std::this_thread::sleep_for(5ms);
  }
  ASSERT_TRUE(s.wait_for("--Done--", 10s)) << s.text();
  bool progress = false;
  for (const auto& t : titles)
    progress |= t.rfind("karvold: station 1: ", 0) == 0 && t.find("/12 ") != std::string::npos &&
                t.find(" B, 0:") != std::string::npos;
  EXPECT_TRUE(progress) << ::testing::PrintToString(titles);
  ASSERT_FALSE(titles.empty());
  EXPECT_NE(titles.back().find(" verdicts in timed.jsonl"), std::string::npos) << titles.back();

  const std::string lines = tmp.read("timed.jsonl");
  ASSERT_EQ(std::count(lines.begin(), lines.end(), '\n'), 1) << lines;
  const auto rec = nlohmann::json::parse(lines);
  const std::string dat = tmp.read("timed.dat");
  const auto offset = rec["timed_dat"]["offset"].get<std::size_t>();
  EXPECT_EQ(offset, older.size());  // after the older block
  EXPECT_EQ(dat.substr(offset + 4, 24), rec["timed_dat"]["date_line"]);
  const auto figures = block_figures(dat, offset);
  ASSERT_EQ(figures.size(), 12u) << dat;
  ASSERT_EQ(rec["measurements"].size(), 12u);
  for (std::size_t i = 0; i < 12; ++i) {
    const auto& m = rec["measurements"][i];
    SCOPED_TRACE(i);
    EXPECT_EQ(m["mbit_shown"], figures[i]);
    const double ms = m["elapsed_ms"].get<double>();
    EXPECT_LE(std::fabs(m["elapsed_ns"].get<double>() / 1e6 - ms), 1.0);
    // The box and the panels showed the same strings.
    EXPECT_NE(s.text().find(m["mbit_shown"].get<std::string>()), std::string::npos);
  }
  EXPECT_EQ(rec["settings"]["evaluator"], "Ann\u00e9");
  EXPECT_EQ(rec["comment"], "in tmux");
  EXPECT_EQ(rec["station"], 1);

  s.key("Space");
  ASSERT_TRUE(s.wait_for("HELP")) << s.text();
  for (int i = 0; i < 100 && s.format("#{pane_title}") != "karvold: station 1"; ++i)
    std::this_thread::sleep_for(20ms);
  EXPECT_EQ(s.format("#{pane_title}"), "karvold: station 1");
  s.key("Escape");
  EXPECT_TRUE(s.wait_exit().has_value());
}

// `karvold test` on a terminal: the progress is one line, redrawn before
// each measurement, gone before the summary.
TEST(RecordE2e, BatchProgressOnATerminalIsOneLineRedrawn) {
  testing::TempDir tmp;
  TmuxSession s({KARVOLD_BINARY, "test", "--size", "4", "--fin-hold", "0"}, tmp.path());
  std::size_t most = 0;
  bool seen = false;
  const auto deadline = std::chrono::steady_clock::now() + 60s;
  while (std::chrono::steady_clock::now() < deadline && !s.wait_exit(0ms)) {
    std::size_t lines = 0;
    for (const auto& l : s.lines()) lines += l.find("/12 ") != std::string::npos ? 1 : 0;
    most = std::max(most, lines);
    seen |= s.text().find(" left") != std::string::npos;
    std::this_thread::sleep_for(2ms);
  }
  ASSERT_EQ(s.wait_exit(), 0) << s.text();
  EXPECT_EQ(most, 1u);
  EXPECT_TRUE(seen);
  const std::string end = s.text();
  EXPECT_EQ(end.find("/12 "), std::string::npos) << end;
  // The summary's last lines: the verdicts (no load station ran).
  EXPECT_NE(end.find("no-load: "), std::string::npos) << end;
}

}  // namespace
}  // namespace karvold::e2e
