// Charts drawn by the real gnuplot: the three file formats, the text chart,
// texts from the files that must stay texts, and every way a chart can fail
// without leaving a partial file.
#include "report/chart.hpp"

#include <dirent.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <fstream>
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

// Drives the chart code at three depths: draw_chart called directly, the whole report through run,
// and the built command as a child process that can be signalled. Tests that judge a real picture
// need gnuplot and skip without it, while most failure and signal tests put a small script in its
// place, named in the options or found first on PATH. Several tests compare a directory's full
// listing, because a leftover temporary file is as much a failure as a wrong picture. The probe
// here counts gnuplot as present once it can be started, whatever it answers.
bool have_gnuplot() {
  return run_child("gnuplot", "exit\n", -1, nullptr).spawn_error == 0;
}

// This has to be a macro: GTEST_SKIP returns from the function it stands in, so inside a helper it
// would leave only the helper and the test would carry on.
#define REQUIRE_GNUPLOT() \
  if (!have_gnuplot()) GTEST_SKIP() << "gnuplot not installed (apt-get install gnuplot-nox)"

TEST(Chart, FilesOfTheThreeFormatsNameEverySeries) {
  REQUIRE_GNUPLOT();
  ::karvold::testing::TempDir tmp;
  for (const char* name : {"chart.svg", "chart.png", "chart.pdf"}) {
    SCOPED_TRACE(name);
    ReportOptions o = fixture_options();
    // The fixture holds four tests, so a limit of three shows in both messages: three charted, and
    // three of four found.
    o.last = 3;
    o.chart = tmp.file(name);
    const auto r = run(o);
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_NE(r.err.find("chart of 3 tests written to"), std::string::npos) << r.err;
    EXPECT_NE(r.out.find("3 of 4 tests found"), std::string::npos);  // and the table
  }
  const std::string svg = tmp.read("chart.svg");
  for (const char* series :
       {"Bandwidth by block size, server: lab share (sshfs)", "#2 2026-12-23 14:36 quiet",
        "#3 2026-12-23 14:58 with loads", "#4 2026-12-23 15:30 short file", "seq. write",
        "seq. read", "random read", "random write", "has a verdict (see the table)",
        "Block size (bytes)", "Bandwidth (Mbit/s)"})
    EXPECT_NE(svg.find(series), std::string::npos) << series;
  const std::string png = tmp.read("chart.png");
  // Asserted rather than expected, since the substr calls below throw when the file is shorter
  // than the offsets they start at.
  ASSERT_GT(png.size(), 20000u);
  EXPECT_EQ(png.substr(0, 8), "\x89PNG\r\n\x1a\n");
  // IHDR: 960 x 600.
  EXPECT_EQ(png.substr(16, 8), std::string("\0\0\x03\xc0\0\0\x02\x58", 8));
  EXPECT_EQ(tmp.read("chart.pdf").substr(0, 5), "%PDF-");
  // The listing must be exactly the three charts, which also shows that no temporary file stayed
  // behind.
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
  EXPECT_NE(r.out.find("test #4 2026-12-23 15:30 short file"), std::string::npos);
  EXPECT_NE(r.out.find("Block size (bytes)"), std::string::npos);
  EXPECT_NE(r.out.find("Mbit/s"), std::string::npos);
  EXPECT_NE(r.out.find(" seq. write"), std::string::npos);
  EXPECT_NE(r.out.find("has a verdict (see the table)"), std::string::npos);
  EXPECT_EQ(r.out.find("Test "), std::string::npos);  // the chart instead of the table
  // gnuplot's dumb terminal can put a form feed before its page, and that byte must not reach the
  // reader's screen.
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
    // The first row holding a run of "+-----" is the frame's top, and each later one overwrites
    // the bottom. Text with fewer than two such rows leaves the bottom at -1 and fails the check.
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
  // The same distance between the frame lines means that the longer key added rows to the page and
  // took none from the plot.
  EXPECT_EQ(plot_rows(three), one);
  // Three tests of four lines each make twelve letters, A to L, so the last line of the last test
  // has to carry L.
  EXPECT_TRUE(std::regex_search(three, std::regex(R"(L\S* #4 random write)"))) << three;
  // The mark is a lower case letter, which keeps it apart from the capitals that name the lines.
  EXPECT_NE(three.find(" o    has a verdict (see the table)"), std::string::npos) << three;
}

