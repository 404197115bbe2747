// Whole evaluation tests in-process on small files in a temporary directory:
// the flags' order, what is left behind, the preparation failures, a failed
// transfer (in a child with a file size limit) and a kill mid-measurement.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <filesystem>
#include <functional>
#include <nlohmann/json.hpp>
#include <thread>

#include "evaluation/evaluation_menu.hpp"
#include "evaluation_station.hpp"
#include "files/temp_files.hpp"
#include "screen/blocks.hpp"
#include "screen/scripted/scripted_console.hpp"
#include "support/child_process.hpp"
#include "support/record.hpp"
#include "support/screen_assert.hpp"
#include "support/temp_dir.hpp"

namespace karvold::evaluation {
namespace {

// con.on_present: before each start mark, at each key.
struct TestRun : testing::EvaluationStation {
  std::vector<std::string> states;  // distinct consecutive file states at presents

  void setup() {
    write_settings("1");
    con.on_present = [this] {
      const std::string s = state();
      if (states.empty() || states.back() != s) states.push_back(s);
    };
  }

  void write_settings(std::string_view size) {
    tmp.write("file.ini",
              testing::file_image(testing::record_with(
                  {{settings::evaluator_name, "Evaluator"}, {settings::timed_file_size, size}})));
  }

  std::string state() const {
    std::string s;
    if (tmp.has("flag.srt")) s += "srt ";
    if (tmp.has("flag.fin")) s += "fin ";
    if (!root_names().empty()) s += "file";
    return s.empty() ? "none" : s;
  }
};

struct RunFixture : ::testing::Test, TestRun {
  void SetUp() override { setup(); }
};

TEST_F(RunFixture, WholeTestOn1MBFile) {
  con.keys("hello").extended(screen::kScanF10).key('k');
  evaluation_test(st, ev);

  // Comment entry, the twelve measurements, the final key.
  EXPECT_EQ(states, (std::vector<std::string>{"none", "srt file", "fin "}));
  EXPECT_EQ(state(), "none");
  EXPECT_EQ(tmp.names(),
            (std::vector<std::string>{"file.ini", "root", "timed.dat", "timed.jsonl"}));
  EXPECT_EQ(con.keys_left(), 0u);
  EXPECT_EQ(con.bells(), 5);  // a bell per panel, two at the end
  EXPECT_EQ(ev.last_test_file, "2");
  EXPECT_EQ(ev.next_test_number, 3);

  for (std::size_t b = 0; b < 3; ++b)
    for (std::size_t op = 0; op < 4; ++op) {
      EXPECT_GE(ev.time_matrix[b][op], 0.0f);
      EXPECT_EQ(ev.rate_matrix[b][op], transfer_rate(1048576, ev.time_matrix[b][op]));
    }
  // The box: "--Done--" on its bottom border, the averages inside.
  EXPECT_EQ(con.row_text(8, 46, 53), "--Done--");
  EXPECT_TRUE(testing::row_is(con, 4, 33, "Read  Average "));
  EXPECT_TRUE(testing::row_is(con, 5, 33, "Write Average "));
  EXPECT_TRUE(testing::row_is(con, 6, 33, "TOTAL Average "));
  EXPECT_EQ(con.row_text(7, 33, 66), std::string(34, ' '));
  EXPECT_TRUE(testing::row_is(con, 10, 7, "512 Byte Blocks"));
  EXPECT_TRUE(testing::row_is(con, 10, 61, "16K Byte Blocks"));
  // The comment box became a plain blue rectangle.
  EXPECT_EQ(con.cell(11, 27).bg, 1);

  const std::string report = tmp.read("timed.dat");
  EXPECT_NE(report.find("\r\nComment   :hello \r\n"), std::string::npos);
  EXPECT_NE(report.find("\r\nFile Size :1 MBytes \r\n"), std::string::npos);
  EXPECT_EQ(report.find("inf"), std::string::npos);
  EXPECT_EQ(report.find("nan"), std::string::npos);
}

TEST_F(RunFixture, TwelvePresentsWhileMeasuring) {
  int measuring = 0;
  con.on_present = [&] {
    if (tmp.has("flag.srt")) ++measuring;
  };
  con.extended(screen::kScanF10).key('k');
  evaluation_test(st, ev);
  EXPECT_EQ(measuring, 12);
}

TEST_F(RunFixture, LaterTestsTakeHigherNumbers) {
  tmp.write("root/2", "taken");
  con.extended(screen::kScanF10).key('k');
  evaluation_test(st, ev);
  EXPECT_EQ(ev.last_test_file, "3");
  con.extended(screen::kScanF10).key('k');
  evaluation_test(st, ev);
  EXPECT_EQ(ev.last_test_file, "4");
  EXPECT_EQ(root_names(), std::vector<std::string>{"2"});
  EXPECT_EQ(tmp.read("root/2"), "taken");
}

// Stations started in the root itself: the test file must not take a name
// that a station's private load file has.
TEST_F(RunFixture, InTheSharedDirectoryTheTestFileNameLiesAboveStationNumbers) {
  ev.test_root = tmp.path();
  con.extended(screen::kScanF10).key('k');
  evaluation_test(st, ev);
  EXPECT_EQ(ev.last_test_file, "1001");
  con.extended(screen::kScanF10).key('k');
  evaluation_test(st, ev);
  EXPECT_EQ(ev.last_test_file, "1002");
  EXPECT_EQ(tmp.names(),
            (std::vector<std::string>{"file.ini", "root", "timed.dat", "timed.jsonl"}));
}

TEST_F(RunFixture, TheBoxShowsTheLastMeasurementBesideItsLabels) {
  screen::draw_box(con, kEvaluationBox);  // as the main menu leaves it
  // The box's four inner rows (screen columns 33-66) at each present while
  // "flag.srt" stands: the k-th comes just before measurement k.
  struct Snapshot {
    std::array<std::string, 4> rows;
    screen::Cell running;     // first cell of the status word
    screen::Cell value_cell;  // first cell of the seconds value
  };
  std::vector<Snapshot> shots;
  con.on_present = [&] {
    if (!tmp.has("flag.srt")) return;
    Snapshot s;
    for (int r = 0; r < 4; ++r) s.rows[static_cast<std::size_t>(r)] = con.row_text(r + 4, 33, 66);
    s.running = con.cell(8, 46);
    s.value_cell = con.cell(6, 55);
    shots.push_back(s);
  };
  con.extended(screen::kScanF10).key('k');
  evaluation_test(st, ev);
  ASSERT_EQ(shots.size(), 12u);

  // What the box must show: the labels, overwritten after each measurement at
  // (2, 17), (3, 19), (4, 24) and (5, 23) by values of no fixed width, so a
  // shorter value leaves the end of a longer one standing.
  std::array<std::string, 4> box = {
      "   Block Size:                    ", "   Current Test:                  ",
      "   Time in seconds:               ", "   Mbits per second:              "};
  auto put_at = [&box](int row, int col, const std::string& text) {
    std::string& line = box[static_cast<std::size_t>(row - 2)];
    line.replace(static_cast<std::size_t>(col - 2), text.size(), text);
  };
  const char* names[] = {"Sequential Write ", "Sequential Read ", "Random Read     ",
                         "Random Write    "};
  char text[32];
  for (std::size_t m = 0; m + 1 < shots.size(); ++m) {
    const std::size_t b = m / 4, op = m % 4;
    SCOPED_TRACE(::testing::Message() << "after measurement " << m);
    if (op == 0) put_at(2, 17, std::to_string(results::kBlockSizes[b]));
    put_at(3, 19, names[op]);
    std::snprintf(text, sizeof text, "%.4f", static_cast<double>(ev.time_matrix[b][op] * 0.001f));
    put_at(4, 24, text);
    std::snprintf(text, sizeof text, "%.4f", static_cast<double>(ev.rate_matrix[b][op] * 0.001f));
    put_at(5, 23, text);
    const Snapshot& s = shots[m + 1];
    EXPECT_EQ(s.rows, box);
    // Values take the box's colours; "Running" blinks bright white on black.
    EXPECT_EQ(s.value_cell.bg, 4);
    EXPECT_EQ(s.value_cell.fg, 15);
    EXPECT_EQ(s.running.ch, 'R');
    EXPECT_EQ(s.running.bg, 0);
    EXPECT_EQ(s.running.fg, 15);
    EXPECT_TRUE(s.running.blink);
  }
  // Before the first measurement the box still shows only its labels.
  EXPECT_EQ(shots[0].rows[0], "   Block Size:                    ");
}

TEST_F(RunFixture, EnterUpAndDownStartTheEditorAgainAtTheFirstPosition) {
  con.keys("abc").key(screen::kKeyEnter).keys("X").extended(screen::kScanUp).keys("Y");
  con.extended(screen::kScanDown).keys("Z").extended(screen::kScanF10).key('k');
  evaluation_test(st, ev);
  EXPECT_NE(tmp.read("timed.dat").find("\r\nComment   :Zbc \r\n"), std::string::npos);
}

TEST_F(RunFixture, EscInTheCommentBoxLeavesNothing) {
  con.keys("abc").key(screen::kKeyEsc);
  evaluation_test(st, ev);
  EXPECT_EQ(tmp.names(), (std::vector<std::string>{"file.ini", "root"}));
  EXPECT_TRUE(root_names().empty());
  EXPECT_EQ(con.bells(), 0);
}

TEST_F(RunFixture, EmptySizeGivesZeroByteFileAndZeroFigures) {
  write_settings("");
  std::int64_t file_bytes = -1;
  con.on_present = [&] {
    if (tmp.has("flag.srt")) {
      struct stat sb;
      if (::stat(tmp.file("root/2").c_str(), &sb) == 0) file_bytes = sb.st_size;
    }
  };
  con.extended(screen::kScanF10).key('k');
  evaluation_test(st, ev);
  EXPECT_EQ(file_bytes, 0);
  for (const auto& row : ev.rate_matrix)
    for (float r : row) EXPECT_EQ(r, 0.0f);
  EXPECT_TRUE(testing::row_is(con, 4, 33, "Read  Average 0.0000"));
  EXPECT_TRUE(testing::row_is(con, 6, 33, "TOTAL Average 0.0000"));
  const std::string report = tmp.read("timed.dat");
  EXPECT_FALSE(report.empty());
  EXPECT_EQ(report.find("inf"), std::string::npos);
  EXPECT_EQ(report.find("nan"), std::string::npos);
  EXPECT_TRUE(root_names().empty());
}

TEST_F(RunFixture, PreparationFailuresLeaveNothingBehind) {
  struct Case {
    const char* name;
    std::function<void(TestRun&)> arrange;
    std::string message;
    std::vector<std::string> root_after;
  };
  const Case cases[] = {
      {"no buffer",
       [](TestRun& f) { f.ev.alloc_buffer = [](std::size_t) -> void* { return nullptr; }; },
       " Not enough memory to run test looking for 16K ",
       {}},
      {"every name taken",
       [](TestRun& f) {
         f.ev.next_test_number = kLastTestNumber - 1;
         f.tmp.write("root/99999998", "");
         f.tmp.write("root/99999999", "");
       },
       "problem creating new filename",
       {"99999998", "99999999"}},
      {"root missing",
       [](TestRun& f) { f.ev.test_root = f.tmp.file("missing"); },
       " Problem with opening file: No such file or directory",
       {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TestRun f;
    f.setup();
    c.arrange(f);
    f.con.extended(screen::kScanF10).key('k');
    evaluation_test(f.st, f.ev);
    EXPECT_NE(f.screen_text("").find(c.message), std::string::npos) << f.screen_text();
    EXPECT_EQ(f.con.keys_left(), 0u);
    EXPECT_EQ(f.tmp.names(), (std::vector<std::string>{"file.ini", "root"}));
    EXPECT_EQ(f.root_names(), c.root_after);
    // No flag at any time; only files that were there before.
    EXPECT_EQ(f.states, std::vector<std::string>{c.root_after.empty() ? "none" : "file"});
  }
}

TEST_F(RunFixture, FailedTransferStopsTheTestWithoutReport) {
  // A file size limit makes the first sequential write fail at the limit, or
  // come up short when the limit falls inside a block.
  struct Case {
    const char* name;
    rlim_t limit;
    const char* reason;
  };
  const Case cases[] = {{"write fails at the limit", 524288, "File too large"},
                        {"short write", 600000, "Only 448 of 512 bytes moved"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TestRun f;
    f.setup();
    const std::string out = testing::run_in_child(
        [&] {
          ::signal(SIGXFSZ, SIG_IGN);
          rlimit lim{c.limit, c.limit};
          ::setrlimit(RLIMIT_FSIZE, &lim);
          std::string at_key;
          f.con.on_present = [&] { at_key = f.state(); };
          f.con.extended(screen::kScanF10).key('k');
          evaluation_test(f.st, f.ev);
          std::string lines = "at key: " + at_key + "\n";
          for (int r = 4; r <= 7; ++r) lines += f.con.row_text(r, 33, 66) + "\n";
          lines += "keys left: " + std::to_string(f.con.keys_left()) + "\n";
          return lines + "bells: " + std::to_string(f.con.bells()) + "\n";
        },
        60);
    ASSERT_EQ(out.rfind("at key: ", 0), 0u) << out;  // not a timeout, exception or death
    EXPECT_NE(out.find("at key: fin \n"), std::string::npos) << out;
    EXPECT_NE(out.find("Test stopped: a transfer failed"), std::string::npos) << out;
    EXPECT_NE(out.find("Sequential Write, 512 byte blocks"), std::string::npos) << out;
    // The system's text, or the short count where the system gives none.
    EXPECT_NE(out.find(c.reason), std::string::npos) << out;
    EXPECT_NE(out.find("keys left: 0"), std::string::npos) << out;
    EXPECT_NE(out.find("bells: 0"), std::string::npos) << out;  // no panel was shown
    // No block, but the record of the test with its failure and the verdict.
    EXPECT_EQ(f.tmp.names(), (std::vector<std::string>{"file.ini", "root", "timed.jsonl"}));
    EXPECT_TRUE(f.root_names().empty());
    const auto rec = nlohmann::json::parse(f.tmp.read("timed.jsonl"));
    EXPECT_FALSE(rec["outcome"]["complete"].get<bool>());
    EXPECT_EQ(rec["outcome"]["failure"]["operation"], "sequential_write");
    EXPECT_EQ(rec["outcome"]["failure"]["block"], 512);
    EXPECT_EQ(rec["outcome"]["failure"]["reason"], c.reason);
    EXPECT_FALSE(rec["timed_dat"]["written"].get<bool>());
    EXPECT_TRUE(rec["measurements"].empty());
    bool failed_verdict = false;
    for (const auto& v : rec["verdicts"]) failed_verdict |= v["code"] == "failed-transfer";
    EXPECT_TRUE(failed_verdict) << rec.dump();
  }
}

extern "C" void remove_and_exit(int) {
  files::remove_held_temp_files();
  ::_exit(143);
}

TEST_F(RunFixture, KillDuringAMeasurementDeletesTheTestFile) {
  write_settings("32");
  const pid_t pid = ::fork();
  if (pid == 0) {
    ::signal(SIGTERM, remove_and_exit);
    con.extended(screen::kScanF10);  // no final key: the run ends by the kill
    try {
      evaluation_test(st, ev);
    } catch (...) {
    }
    ::_exit(3);  // finished before the kill
  }
  ASSERT_GT(pid, 0);
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  while (!tmp.has("flag.srt") && std::chrono::steady_clock::now() < deadline)
    std::this_thread::sleep_for(std::chrono::microseconds(200));
  const bool measuring = tmp.has("flag.srt") && !root_names().empty();
  ::kill(pid, SIGTERM);
  int status = 0;
  ::waitpid(pid, &status, 0);
  ASSERT_TRUE(measuring);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 143);
  EXPECT_TRUE(root_names().empty());
  // Marker files are not the handler's to remove.
  EXPECT_TRUE(tmp.has("flag.srt"));
}

}  // namespace
}  // namespace karvold::evaluation
