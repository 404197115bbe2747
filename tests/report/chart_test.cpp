// Charts drawn by the real gnuplot: the three file formats, the text chart,
// texts from the files that must stay texts, and every way a chart can fail
// without leaving a partial file.
#include "report/chart.hpp"

#include <dirent.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <regex>
#include <sstream>
#include <thread>

#include "report/sources.hpp"
#include "report_support.hpp"
#include "support/child_program.hpp"
#include "support/temp_dir.hpp"

namespace karvold::report {
namespace {

using testing::fixture_options;
using testing::run;

bool have_gnuplot() {
  return run_child("gnuplot", "exit\n", -1, nullptr).spawn_error == 0;
}

#define REQUIRE_GNUPLOT() \
  if (!have_gnuplot()) GTEST_SKIP() << "gnuplot not installed (apt-get install gnuplot-nox)"

TEST(Chart, FilesOfTheThreeFormatsNameEverySeries) {
  REQUIRE_GNUPLOT();
  ::karvold::testing::TempDir tmp;
  for (const char* name : {"chart.svg", "chart.png", "chart.pdf"}) {
    SCOPED_TRACE(name);
    ReportOptions o = fixture_options();
    o.last = 3;
    o.chart = tmp.file(name);
    const auto r = run(o);
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_NE(r.err.find("chart of 3 tests written to"), std::string::npos) << r.err;
    EXPECT_NE(r.out.find("3 of 4 tests found"), std::string::npos);  // and the table
  }
  const std::string svg = tmp.read("chart.svg");
  for (const char* series :
       {"Bandwidth by block size, server: lab share (sshfs)", "#1 2026-12-23 14:40 quiet",
        "#2 2026-12-23 15:02 with loads", "#3 2026-12-23 15:30 short file", "seq. write",
        "seq. read", "random read", "random write", "has a verdict (see the table)",
        "Block size (bytes)", "Bandwidth (Mbit/s)"})
    EXPECT_NE(svg.find(series), std::string::npos) << series;
  const std::string png = tmp.read("chart.png");
  ASSERT_GT(png.size(), 20000u);
  EXPECT_EQ(png.substr(0, 8), "\x89PNG\r\n\x1a\n");
  // IHDR: 960 x 600.
  EXPECT_EQ(png.substr(16, 8), std::string("\0\0\x03\xc0\0\0\x02\x58", 8));
  EXPECT_EQ(tmp.read("chart.pdf").substr(0, 5), "%PDF-");
  EXPECT_EQ(tmp.names(), (std::vector<std::string>{"chart.pdf", "chart.png", "chart.svg"}));
}

TEST(Chart, TextOnStandardOutput) {
  REQUIRE_GNUPLOT();
  ReportOptions o = fixture_options();
  o.chart = "-";
  o.last = 1;
  const auto r = run(o);
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_NE(r.out.find("Bandwidth by block size, server: lab share (sshfs)"), std::string::npos);
  EXPECT_NE(r.out.find("test #1 2026-12-23 15:30 short file"), std::string::npos);
  EXPECT_NE(r.out.find("Block size (bytes)"), std::string::npos);
  EXPECT_NE(r.out.find("Mbit/s"), std::string::npos);
  EXPECT_NE(r.out.find(" seq. write"), std::string::npos);
  EXPECT_NE(r.out.find("has a verdict (see the table)"), std::string::npos);
  EXPECT_EQ(r.out.find("Test "), std::string::npos);  // the chart instead of the table
  EXPECT_EQ(r.out.find('\f'), std::string::npos);
  std::size_t from = 0;
  while (from < r.out.size()) {
    const std::size_t nl = r.out.find('\n', from);
    EXPECT_LE(nl - from, 80u);
    from = nl + 1;
  }
}

// The key below a text chart lists every test's four lines, each with its
// own point letter: with three tests the page grows by them, the plot keeps
// the rows it has for one, and the verdict mark is no line's letter.
TEST(Chart, TextChartOfSeveralTests) {
  REQUIRE_GNUPLOT();
  auto chart = [](int last) {
    ReportOptions o = fixture_options();
    o.chart = "-";
    o.last = last;
    const auto r = run(o);
    EXPECT_EQ(r.status, 0) << r.err;
    return r.out;
  };
  // From the frame's top line to its bottom line, as the dumb terminal draws them.
  auto plot_rows = [](const std::string& text) {
    std::istringstream in(text);
    int row = 0, top = -1, bottom = -1;
    for (std::string line; std::getline(in, line); ++row)
      if (line.find("+-----") != std::string::npos) (top < 0 ? top : bottom) = row;
    EXPECT_GT(bottom, top) << text;
    return bottom - top;
  };
  const int one = plot_rows(chart(1));
  EXPECT_GE(one, 10);
  const std::string three = chart(3);
  EXPECT_EQ(plot_rows(three), one);
  EXPECT_TRUE(std::regex_search(three, std::regex(R"(L\S* #3 random write)"))) << three;
  EXPECT_NE(three.find(" o    has a verdict (see the table)"), std::string::npos) << three;
}

TEST(Chart, TextsFromTheFilesStayTexts) {
  REQUIRE_GNUPLOT();
  ::karvold::testing::TempDir tmp;
  report::Test t;
  t.lan = "x\" < & > \\n";
  t.comment = "a' ; system('touch " + tmp.file("owned") + "') ; print '<b>";
  t.date_line = "Wed Dec 23 14:40:00 2026";
  t.date_key = date_key(t.date_line);
  t.mbit[0][0] = "10.0000";
  t.mbit[1][0] = "20.0000";
  t.mbit[2][0] = "0.0000*";
  std::ostringstream out, err;
  const std::vector<const report::Test*> tests = {&t};
  ASSERT_EQ(draw_chart(tests, tmp.file("c.svg"), false, "gnuplot", out, err), 0) << err.str();
  EXPECT_FALSE(tmp.has("owned"));
  EXPECT_NE(err.str().find("1 figure without a rate to draw (0.0000* or 0) left out"),
            std::string::npos);
  const std::string svg = tmp.read("c.svg");
  EXPECT_NE(svg.find("system('touch"), std::string::npos);
  EXPECT_NE(svg.find("x\" &lt; &amp; > \\n"), std::string::npos);  // escaped as XML wants
}

TEST(Chart, FailuresLeaveNoPartialFile) {
  ::karvold::testing::TempDir tmp;
  // A gnuplot that writes half a picture and fails.
  tmp.write("half", "#!/bin/sh\nprintf '<svg'\necho 'line 3: all wrong' >&2\nexit 3\n");
  ::chmod(tmp.file("half").c_str(), 0755);
  tmp.write("old.svg", "old");
  struct Case {
    const char* name;
    std::string chart;
    bool force;
    std::string program;
    int status;
    const char* message;
  };
  const Case cases[] = {
      {"exists", tmp.file("old.svg"), false, "gnuplot", 1, "exists; --force overwrites it"},
      {"directory missing", tmp.file("no/such.svg"), false, "gnuplot", 1, "cannot write"},
      {"gnuplot missing", tmp.file("new.svg"), false, tmp.file("absent/gnuplot"), 2,
       "gnuplot is not installed; install it with: apt-get install gnuplot-nox"},
      {"gnuplot fails", tmp.file("new.svg"), true, tmp.file("half"), 1,
       "gnuplot failed (exit status 3): line 3: all wrong"},
      {"unknown format", tmp.file("new.gif"), false, "gnuplot", 2,
       "the name must end in .svg, .png or .pdf"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ReportOptions o = fixture_options();
    o.chart = c.chart;
    o.force = c.force;
    o.gnuplot = c.program;
    const auto r = run(o);
    EXPECT_EQ(r.status, c.status);
    EXPECT_NE(r.err.find(c.message), std::string::npos) << r.err;
    EXPECT_EQ(tmp.names(), (std::vector<std::string>{"half", "old.svg"}));
    EXPECT_EQ(tmp.read("old.svg"), "old");
  }
  if (have_gnuplot()) {
    ReportOptions o = fixture_options();
    o.chart = tmp.file("old.svg");
    o.force = true;
    EXPECT_EQ(run(o).status, 0);
    EXPECT_NE(tmp.read("old.svg").find("<svg"), std::string::npos);
    EXPECT_EQ(tmp.names(), (std::vector<std::string>{"half", "old.svg"}));
  }
}

std::vector<std::string> names_in(const std::string& dir) {
  std::vector<std::string> names;
  if (DIR* d = ::opendir(dir.c_str())) {
    while (const dirent* e = ::readdir(d))
      if (std::strcmp(e->d_name, ".") != 0 && std::strcmp(e->d_name, "..") != 0)
        names.emplace_back(e->d_name);
    ::closedir(d);
  }
  return names;
}

// Run as cron runs it, with standard input (and output) closed: the chart's
// file and gnuplot's pipes must not take the numbers gnuplot's own streams go to.
TEST(Chart, DrawnWithTheStandardStreamsClosed) {
  ::karvold::testing::TempDir tmp;
  ASSERT_EQ(::mkdir(tmp.file("bin").c_str(), 0755), 0);
  tmp.write("bin/gnuplot", "#!/bin/sh\ncat >/dev/null\nprintf '<svg>drawn</svg>'\n");
  ::chmod(tmp.file("bin/gnuplot").c_str(), 0755);
  const ::karvold::testing::ProgramOptions o(
      {}, {"PATH=" + tmp.file("bin") + ":" + std::getenv("PATH")});
  struct Case {
    const char* chart;
    const char* closes;  // besides standard input, which the run closes
  };
  for (const Case& c : {Case{"in.svg", ""}, Case{"in-out.svg", "exec >&-; "}}) {
    SCOPED_TRACE(c.chart);
    const auto r = ::karvold::testing::run_shell(
        std::string(c.closes) + "exec " + KARVOLD_REPORT_CLI + " report --dir " +
            testing::kFixtures + " --chart " + tmp.file(c.chart),
        o);
    EXPECT_EQ(r.status, 0) << r.err;
    ASSERT_TRUE(tmp.has(c.chart));
    EXPECT_EQ(tmp.read(c.chart), "<svg>drawn</svg>");
  }
}

// Ended while gnuplot draws: the temporary file goes with the report.
TEST(Chart, EndedBySignalLeavesNoTemporaryFile) {
  ::karvold::testing::TempDir tmp;
  ASSERT_EQ(::mkdir(tmp.file("bin").c_str(), 0755), 0);
  ASSERT_EQ(::mkdir(tmp.file("out").c_str(), 0755), 0);
  tmp.write("bin/gnuplot", "#!/bin/sh\nprintf '<svg'\nexec sleep 3\n");
  ::chmod(tmp.file("bin/gnuplot").c_str(), 0755);
  const std::string path = tmp.file("bin") + ":" + std::getenv("PATH");
  const std::string chart = tmp.file("out/c.svg");
  ::karvold::testing::ChildProgram report(
      {KARVOLD_REPORT_CLI, "report", "--dir", testing::kFixtures, "--chart", chart},
      ::karvold::testing::ProgramOptions({}, {"PATH=" + path}));
  // Until the temporary file is there.
  const std::string out = tmp.path() + "/out";
  bool made = false;
  for (int i = 0; i < 500 && !made; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
    made = !names_in(out).empty();
  }
  EXPECT_TRUE(made);
  report.signal(SIGTERM);
  EXPECT_EQ(report.wait(), 128 + SIGTERM) << report.err();
  EXPECT_TRUE(names_in(out).empty());
}

}  // namespace
}  // namespace karvold::report