TEST(Chart, TextsFromTheFilesStayTexts) {
  REQUIRE_GNUPLOT();
  ::karvold::testing::TempDir tmp;
  report::Test t;
  // Holds a double quote, the characters XML reserves and a backslash followed by the letter n,
  // which must not turn into a line break.
  t.lan = "x\" < & > \\n";
  // The single quote would end a quoted gnuplot string, and the rest would then run as a command
  // that creates the file "owned". The check for that file after drawing tells whether this
  // happened.
  t.comment = "a' ; system('touch " + tmp.file("owned") + "') ; print '<b>";
  t.date_line = "Wed Dec 23 14:40:00 2026";
  t.date_key = date_key(t.date_line);
  t.mbit[0][0] = "10.0000";
  t.mbit[1][0] = "20.0000";
  // A figure that ends in a star has no rate to plot. It is the only one of the three that is left
  // out, hence the count of 1 in the message.
  t.mbit[2][0] = "0.0000*";
  std::ostringstream out, err;
  const std::vector<const report::Test*> tests = {&t};
  ASSERT_EQ(draw_chart(tests, tmp.file("c.svg"), false, "gnuplot", out, err), 0) << err.str();
  EXPECT_FALSE(tmp.has("owned"));
  EXPECT_NE(err.str().find("1 figure without a rate to draw (0.0000* or 0) left out"),
            std::string::npos);
  const std::string svg = tmp.read("c.svg");
  // Finding the command's text in the picture shows that the comment was drawn, and not merely
  // dropped to keep it from running.
  EXPECT_NE(svg.find("system('touch"), std::string::npos);
  EXPECT_NE(svg.find("x\" &lt; &amp; > \\n"), std::string::npos);  // escaped as XML wants
}

// Any bytes of a comment reach the picture as text: in the title of one
// test and in the legend of two.
TEST(Chart, AnyCommentIsDrawnAsText) {
  REQUIRE_GNUPLOT();
  struct Case {
    const char* comment;
    const char* drawn;  // as the SVG holds it
  };
  // Quotes, backslashes, macro signs and backquotes mean something to gnuplot and must come
  // through unchanged. Line breaks cannot be drawn, so each becomes one question mark:
  // "two\nlines\r" has two of them and gives "two?lines?". The UTF-8 bytes of the last case stay
  // as they are.
  const Case cases[] = {
      {"it''s", "it''s"},
      {"''", "''"},
      {"'", "'"},
      {"'''x'''", "'''x'''"},
      {"say \"hi\" \"\"", "say \"hi\" \"\""},
      {"back\\slash\\", "back\\slash\\"},
      {"a\\'b", "a\\'b"},
      {"two\nlines\r", "two?lines?"},
      {"@macro @@x", "@macro @@x"},
      {"`echo run`", "`echo run`"},
      {"caf\u00e9 \u65e5\u672c", "caf\u00e9 \u65e5\u672c"},
  };
  ::karvold::testing::TempDir tmp;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.comment);
    report::Test t;
    t.comment = c.comment;
    t.lan = c.comment;
    t.date_line = "Wed Dec 23 14:40:00 2026";
    t.date_key = date_key(t.date_line);
    t.mbit[0][0] = "10.0000";
    t.mbit[1][0] = "20.0000";
    // The same test is passed once and then twice, because one test puts its date and comment in
    // the title and several put them in the legend, which are two separate paths for the text.
    for (const std::vector<const report::Test*>& tests :
         {std::vector<const report::Test*>{&t}, std::vector<const report::Test*>{&t, &t}}) {
      std::ostringstream out, err;
      // Overwriting is allowed here since every round draws to the same file name.
      ASSERT_EQ(draw_chart(tests, tmp.file("c.svg"), true, "gnuplot", out, err), 0) << err.str();
      const std::string svg = tmp.read("c.svg");
      // The server name comes from `lan` and the text after the time from `comment`, so both
      // fields are checked with the same content.
      EXPECT_NE(svg.find(std::string("server: ") + c.drawn), std::string::npos) << svg;
      EXPECT_NE(svg.find(std::string("14:40 ") + c.drawn), std::string::npos) << svg;
    }
  }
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
  // Status 2 stands for a wrong name or an absent gnuplot, and 1 for a chart that could not be
  // made. The first two cases must give 1 even on a machine without gnuplot, so the target has to
  // be checked before the program is started.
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
    // The same two files remain after every case, so neither a new chart nor a temporary file may
    // appear.
    EXPECT_EQ(tmp.names(), (std::vector<std::string>{"half", "old.svg"}));
    EXPECT_EQ(tmp.read("old.svg"), "old");
  }
  // Only the successful overwrite needs the real program. It comes last because it replaces the
  // content that the cases above compare with.
  if (have_gnuplot()) {
    ReportOptions o = fixture_options();
    o.chart = tmp.file("old.svg");
    o.force = true;
    EXPECT_EQ(run(o).status, 0);
    EXPECT_NE(tmp.read("old.svg").find("<svg"), std::string::npos);
    EXPECT_EQ(tmp.names(), (std::vector<std::string>{"half", "old.svg"}));
  }
}

