// The wind-up of a test when the shared directory fails under it: a results
// block that cannot reach "timed.dat", a "flag.fin" that cannot be raised,
// each shown with its reason in the notice window before the final key; and a
// "flag.fin" left from an earlier test removed before "flag.srt" is raised.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "evaluation/end_notice.hpp"
#include "evaluation/evaluation_menu.hpp"
#include "evaluation_station.hpp"
#include "screen/blocks.hpp"
#include "screen/scripted/scripted_console.hpp"
#include "support/child_process.hpp"
#include "support/temp_dir.hpp"

namespace karvold::evaluation {
namespace {

// The shared directory "share" in the temporary one, so that a test can take
// it away; con.on_present: before each start mark and each key read.
struct ShareRun : testing::EvaluationStation {
  std::string shared = tmp.file("share");

  ShareRun() : EvaluationStation("share") {
    std::string rec(400, '\0');
    rec[80] = '1';  // a 1 MB test
    write("file.ini", rec);
  }
  void write(const std::string& name, const std::string& bytes) const {
    std::ofstream(shared + "/" + name, std::ios::binary) << bytes;
  }
  bool has(const std::string& name) const {
    std::error_code ec;
    return std::filesystem::symlink_status(shared + "/" + name, ec).type() !=
           std::filesystem::file_type::not_found;
  }
  std::string notice_row(int window_row) const {
    return con.row_text(kNoticeTop + window_row - 1, kNoticeLeft + 2, kNoticeRight - 1);
  }
};

std::string trimmed(std::string s) {
  while (!s.empty() && s.back() == ' ') s.pop_back();
  return s;
}

TEST(WindUp, FailedReportAndFinishFlagAreShownBeforeTheFinalKey) {
  struct Case {
    const char* name;
    // Called at every present() of the run; `presents` counts them.
    std::function<void(ShareRun&, int presents)> fault;
    std::vector<std::string> notice;  // the notice's text rows; empty: no notice
  };
  const Case cases[] = {
      {"nothing fails", {}, {}},
      {"timed.dat is a FIFO",
       [](ShareRun& r, int n) {
         if (n == 1) ::mkfifo((r.shared + "/timed.dat").c_str(), 0666);
       },
       {"Results not written to timed.dat: not a regular file", "Press a key."}},
      {"timed.dat is a directory",
       [](ShareRun& r, int n) {
         if (n == 1) ::mkdir((r.shared + "/timed.dat").c_str(), 0777);
       },
       {"Results not written to timed.dat: Is a directory", "Press a key."}},
      {"the shared directory removed during the last measurement",
       [](ShareRun& r, int n) {
         if (n != 13) return;  // the comment entry's present, then the twelve start marks
         std::filesystem::remove_all(r.shared);
       },
       {"Results not written to timed.dat: No such file or directory",
        "flag.fin not created: No such file or directory",
        "Record not written to timed.jsonl: No such file or directory"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string got = testing::run_in_child([&] {
      ShareRun r;
      int presents = 0;
      std::string at_key;
      r.con.on_present = [&] {
        ++presents;
        if (c.fault) c.fault(r, presents);
        at_key = r.has("flag.fin") ? "fin" : "no fin";
      };
      r.con.extended(screen::kScanF10).key('k');
      evaluation_test(r.st, r.ev);
      std::string out = at_key + "|" + std::to_string(r.con.keys_left()) + "|" +
                        (r.has("flag.fin") ? "fin left" : "fin removed");
      for (int row = 2; row <= 4; ++row) out += "|" + trimmed(r.notice_row(row));
      out += "|" + r.con.row_text(8, 46, 53);
      return out;
    });
    std::string want = std::string(c.notice.size() == 3 ? "no fin" : "fin") + "|0|fin removed";
    for (std::size_t row = 0; row < 3; ++row) {
      // Without a notice the panels show through: compare only rows it drew.
      if (c.notice.empty()) break;
      want += "|" + (row < c.notice.size() ? c.notice[row] : std::string());
    }
    if (c.notice.empty()) {
      // The panels' text stands where a notice would be.
      EXPECT_EQ(got.find("Press a key."), std::string::npos) << got;
      EXPECT_EQ(got.substr(0, want.size()), want);
    } else {
      EXPECT_EQ(got, want + "|--Done--");
    }
  }
}

// The notice's every line inside its frame, however long the system's
// reason: a line that does not fit wraps at a word, and the window grows by
// the rows it takes. The frame's right border stands on every row.
TEST(WindUp, EveryNoticeLineStaysInsideItsFrame) {
  struct Case {
    const char* name;
    EndFaults faults;
    const char* text;  // the notice's rows joined by spaces
    int rows;          // the window's, frame included
  };
  const Case cases[] = {
      {"short", {EISDIR, 0, 0}, "Results not written to timed.dat: Is a directory Press a key.", 5},
      {"record through a link",
       {0, 0, ELOOP},
       "Record not written to timed.jsonl: is a symbolic link (not followed) Press a key.",
       5},
      {"all three, long",
       {ENAMETOOLONG, ENOTRECOVERABLE, ELOOP},
       "Results not written to timed.dat: File name too long flag.fin not created: State not "
       "recoverable Record not written to timed.jsonl: is a symbolic link (not followed) Load "
       "stations were not told to stop. Press a key.",
       7},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    screen::ScriptedConsole con;
    show_end_faults(con, c.faults);
    int bottom = kNoticeTop + 1;
    while (bottom < screen::kRows && con.cell(bottom, kNoticeLeft).ch == screen::kVLine) ++bottom;
    EXPECT_EQ(con.cell(bottom, kNoticeLeft).ch, screen::kBottomLeft);
    EXPECT_EQ(bottom - kNoticeTop + 1, c.rows);
    std::string text;
    for (int row = kNoticeTop; row <= bottom; ++row) {
      const unsigned char right = con.cell(row, kNoticeRight).ch;
      EXPECT_EQ(right, row == kNoticeTop ? screen::kTopRight
                       : row == bottom   ? screen::kBottomRight
                                         : screen::kVLine)
          << "row " << row << ": " << con.row_text(row, kNoticeLeft, kNoticeRight);
      if (row == kNoticeTop || row == bottom) continue;
      const std::string inner = trimmed(con.row_text(row, kNoticeLeft + 2, kNoticeRight - 1));
      if (!inner.empty()) text += (text.empty() ? "" : " ") + inner;
    }
    EXPECT_EQ(text, c.text);
  }
}

TEST(WindUp, AFlagFinLeftFromAnEarlierTestIsRemovedBeforeTheStart) {
  ShareRun r;
  r.write("flag.fin", "");
  std::vector<std::string> seen;
  r.con.on_present = [&] {
    std::string s = std::string(r.has("flag.srt") ? "srt" : "") + (r.has("flag.fin") ? "fin" : "");
    if (seen.empty() || seen.back() != s) seen.push_back(s);
  };
  r.con.extended(screen::kScanF10).key('k');
  evaluation_test(r.st, r.ev);
  // Comment entry (the old flag), the measurements (only flag.srt), the final key.
  EXPECT_EQ(seen, (std::vector<std::string>{"fin", "srt", "fin"}));
  EXPECT_FALSE(r.has("flag.fin"));
}

}  // namespace
}  // namespace karvold::evaluation
