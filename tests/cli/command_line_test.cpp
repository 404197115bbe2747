// cli/command_line_test.cpp - the built karvold as scripts run it: exit
// statuses, one-line errors naming the option, nothing made in the directory.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <set>
#include <sstream>

#include "support/run_karvold.hpp"
#include "support/temp_dir.hpp"

namespace karvold::testing {
namespace {

// Runs the built karvold on bad and good command lines and checks its exit status, its two output
// streams and the names left in the directory it ran in. Bad usage sits in two tables: this one is
// matched by a fragment of the error, the one in the second test by the whole line, and that test
// then runs both again to look for the parser's wording. The later tests cover help, version and
// the JSON of check. Runs start in a fresh TempDir, so a file left by one cannot change the result
// of another.
struct UsageCase {
  // Goes to SCOPED_TRACE, so a failed expectation in the loop tells which row it came from.
  const char* name;
  std::vector<std::string> args;
  int status;
  // Searched for as a substring, so a row may give the whole message or just a part of it, such as
  // "1..255". The shorter the part, the less of the wording the row pins.
  const char* says;  // in the one line on standard error
};

// Limits are probed one step outside the accepted range: 0 and 256 for 1..255, 3601 for 0..3600,
// 1000 for 1..999, and 42 characters where 41 fit. A row added here is also picked up by the test
// of the parser's words below, so its error must pass both.
const UsageCase kUsage[] = {
    {"unknown option", {"--bogus"}, 2, "karvold: --bogus: no such option (see karvold --help)"},
    {"no subcommand",
     {"--json"},
     2,
     "karvold: --json: no such option of karvold; test, check, report and status take it, after "
     "the "
     "subcommand (see karvold --help)"},
    {"unknown subcommand",
     {"bench"},
     2,
     "karvold: bench: no such subcommand; the subcommands are test, load, check, report and "
     "status (see karvold --help)"},
    {"mistyped subcommand",
     {"tset", "--size", "8"},
     2,
     "karvold: tset: no such subcommand; did you mean test? (see karvold --help)"},
    {"mistyped option",
     {"test", "--sise", "8"},
     2,
     "karvold test: --sise: no such option; did you mean --size? (see karvold test --help)"},
    {"mistyped option with its value",
     {"report", "--lsat=3"},
     2,
     "karvold report: --lsat: no such option; did you mean --last?"},
    {"option before its subcommand",
     {"--sise", "8", "test"},
     2,
     "karvold: --sise: no such option of karvold; did you mean --size? test and check take it"},
    {"another subcommand's option",
     {"load", "network", "--json"},
     2,
     "karvold load: --json: no such option of karvold load; test, check, report and status "
     "take it"},
    {"option without its dashes",
     {"check", "size", "8"},
     2,
     "karvold check: size: not expected; did you mean --size?"},
    {"size zero", {"test", "--size", "0"}, 2, "--size: takes a whole number of MB, 1..255"},
    {"size too large", {"test", "--size", "256"}, 2, "1..255"},
    {"size negative", {"test", "--size", "-3"}, 2, "--size"},
    {"size not a number", {"test", "--size", "12MB"}, 2, "1..255"},
    {"size missing value", {"test", "--size"}, 2, "--size"},
    {"size twice", {"test", "--size", "2", "--size", "3"}, 2, "--size"},
    {"fin-hold negative",
     {"test", "--fin-hold", "-1"},
     2,
     "--fin-hold: takes a whole number of seconds, 0..3600"},
    {"fin-hold too large", {"test", "--fin-hold", "3601"}, 2, "0..3600"},
    {"comment too long",
     {"test", "--comment", std::string(42, 'c')},
     2,
     "--comment: takes up to 41 printable ASCII"},
    {"comment with escape", {"test", "--comment", "a\x1b]0;x\x07"}, 2, "--comment"},
    {"evaluator too long",
     {"test", "--evaluator", std::string(27, 'e')},
     2,
     "--evaluator: takes up to 26"},
    {"lan with newline", {"test", "--lan", "a\nb"}, 2, "--lan"},
    {"test positional",
     {"test", "now"},
     2,
     "karvold test: now: not expected (see karvold test --help)"},
    {"unknown load", {"load", "cpu"}, 2, "KIND: takes network, disk, print or directory"},
    {"mistyped load",
     {"load", "netwrok"},
     2,
     "KIND: takes network, disk, print or directory (not netwrok); did you mean network? (see "
     "karvold load --help)"},
    {"load missing", {"load"}, 2, "KIND is missing: network, disk, print or directory"},
    {"reads zero", {"load", "network", "--reads", "0"}, 2, "--reads: takes a whole number, 1..999"},
    {"reads too large", {"load", "network", "--reads", "1000"}, 2, "1..999"},
    {"reads on disk load",
     {"load", "disk", "--reads", "3"},
     2,
     "--reads: applies to the network load only"},
    {"runs negative",
     {"load", "directory", "--runs", "-2"},
     2,
     "--runs: takes a whole number, 0..99999"},
    {"runs not a number", {"load", "print", "--runs", "many"}, 2, "--runs"},
    {"check size", {"check", "--size", "300"}, 2, "--size: takes a whole number of MB, 1..255"},
    {"link speed zero",
     {"test", "--link-mbit", "0"},
     2,
     "--link-mbit: takes a whole number of Mbit/s, 1..10000000"},
    {"link speed with a unit", {"check", "--link-mbit", "100M"}, 2, "--link-mbit"},
    {"link speed too large", {"check", "--link-mbit", "10000001"}, 2, "1..10000000"},
    {"check peer absent",
     {"check", "--peer", "/nonexistent/view"},
     2,
     "--peer: takes the path of an existing directory"},
    {"check unknown option",
     {"check", "--fast"},
     2,
     "karvold check: --fast: no such option (see karvold check --help)"},
    {"timeout zero",
     {"test", "--share", "nfs://h/e/d", "--timeout", "0"},
     2,
     "--timeout: takes a whole number of seconds, 1..3600"},
    {"timeout too large", {"check", "--timeout", "3601"}, 2, "1..3600"},
    {"timeout with a unit",
     {"load", "disk", "--share", "nfs://h/e", "--timeout", "5s"},
     2,
     "--timeout"},
    {"test timeout without a URL",
     {"test", "--timeout", "3"},
     2,
     "--timeout: with --share or --compare-client only"},
    {"load timeout without a URL", {"load", "disk", "--timeout", "3"}, 2, "--share"},
    {"report timeout without a URL", {"report", "--timeout", "3"}, 2, "--share"},
    {"print until stopped",
     {"load", "print", "--runs", "0"},
     2,
     "--runs: 0 (until stopped) does not apply to the print load"},
};

// Each row must hold four things at once: the status, the expected words, a single line on
// standard error, and no trace on standard output or in the directory. The checks are EXPECTs, so
// one bad row does not hide the rows after it.
TEST(CommandLine, BadUsageIsOneLineExitTwoAndTouchesNothing) {
  for (const UsageCase& c : kUsage) {
    SCOPED_TRACE(c.name);
    // Made inside the loop so that the emptiness check at its end concerns this row's run alone.
    TempDir dir;
    const KarvoldRun r = run_karvold(c.args, dir.path());
    EXPECT_EQ(r.status, c.status);
    EXPECT_NE(r.err.find(c.says), std::string::npos) << r.err;
    // Counting newlines settles both ends of the rule: a message without its final newline gives
    // 0, and a message followed by a usage text gives 2 or more.
    EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << r.err;
    // A script that captures standard output must not take an error for a result.
    EXPECT_TRUE(r.out.empty()) << r.out;
    EXPECT_TRUE(dir.names().empty());
  }
}

// The whole line each bad command line gives: the option and what it takes,
// in the program's words, never the parser's ("1 required MB:1..255
// missing", "At least 2 required but received 1", "excludes").
TEST(CommandLine, UsageErrorsSayTheOptionAndWhatItTakes) {
  // Has no status field, since 2 is expected throughout, and no name, since the expected line
  // itself serves as the trace.
  struct Case {
    std::vector<std::string> args;
    // Written without the final newline, which the comparison adds.
    const char* line;
  };
  // Positions in these messages count from 1: in "a\tb" the tab is character 2, and in
  // "caf\xc3\xa9" the three letters come first, so the byte 0xC3 is at character 4. The escape
  // byte of "\x1b[2J" must come back as "?", so that quoting a bad value cannot send a control
  // sequence to the terminal. The short form -n is reported under its long name, --last.
  const Case cases[] = {
      {{"test", "--size"}, "karvold test: --size: takes a whole number of MB, 1..255; none given"},
      {{"test", "--size", "2", "--size", "3"},
       "karvold test: --size: given 2 values; takes a whole number of MB, 1..255"},
      {{"test", "--size", "\x1b[2J"},
       "karvold test: --size: takes a whole number of MB, 1..255 (not ?[2J)"},
      {{"test", "--fin-hold"},
       "karvold test: --fin-hold: takes a whole number of seconds, 0..3600; none given"},
      {{"test", "--comment", "a\tb"},
       "karvold test: --comment: takes up to 41 printable ASCII characters (not a tab, at "
       "character 2)"},
      {{"test", "--lan", "caf\xc3\xa9"},
       "karvold test: --lan: takes up to 26 printable ASCII characters (not the byte 0xC3, at "
       "character 4)"},
      {{"test", "--evaluator", std::string(27, 'e')},
       "karvold test: --evaluator: takes up to 26 printable ASCII characters (27 given)"},
      {{"test", "--comment"},
       "karvold test: --comment: takes up to 41 printable ASCII characters; none given"},
      {{"test", "--json=x"}, "karvold test: --json: takes no value (not x)"},
      {{"test", "--dirs", "a,b"}, "karvold test: --dirs: with --trials only"},
      {{"test", "--dirs"},
       "karvold test: --dirs: takes 2..8 directories parted by commas; none given"},
      {{"test", "--share", "smb://h/s/d", "--compare-client", "smb://h/s/d"},
       "karvold test: --share: not with --compare-client"},
      {{"test", "--share"},
       "karvold test: --share: takes a share's URL: smb://HOST[:PORT]/SHARE/DIR or "
       "nfs://HOST/EXPORT/DIR[?nfsport=N]; none given"},
      {{"load", "network", "--reads"},
       "karvold load: --reads: takes a whole number, 1..999; none given"},
      {{"load", "network", "--credentials", "c"}, "karvold load: --credentials: with --share only"},
      {{"check", "--peer"},
       "karvold check: --peer: takes the path of an existing directory (a second view of the "
       "shared directory); none given"},
      {{"report", "--compare", "X"},
       "karvold report: --compare: takes two selectors, A and B, each a series' identifier, a "
       "test number or m:TEXT; 1 given"},
      {{"report", "--compare"},
       "karvold report: --compare: takes two selectors, A and B, each a series' identifier, a "
       "test number or m:TEXT; none given"},
      {{"report", "-n"}, "karvold report: --last: takes a whole number, 0..1000000000; none given"},
      {{"report", "--last", "-1"},
       "karvold report: --last: takes a whole number, 0..1000000000 (not -1)"},
      {{"report", "--since", "yesterday"},
       "karvold report: --since: takes a date: YYYY-MM-DD, YYYY-MM-DD HH:MM or YYYY-MM-DD "
       "HH:MM:SS (local time); yesterday is not a date"},
      {{"report", "--csv", "--json"}, "karvold report: --csv: not with --json"},
      {{"report", "--chart", "c.gif"},
       "karvold report: --chart: takes a file name ending in .svg, .png or .pdf, or - for a text "
       "chart (not c.gif)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.line);
    TempDir dir;
    const KarvoldRun r = run_karvold(c.args, dir.path());
    EXPECT_EQ(r.status, 2);
    // Equality, not a search: any extra line, prefix or changed word fails, so rewording a message
    // in karvold means changing its row here too.
    EXPECT_EQ(r.err, std::string(c.line) + "\n");
    EXPECT_TRUE(dir.names().empty());
  }
  // No case of either table says it in the parser's words.
  std::vector<std::vector<std::string>> every;
  // The two tables have different row types, so just the arguments are gathered. They are run
  // again below, because the output of the earlier runs is not kept.
  for (const Case& c : cases) every.push_back(c.args);
  for (const UsageCase& c : kUsage) every.push_back(c.args);
  for (const auto& args : every) {
    TempDir dir;
    const KarvoldRun r = run_karvold(args, dir.path());
    // The search is case-sensitive and takes plain fragments, so karvold's own errors must avoid
    // these words as well: a message saying that an option "requires" another would fail here even
    // if karvold wrote it itself.
    for (const char* parser : {"required", "received", "excludes", "requires", "Could not",
                               "not in range", "At least", "At most"})
      EXPECT_EQ(r.err.find(parser), std::string::npos) << r.err;
  }
}

TEST(CommandLine, HelpAndVersionPrintAndTakeNoStationNumber) {
  // Both spellings of help, the version, and the help of three subcommands. The expectations in
  // the loop are the same for each of them: status 0, text on standard output, nothing on standard
  // error.
  const std::vector<std::vector<std::string>> cases = {{"--help"},         {"-h"},
                                                       {"--version"},      {"test", "--help"},
                                                       {"load", "--help"}, {"check", "--help"}};
  for (const auto& args : cases) {
    // Gives "load --help" for two arguments and "--version" for one; the size test keeps args[1]
    // from being read where there is none.
    SCOPED_TRACE(args[0] + (args.size() > 1 ? " " + args[1] : ""));
    TempDir dir;
    const KarvoldRun r = run_karvold(args, dir.path());
    EXPECT_EQ(r.status, 0);
    EXPECT_FALSE(r.out.empty());
    EXPECT_TRUE(r.err.empty()) << r.err;
    EXPECT_TRUE(dir.names().empty());  // no number.ini, no getnum.hld
  }
  TempDir dir;
  // rfind with position 0 can match at the very start or not at all, which makes it a "starts
  // with" test: 0 if the output begins with "karvold ", npos otherwise.
  EXPECT_EQ(run_karvold({"--version"}, dir.path()).out.rfind("karvold ", 0), 0u);
  const KarvoldRun help = run_karvold({"test", "--help"}, dir.path());
  // Looks for the names alone; how the option lines are laid out is pinned by the eighty-column
  // test further down.
  for (const char* option : {"--size", "--comment", "--evaluator", "--lan", "--fin-hold", "--force",
                             "--json", "--link-mbit"})
    EXPECT_NE(help.out.find(option), std::string::npos) << option;
}

// The lines of `text` from the one after `heading` to the next blank line.
std::vector<std::string> section_of(const std::string& text, const std::string& heading) {
  std::vector<std::string> lines;
  std::stringstream in(text);
  // Becomes true at the heading and stays so. If the heading never appears, the result is empty,
  // which callers see as a section that is too short.
  bool on = false;
  for (std::string line; std::getline(in, line);) {
    // Blank lines before the heading are passed over, since the section has not begun; the first
    // one after it ends the section.
    if (on && line.empty()) break;
    if (on) lines.push_back(line);
    // Set after the push above, so the heading itself is left out. The whole line must match:
    // "Exit status:" does not find "Exit status (without a subcommand):".
    on = on || line == heading;
  }
  return lines;
}

// Checks the layout of the help text line by line, then the two sections that section_of cuts out
// of it, the exit statuses and the examples.
TEST(CommandLine, HelpFitsEightyColumnsNamesValuesAndGivesEachCommandsStatuses) {
  struct Case {
    std::vector<std::string> args;
    // The top-level help words this heading differently from the subcommands, so it is part of the
    // row.
    const char* status_heading;
    // Leading spaces and column gaps count. An option whose text wraps is given by its first line,
    // or by that line and its continuation as separate entries.
    std::vector<const char*> lines;  // as the help shows them
  };
  const Case cases[] = {
      {{"--help"},
       "Exit status (without a subcommand):",
       {"  -h, --help  Print this help and exit", "  --version   Print the version and exit"}},
      {{"test", "--help"},
       "Exit status:",
       {"  --size MB              test file size, 1..255 MB (default: file.ini)",
        "  --comment TEXT         the test's comment line, up to 41 characters (default:",
        "  --fin-hold SECONDS     longest hold of flag.fin, waiting for the load",
        "                         stations' records, 0..3600 seconds (default 10)",
        "  --dirs DIR,DIR[,...]   with --trials: interleave the trials over these shared",
        "  --expect-wait SECONDS  with --expect-loads: how long to wait for them, 1..3600"}},
      {{"load", "--help"},
       "Exit status:",
       {"Usage: karvold load [OPTIONS] [KIND]",
        "  --no-wait           start at once, not at flag.srt"}},
      {{"check", "--help"},
       "Exit status:",
       {"  --peer PATH         a second mount of the same shared directory (another",
        "                      client's view)"}},
      {{"report", "--help"},
       "Exit status:",
       {"Usage: karvold report [OPTIONS] [FILE...]",
        "  -n, --last N              Show the last N tests of the selection; 0: all",
        "  --since DATE              Only tests from this date on (local time)",
        "  --compare A B             Whether B differs from A: each a series' identifier,",
        "  --client-effect [SERIES]  The client's share of each figure, from the series"}},
  };
  // Lives outside the loop because it collects the status section of each help text, to catch two
  // commands that show the same one.
  std::set<std::vector<std::string>> statuses;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.args[0]);
    TempDir dir;
    const KarvoldRun r = run_karvold(c.args, dir.path());
    // An ASSERT, so a help that fails ends the whole test here instead of reporting a missing line
    // for each entry below.
    ASSERT_EQ(r.status, 0);
    std::stringstream in(r.out);
    for (std::string line; std::getline(in, line);) {
      SCOPED_TRACE(line);
      // size() counts bytes, so a character outside ASCII would weigh more than the one column it
      // takes.
      EXPECT_LE(line.size(), 80u);
      // No parser tags: "TEXT:PATH", "UINT", "=5" after a value's name.
      for (const char* tag : {"TEXT:", "UINT", " INT", ":1..", "Excludes:", "=file"})
        EXPECT_EQ(line.find(tag), std::string::npos) << tag;
    }
    // The added newline pins the end of the line: text added after the expected words fails, and
    // so does a wrap at another place.
    for (const char* line : c.lines)
      EXPECT_NE(r.out.find(std::string(line) + "\n"), std::string::npos) << line;
    const std::vector<std::string> status = section_of(r.out, c.status_heading);
    // Must stop the test when the section is missing, since front() on an empty vector is
    // undefined.
    ASSERT_GE(status.size(), 2u) << r.out;
    // The statuses are listed from 0 on, with two spaces before the number and two after it.
    // Status 2, the one for bad usage, may stand anywhere in the list.
    EXPECT_EQ(status.front().rfind("  0  ", 0), 0u);
    EXPECT_TRUE(std::any_of(status.begin(), status.end(),
                            [](const std::string& l) { return l.rfind("  2  ", 0) == 0; }));
    // insert gives second == false when an equal element is already there. Whole sections are
    // compared, so one differing line is enough to tell two commands apart.
    EXPECT_TRUE(statuses.insert(status).second) << "the same exit statuses as another command";
    const std::vector<std::string> examples = section_of(r.out, "Examples:");
    EXPECT_GE(examples.size(), 2u);
    EXPECT_LE(examples.size(), 3u);
    // The section runs to the next blank line, so an example may not wrap or carry a line of
    // explanation: each line has to be a command.
    for (const std::string& e : examples) EXPECT_EQ(e.rfind("  karvold", 0), 0u) << e;
  }
}

// Runs check from end to end through the built program, from its options to the JSON on its
// standard output.
TEST(CommandLine, CheckRunsWithoutATerminalAndPrintsJson) {
  TempDir dir;
  // The peer "." is the directory the program runs in, so the peer probes can run without a second
  // mount.
  const KarvoldRun r = run_karvold({"check", "--size", "2", "--json", "--peer", "."}, dir.path());
  // A local disk is no file server: a warning, printed, and status 0.
  EXPECT_EQ(r.status, 0) << r.err;
  // parse throws on malformed input, and also on text before or after the JSON value, so a stray
  // message on standard output fails the test here.
  const auto j = nlohmann::json::parse(r.out);
  EXPECT_EQ(j["size_mb"], 2);
  // The overall result is "warning" although the status is 0: a script that wants to know of
  // warnings has to read this field.
  EXPECT_EQ(j["result"], "warning");
  std::vector<std::string> probes;
  for (const auto& f : j["findings"]) {
    // Gathered first and searched after the loop, so the order of the findings is free and further
    // probes may be added without changing this test.
    probes.push_back(f["probe"]);
    EXPECT_TRUE(f["level"] == "ok" || f["level"] == "warning" || f["level"] == "problem");
    EXPECT_FALSE(f["sentence"].get<std::string>().empty());
  }
  for (const char* p : {"mount.shared", "mount.drive_root", "direct_io", "access", "round_trips",
                        "estimate", "peer", "peer.create", "peer.delete", "peer.data", "peer.race"})
    EXPECT_NE(std::find(probes.begin(), probes.end(), p), probes.end()) << p;
  // Every probe file removed again; the findings kept as a record.
  EXPECT_EQ(dir.names(), std::vector<std::string>{"check.jsonl"});
}

}  // namespace
}  // namespace karvold::testing