// Lists a directory without its "." and ".." entries, in the order the system returns them. A
// directory that cannot be opened gives an empty list, the same as an empty one, so callers first
// assert that it was made. They compare with no name or a single one, so the order does not
// matter.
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

// gnuplot starts with every signal at its default and none blocked, whatever
// the report ignores or blocks: a file size limit then ends it. (The C
// library's own two signals, 32 and 33, are its to set.)
TEST(Chart, GnuplotStartsWithEverySignalAtItsDefault) {
  ::karvold::testing::TempDir tmp;
  // Prints two masks, blocked first and ignored second, as the kernel lists them in the status
  // file. "SigBlk:" and its tab take eight characters, so the hexadecimal digits start at the
  // ninth.
  tmp.write("masks",
            "#!/usr/bin/awk -f\n"
            "BEGIN { while ((getline l < \"/proc/self/status\") > 0) if (l ~ /^Sig(Ign|Blk)/) "
            "print substr(l, 9) }\n");
  ::chmod(tmp.file("masks").c_str(), 0755);
  struct Case {
    const char* name;
    int sig;
    bool block;
  };
  const Case cases[] = {
      {"SIGXFSZ ignored", SIGXFSZ, false}, {"SIGPIPE ignored", SIGPIPE, false},
      {"SIGINT ignored", SIGINT, false},   {"SIGHUP ignored", SIGHUP, false},
      {"SIGUSR1 ignored", SIGUSR1, false}, {"SIGRTMIN+2 ignored", SIGRTMIN + 2, false},
      {"SIGTERM blocked", SIGTERM, true},  {"SIGXFSZ blocked", SIGXFSZ, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    struct sigaction ignore {
    }, old{};
    ignore.sa_handler = SIG_IGN;
    sigset_t set, before;
    sigemptyset(&set);
    sigaddset(&set, c.sig);
    // Ignored signals and the blocked mask both survive fork and exec, so without a reset in
    // between the child would inherit what is set here.
    if (c.block)
      ::sigprocmask(SIG_BLOCK, &set, &before);
    else
      ::sigaction(c.sig, &ignore, &old);
    std::string masks;
    const ChildResult r = run_child(tmp.file("masks"), "", -1, &masks);
    // Put back before any check, as a failed ASSERT returns at once and would leave the changed
    // signal state to the tests that follow.
    if (c.block)
      ::sigprocmask(SIG_SETMASK, &before, nullptr);
    else
      ::sigaction(c.sig, &old, nullptr);
    EXPECT_EQ(r.status, 0) << r.errors;
    std::istringstream in(masks);
    std::string blocked, ignored;
    ASSERT_TRUE(in >> blocked >> ignored) << masks;
    // Signal n is bit n - 1 of a mask, so 32 and 33 are bits 31 and 32, and 3 shifted by 31 covers
    // both. An ignored SIGXFSZ, 25 on Linux, would show as bit 24.
    const unsigned long long theirs = 3ull << 31;
    EXPECT_EQ(std::stoull(blocked, nullptr, 16) & ~theirs, 0u) << masks;
    EXPECT_EQ(std::stoull(ignored, nullptr, 16) & ~theirs, 0u) << masks;
  }
}

// A picture that ends before its format's end is no chart, though gnuplot
// says nothing: cut by a full disk, or by a file size limit.
TEST(Chart, AFileCutShortIsNotWritten) {
  ::karvold::testing::TempDir tmp;
  // The chart gets a directory of its own, apart from the script and its data, so that a listing
  // shows just what the report left.
  ASSERT_EQ(::mkdir(tmp.file("out").c_str(), 0755), 0);
  struct Case {
    const char* name;
    const char* chart;
    std::string drawn;  // what the stand-in gnuplot writes before it exits 0
    bool whole;
  };
  const std::string png = "\x89PNG\r\n\x1a\n" + std::string(40, 'p');
  // The closing chunk of a PNG: four bytes of length, four of type and four of checksum. The
  // explicit size of 12 is needed because the text begins with zero bytes.
  const std::string iend("\0\0\0\0IEND\xae\x42\x60\x82", 12);
  // The whole SVG ends in an extra blank line, so white space after the closing tag is accepted.
  // The PNG cut at 9 bytes keeps the chunk's name but one checksum byte of four, so finding the
  // name is not enough.
  const Case cases[] = {
      {"svg cut mid-tag", "c.svg", "<svg width='9'>\n<text>a</te", false},
      {"svg without its end", "c.svg", "<svg width='9'>\n<g>\n</g>\n", false},
      {"svg whole", "c.svg", "<svg width='9'>\n</svg>\n\n", true},
      {"png without IEND", "c.png", png, false},
      {"png cut inside IEND", "c.png", png + iend.substr(0, 9), false},
      {"png whole", "c.png", png + iend, true},
      {"pdf without %%EOF", "c.pdf", "%PDF-1.5\n1 0 obj\n<< >>\n", false},
      {"pdf whole", "c.pdf", "%PDF-1.5\n1 0 obj\n<< >>\n%%EOF\n", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    tmp.write("drawn", c.drawn);
    // The script reads its whole input before it answers, so the report can finish writing its
    // commands without meeting a closed pipe.
    tmp.write("gnuplot", "#!/bin/sh\ncat >/dev/null\ncat " + tmp.file("drawn") + "\n");
    ::chmod(tmp.file("gnuplot").c_str(), 0755);
    ReportOptions o = fixture_options();
    o.chart = tmp.file(std::string("out/") + c.chart);
    o.force = true;
    o.gnuplot = tmp.file("gnuplot");
    const auto r = run(o);
    if (c.whole) {
      EXPECT_EQ(r.status, 0) << r.err;
      // The chart is removed after this check, because the next case may expect an empty
      // directory.
      EXPECT_EQ(names_in(tmp.file("out")), std::vector<std::string>{c.chart});
      ::unlink(o.chart.c_str());
    } else {
      EXPECT_EQ(r.status, 1);
      EXPECT_NE(r.err.find("the chart gnuplot wrote is incomplete"), std::string::npos) << r.err;
      EXPECT_NE(r.err.find(std::string(c.chart) + " not written"), std::string::npos) << r.err;
      EXPECT_EQ(names_in(tmp.file("out")), std::vector<std::string>{});
    }
  }
}

// The real gnuplot under a file size limit that the report ignores the
// signal of: exit 1 and no file, never a part of a picture.
TEST(Chart, AFileSizeLimitLeavesNoChart) {
  REQUIRE_GNUPLOT();
  ::karvold::testing::TempDir tmp;
  for (const char* chart : {"c.png", "c.svg", "c.pdf"}) {
    SCOPED_TRACE(chart);
    const std::string path = tmp.file(chart);
    // The limit is set in a forked child, since a lowered hard limit cannot in general be raised
    // again and would bind every later test.
    const pid_t pid = ::fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
      ::signal(SIGXFSZ, SIG_IGN);
      // With the signal ignored, a write past 4096 bytes fails with an error instead of ending the
      // process, and the report has to notice that.
      const rlimit limit{4096, 4096};
      ::setrlimit(RLIMIT_FSIZE, &limit);
      ReportOptions o = fixture_options();
      o.chart = path;
      ::_exit(run(o).status);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(pid, &status, 0), pid);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 1) << status;
    EXPECT_EQ(tmp.names(), std::vector<std::string>{});
  }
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
  // A new descriptor takes the lowest free number. With 0, or 0 and 1, closed, the first files and
  // pipes opened land on the standard streams' numbers.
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
  // Half a picture is sent and the process then stays alive, which holds the report in the middle
  // of drawing while the signal arrives.
  tmp.write("bin/gnuplot", "#!/bin/sh\nprintf '<svg'\nexec sleep 3\n");
  ::chmod(tmp.file("bin/gnuplot").c_str(), 0755);
  const std::string path = tmp.file("bin") + ":" + std::getenv("PATH");
  const std::string chart = tmp.file("out/c.svg");
  ::karvold::testing::ChildProgram report(
      {KARVOLD_REPORT_CLI, "report", "--dir", testing::kFixtures, "--chart", chart},
      ::karvold::testing::ProgramOptions({}, {"PATH=" + path}));
  // Until the temporary file is there.
  const std::string out = tmp.path() + "/out";
  // Polls for up to 500 * 10 ms = 5 s, because a signal sent before the temporary file exists
  // would prove nothing.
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

// Ended while gnuplot hangs: the gnuplot it started ends with it, for the
// text chart and a chart file alike.
TEST(Chart, EndedBySignalEndsGnuplot) {
  ::karvold::testing::TempDir tmp;
  ASSERT_EQ(::mkdir(tmp.file("bin").c_str(), 0755), 0);
  // The number is written under another name and then renamed, so whoever sees "pid" reads it
  // complete. The exec keeps the shell's process number, so the number written is the sleeping
  // process's own.
  tmp.write("bin/gnuplot", "#!/bin/sh\necho $$ >" + tmp.file("pid.new") + "\nmv " +
                               tmp.file("pid.new") + " " + tmp.file("pid") + "\nexec sleep 30\n");
  ::chmod(tmp.file("bin/gnuplot").c_str(), 0755);
  const std::string path = tmp.file("bin") + ":" + std::getenv("PATH");
  struct Case {
    const char* name;
    std::string chart;
    int sig;
  };
  const Case cases[] = {
      {"text chart, SIGTERM", "-", SIGTERM},
      {"text chart, SIGHUP", "-", SIGHUP},
      {"chart file, SIGTERM", tmp.file("c.svg"), SIGTERM},
      {"chart file, SIGINT", tmp.file("c.svg"), SIGINT},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ::unlink(tmp.file("pid").c_str());
    const pid_t pid = ::fork();
    ASSERT_GE(pid, 0);
    // The command replaces the child directly, with no shell between, so the number from fork is
    // the one to signal. Only a failed exec reaches the exit with 127.
    if (pid == 0) {
      ::setenv("PATH", path.c_str(), 1);
      ::execl(KARVOLD_REPORT_CLI, "report_cli", "report", "--dir", testing::kFixtures.c_str(),
              "--chart", c.chart.c_str(), static_cast<char*>(nullptr));
      ::_exit(127);
    }
    for (int i = 0; i < 500 && !tmp.has("pid"); ++i)
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    // The last case's file was removed before the fork, so a file found here belongs to the
    // gnuplot of this case.
    ASSERT_TRUE(tmp.has("pid"));
    const pid_t gnuplot = std::stoi(tmp.read("pid"));
    ::kill(pid, c.sig);
    int status = 0;
    ASSERT_EQ(::waitpid(pid, &status, 0), pid);
    // The report must die of the signal itself and not exit with a number, so that its parent can
    // tell that it was interrupted.
    EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == c.sig) << status;
    // Gone, or a zombie left to whoever adopted it.
    bool ended = false;
    for (int i = 0; i < 200 && !ended; ++i) {
      std::ifstream stat("/proc/" + std::to_string(gnuplot) + "/stat");
      std::string line;
      // The stat file is gone once the process is reaped. Before that its line reads like "123
      // (sleep) Z 1", with the state right after the name in brackets.
      ended = !std::getline(stat, line) || line.find(") Z ") != std::string::npos;
      if (!ended) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    EXPECT_TRUE(ended) << "gnuplot " << gnuplot << " still runs";
    // Ends a process that outlived the report, so that a failing test does not leave it sleeping
    // for the rest of its 30 s.
    if (!ended) ::kill(gnuplot, SIGKILL);
  }
}

}  // namespace
}  // namespace karvold::report
