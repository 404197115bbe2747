// run_report as a whole: the selection, the exit statuses, a file of 100 MB,
// and the subcommand as registered with CLI11, run as a program.
#include "report/report.hpp"

#include <gtest/gtest.h>
#include <sys/wait.h>

#include <chrono>
#include <cstdio>
#include <fstream>
#include <nlohmann/json.hpp>
#include <sstream>

#include "report_support.hpp"
#include "support/child_program.hpp"
#include "support/temp_dir.hpp"

namespace karvold::report {
namespace {

using nlohmann::json;
using testing::fixture_options;
using testing::kFixtures;
using testing::run;

// Runs the report as JSON and reduces it to the comments of the tests shown, in output order. A
// run that fails becomes the single entry "status N", so a case can expect a selection or a
// failure in the same vector. The status is checked before parsing because json::parse throws on
// text that is not JSON.
std::vector<std::string> comments(ReportOptions o) {
  o.format = ReportOptions::Format::json;
  const auto r = run(o);
  std::vector<std::string> out;
  if (r.status != 0) return {"status " + std::to_string(r.status)};
  for (const json& t : json::parse(r.out)) out.push_back(t["comment"]);
  return out;
}

TEST(Selection, LastMatchAndDates) {
  struct Case {
    const char* name;
    // 0 sets no limit: the cases with 0 show every test that the other conditions let through. The
    // default of 5 exceeds the four tests of the fixtures, so that case shows all of them.
    std::size_t last;
    const char* match;
    const char* since;
    const char* until;
    // Either the comments in the order shown or one "status N": 1 where nothing is selected, 2
    // where a date or time cannot be read.
    std::vector<std::string> expected;
  };
  const Case cases[] = {
      {"default: the last 5",
       5,
       "",
       "",
       "",
       {"before the switch", "quiet", "with loads", "short file"}},
      {"last 2", 2, "", "", "", {"with loads", "short file"}},
      {"comment, any case", 0, "LOADS", "", "", {"with loads"}},
      {"LAN description", 0, "old switch", "", "", {"before the switch"}},
      {"since a day", 0, "", "2026-12-23", "", {"quiet", "with loads", "short file"}},
      {"until a day, inclusive", 0, "", "", "2026-12-21", {"before the switch"}},
      // A test is dated by its start: "with loads" ran from 14:58:39 to
      // 15:02:11, "short file" from 15:30:44.
      {"a window of minutes", 0, "", "2026-12-23 14:50", "2026-12-23T15:00", {"with loads"}},
      {"ended in the window, started before it",
       0,
       "",
       "2026-12-23 15:00",
       "2026-12-23T15:10",
       {"status 1"}},
      {"to the second", 0, "", "2026-12-23 15:30:44", "", {"short file"}},
      {"a second after its start", 0, "", "2026-12-23 15:30:45", "", {"status 1"}},
      {"match and last", 1, "sshfs", "", "", {"short file"}},
      {"nothing matches", 0, "nothing", "", "", {"status 1"}},
      {"bad date", 0, "", "23.12.2026", "", {"status 2"}},
      {"bad time", 0, "", "", "2026-12-23 25:00", {"status 2"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ReportOptions o = fixture_options();
    o.last = c.last;
    o.match = c.match;
    o.since = c.since;
    o.until = c.until;
    EXPECT_EQ(comments(o), c.expected);
  }
}

// docs/report.md's example is the report of the fixtures as it prints now,
// and the chart beside it is said to show the same tests.
TEST(Docs, TheExampleIsTheFixturesReport) {
  // The path climbs from tests/report/fixtures three levels to the root of the tree, so moving the
  // fixtures directory breaks this test.
  std::ifstream in(kFixtures + "/../../../docs/report.md");
  ASSERT_TRUE(in) << "docs/report.md";
  std::stringstream text;
  text << in.rdbuf();
  const std::string doc = text.str();
  // The lead-in is matched to the byte, with its line break and the opening fence, so that the
  // text after it is the report's first line. Rewrapping that sentence in the document fails the
  // test.
  const std::string lead =
      "Example, the three tests of `tests/report/fixtures` (`karvold report --dir\n"
      "tests/report/fixtures --last 3`):\n\n```\n";
  const std::size_t start = doc.find(lead);
  ASSERT_NE(start, std::string::npos) << "the example's lead-in";
  const std::size_t body = start + lead.size();
  // The search stops at the closing fence itself, so the newline before it still belongs to the
  // example, as the report's last newline does.
  const std::size_t end = doc.find("```\n", body);
  ASSERT_NE(end, std::string::npos);
  ReportOptions o = fixture_options();
  o.last = 3;
  // Set by hand because no command line is parsed here; the example is printed with --last given.
  o.last_given = true;
  const auto r = run(o);
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(doc.substr(body, end - body), r.out);
  // Searched from the end of the example, so the sentence about the chart has to follow it in the
  // document.
  EXPECT_NE(doc.find("`--chart docs/report-chart.png` of the same three", end), std::string::npos);
}

// Each way of having nothing to show leaves the output empty and names its reason on the error
// stream. Status 1 stands for finding nothing, 2 for options that exclude each other.
TEST(Statuses, NothingToShow) {
  ::karvold::testing::TempDir tmp;
  struct Case {
    const char* name;
    ReportOptions options;
    int status;
    const char* message;
  };
  // This is the temporary directory itself. The two files written below lie in it by the time the
  // cases run, but neither holds a test, so the message is still that no test was found.
  ReportOptions empty_dir;
  empty_dir.dir = tmp.path();
  ReportOptions missing;
  missing.dir = tmp.file("absent");
  tmp.write("empty.jsonl", "");
  tmp.write("junk.dat", std::string("\x1b[2J\0\xff", 5));
  ReportOptions junk;
  junk.files = {tmp.file("empty.jsonl"), tmp.file("junk.dat")};
  ReportOptions text_and_csv = fixture_options();
  text_and_csv.chart = "-";
  text_and_csv.format = ReportOptions::Format::csv;
  const Case cases[] = {
      {"empty directory", empty_dir, 1, "no test found in"},
      {"no such directory", missing, 1, "No such file or directory"},
      {"nothing readable", junk, 1, "junk.dat: skipped 1 line outside any block"},
      {"text chart with CSV", text_and_csv, 2, "not with --csv or --json"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const auto r = run(c.options);
    EXPECT_EQ(r.status, c.status);
    EXPECT_EQ(r.out, "");
    EXPECT_NE(r.err.find(c.message), std::string::npos) << r.err;
    // junk.dat begins with an escape byte. A note that quoted the raw line would carry it to the
    // terminal.
    EXPECT_EQ(r.err.find('\x1b'), std::string::npos);
  }
}

TEST(Statuses, SomethingShownDespiteDamage) {
  ::karvold::testing::TempDir tmp;
  std::ifstream in(kFixtures + "/timed.jsonl");
  std::string good;
  std::getline(in, good);
  // One whole record and then the first half of the same one without a newline, as a write cut
  // short would leave it. getline has dropped the newline of the first, so it is put back here.
  tmp.write("timed.jsonl", good + "\n" + good.substr(0, good.size() / 2));
  ReportOptions o;
  o.dir = tmp.path();
  const auto r = run(o);
  EXPECT_EQ(r.status, 0);
  EXPECT_NE(r.out.find("1 of 1 test found"), std::string::npos);
  // The whole error text is compared, so a second note or a different line number fails as well.
  EXPECT_EQ(r.err, "karvold report: " + tmp.file("timed.jsonl") +
                       ": skipped 1 truncated last line (first at line 2)\n");
}

// A private copy of a share's files is named by the share: each file in the
// notes and the outputs, the directory where nothing is found; the records'
// lines are still read again from the copy.
TEST(Statuses, ACopyIsNamedByItsShare) {
  ::karvold::testing::TempDir tmp, empty;
  // The same damaged file as in the test above, so that a note about a file is printed too and its
  // name can be checked.
  std::ifstream in(kFixtures + "/timed.jsonl");
  std::string good;
  std::getline(in, good);
  tmp.write("timed.jsonl", good + "\n" + good.substr(0, good.size() / 2));
  const std::string url = "smb://server/bench/lan1";
  ReportOptions o;
  o.dir = tmp.path();
  o.shown_dir = url;
  o.format = ReportOptions::Format::json;
  const auto r = run(o);
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.err, "karvold report: " + url +
                       "/timed.jsonl: skipped 1 truncated last line (first at line 2)\n");
  const json shown = json::parse(r.out);
  ASSERT_EQ(shown.size(), 1u);
  EXPECT_EQ(shown[0]["report"]["file"], url + "/timed.jsonl");
  // The host has to equal that of the source record, which shows that the record was found
  // although the file is shown under a URL.
  EXPECT_EQ(shown[0]["host"], json::parse(good)["host"]) << "the record read again from the copy";
  EXPECT_EQ(r.out.find(tmp.path()), std::string::npos);

  // shown_dir stays set from the first run; only the directory read changes, to one without files.
  o.dir = empty.path();
  o.format = ReportOptions::Format::table;
  const auto none = run(o);
  EXPECT_EQ(none.status, 1);
  // The space after the URL makes sure that the share is named alone, with nothing appended to it.
  EXPECT_NE(none.err.find("no test found in " + url + " "), std::string::npos) << none.err;
  EXPECT_EQ(none.err.find(empty.path()), std::string::npos) << none.err;
}

TEST(Huge, HundredMegabytesOfRecords) {
  ::karvold::testing::TempDir tmp;
  std::ifstream in(kFixtures + "/timed.jsonl");
  std::vector<std::string> lines;
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  {
    // The inner block closes the stream, so everything is on disk before the report opens the
    // file.
    std::ofstream out(tmp.file("timed.jsonl"), std::ios::binary);
    std::size_t written = 0;
    // The fixture's lines are repeated in turn until at least 100 << 20 = 104857600 bytes are
    // written; the last line is written whole. The fixture must hold at least one line, or the
    // modulus would be zero.
    for (std::size_t i = 0; written < (100u << 20); ++i) {
      const std::string& l = lines[i % lines.size()];
      out << l << '\n';
      written += l.size() + 1;
    }
  }
  ReportOptions o;
  o.dir = tmp.path();
  const auto start = std::chrono::steady_clock::now();
  const auto r = run(o);
  const double seconds =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.err, "");
  // Without a --last of its own the run shows five tests out of the many in the file.
  EXPECT_NE(r.out.find("5 of "), std::string::npos);
  // A wide bound meant to catch a reader whose time grows out of proportion, not to measure speed;
  // the figure itself is printed below.
  EXPECT_LT(seconds, 60.0);
  std::printf("100 MB of records: %.2f s\n", seconds);
}

// The subcommand through CLI11, as the program's main registers it.
struct Cli {
  int status;
  std::string output;
};
// The arguments go through a shell, so a case that needs spaces or shell characters inside one
// argument must quote them itself.
Cli cli(const std::string& args) {
  // Both streams in one text, in the order the program wrote them.
  const auto r =
      ::karvold::testing::run_shell(std::string(KARVOLD_REPORT_CLI) + " " + args + " 2>&1");
  return {r.status, r.out};
}

// Wrong usage ends with status 2 whether a single value is refused, two options exclude each other
// or the option is unknown. Each case looks for one fragment in the joined output.
TEST(Command, OptionsThroughCli11) {
  const std::string dir = " --dir " + kFixtures;
  struct Case {
    const char* name;
    std::string args;
    int status;
    const char* output;
  };
  const Case cases[] = {
      {"help", "report --help", 0, "--since"},
      {"csv", "report --csv --last 1" + dir, 0,
       "test,row,date,date_is_end,duration_s,source,station,host"},
      {"json", "report --json -n 2 -m loads" + dir, 0, "\"comment\":\"with loads\""},
      {"table", "report" + dir, 0, "4 of 4 tests found"},
      {"a file named", "report " + kFixtures + "/timed.dat", 0, "4 of 4 tests found"},
      {"bad date", "report --since yesterday" + dir, 2, "not a date"},
      {"bad chart name", "report --chart c.gif" + dir, 2, ".svg, .png or .pdf"},
      {"csv and json", "report --csv --json" + dir, 2, "--csv: not with --json"},
      {"negative last", "report --last -1" + dir, 2, "--last"},
      {"unknown option", "report --bogus" + dir, 2, "--bogus"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const Cli r = cli(c.args);
    EXPECT_EQ(r.status, c.status) << r.output;
    EXPECT_NE(r.output.find(c.output), std::string::npos) << r.output;
  }
}

}  // namespace
}  // namespace karvold::report
