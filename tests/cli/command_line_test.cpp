// cli/command_line_test.cpp - the built karvold as scripts run it: exit
// statuses, one-line errors naming the option, nothing made in the directory.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "support/run_karvold.hpp"
#include "support/temp_dir.hpp"

namespace karvold::testing {
namespace {

struct UsageCase {
  const char* name;
  std::vector<std::string> args;
  int status;
  const char* says;  // in the one line on standard error
};

const UsageCase kUsage[] = {
    {"unknown option", {"--bogus"}, 2, "--bogus"},
    {"no subcommand", {"--json"}, 2, "--json"},
    {"unknown subcommand", {"bench"}, 2, "bench"},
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
    {"test positional", {"test", "now"}, 2, "now"},
    {"unknown load", {"load", "cpu"}, 2, "KIND: takes network, disk, print or directory"},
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
    {"check peer absent",
     {"check", "--peer", "/nonexistent/view"},
     2,
     "--peer: takes the path of an existing directory"},
    {"check unknown option", {"check", "--fast"}, 2, "--fast"},
    {"print until stopped",
     {"load", "print", "--runs", "0"},
     2,
     "--runs: 0 (until stopped) does not apply to the print load"},
};

TEST(CommandLine, BadUsageIsOneLineExitTwoAndTouchesNothing) {
  for (const UsageCase& c : kUsage) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    const KarvoldRun r = run_karvold(c.args, dir.path());
    EXPECT_EQ(r.status, c.status);
    EXPECT_NE(r.err.find(c.says), std::string::npos) << r.err;
    EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << r.err;
    EXPECT_TRUE(r.out.empty()) << r.out;
    EXPECT_TRUE(dir.names().empty());
  }
}

TEST(CommandLine, HelpAndVersionPrintAndTakeNoStationNumber) {
  const std::vector<std::vector<std::string>> cases = {{"--help"},         {"-h"},
                                                       {"--version"},      {"test", "--help"},
                                                       {"load", "--help"}, {"check", "--help"}};
  for (const auto& args : cases) {
    SCOPED_TRACE(args[0] + (args.size() > 1 ? " " + args[1] : ""));
    TempDir dir;
    const KarvoldRun r = run_karvold(args, dir.path());
    EXPECT_EQ(r.status, 0);
    EXPECT_FALSE(r.out.empty());
    EXPECT_TRUE(r.err.empty()) << r.err;
    EXPECT_TRUE(dir.names().empty());  // no number.ini, no getnum.hld
  }
  TempDir dir;
  EXPECT_EQ(run_karvold({"--version"}, dir.path()).out.rfind("karvold ", 0), 0u);
  const KarvoldRun help = run_karvold({"test", "--help"}, dir.path());
  for (const char* option :
       {"--size", "--comment", "--evaluator", "--lan", "--fin-hold", "--force", "--json"})
    EXPECT_NE(help.out.find(option), std::string::npos) << option;
}

TEST(CommandLine, CheckRunsWithoutATerminalAndPrintsJson) {
  TempDir dir;
  const KarvoldRun r = run_karvold({"check", "--size", "2", "--json", "--peer", "."}, dir.path());
  // A local disk is no file server: a warning, printed, and status 0.
  EXPECT_EQ(r.status, 0) << r.err;
  const auto j = nlohmann::json::parse(r.out);
  EXPECT_EQ(j["size_mb"], 2);
  EXPECT_EQ(j["result"], "warning");
  std::vector<std::string> probes;
  for (const auto& f : j["findings"]) {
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
