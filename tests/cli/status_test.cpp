// cli/status_test.cpp - `karvold status` and `karvold test --expect-loads` on
// a directory of this machine: claim files as the stations write them, the
// rules that mark one stale, a waiting station's refreshes, and the wait of a
// test for its loads (refused, timed out, met).
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <nlohmann/json.hpp>
#include <sstream>
#include <thread>

#include "files/host_facts.hpp"
#include "settings/station_claim.hpp"
#include "support/child_program.hpp"
#include "support/run_karvold.hpp"
#include "support/temp_dir.hpp"

namespace karvold::testing {
namespace {

using namespace std::chrono_literals;
using nlohmann::json;

std::string host() {
  return settings::claim_host(files::host_facts().host);
}

// A claim as a station writes it, its mtime `age` ago.
void plant_claim(const TempDir& dir, int number, long pid, const std::string& on_host,
                 settings::ClaimRole role, settings::ClaimState state, std::chrono::seconds age) {
  files::PosixShare share(dir.dir());
  settings::ClaimContent c;
  c.id = {number, pid, on_host};
  c.role = role;
  c.load = role == settings::ClaimRole::load ? "disk" : "";
  c.state = state;
  c.size_mb = role == settings::ClaimRole::test ? 8 : 0;
  c.since_utc_ns = 1;
  ASSERT_EQ(settings::write_claim(share, c), 0);
  const std::string name = dir.file(settings::claim_file_name(c.id));
  timespec times[2];
  ::clock_gettime(CLOCK_REALTIME, &times[0]);
  times[0].tv_sec -= age.count();
  times[1] = times[0];
  ASSERT_EQ(::utimensat(AT_FDCWD, name.c_str(), times, 0), 0);
}

json status_of(const TempDir& dir) {
  const KarvoldRun r = run_karvold({"status", "--json"}, dir.path());
  EXPECT_EQ(r.status, 0) << r.err;
  return json::parse(r.out);
}

TEST(Status, ShowsEachClaimWithTheRuleThatCallsItStale) {
  struct Case {
    const char* what;
    bool this_host;  // the claim of a process of this machine
    bool alive;      // that process exists
    settings::ClaimState state;
    std::chrono::seconds age;
    bool flag_srt;
    const char* stale;  // the reason, or nullptr for live
  } cases[] = {
      {"waiting, refreshed", false, true, settings::ClaimState::waiting, 1s, false, nullptr},
      {"waiting, three refreshes missed", false, true, settings::ClaimState::waiting, 20s, false,
       "not refreshed for over 9 s"},
      {"this host's process gone", true, false, settings::ClaimState::waiting, 1s, false,
       "its process is gone"},
      {"this host's process alive", true, true, settings::ClaimState::waiting, 1s, false, nullptr},
      {"running, no test", false, true, settings::ClaimState::running, 60s, false,
       "running with no test in progress"},
      {"running during a test", false, true, settings::ClaimState::running, 60s, true, nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TempDir dir;
    // A pid that exists (this process) or one that cannot (beyond pid_max).
    const long pid = c.alive ? static_cast<long>(::getpid()) : 99999999L;
    plant_claim(dir, 3, pid, c.this_host ? host() : "otherpc", settings::ClaimRole::load, c.state,
                c.age);
    if (c.flag_srt) dir.write("flag.srt", "");
    const json s = status_of(dir);
    EXPECT_EQ(s["clock"], "server");
    ASSERT_EQ(s["loads"].size(), 1u) << s.dump();
    const json& l = s["loads"][0];
    EXPECT_EQ(l["number"], 3);
    EXPECT_EQ(l["load"], "disk");
    EXPECT_EQ(l["state"], std::string(settings::state_name(c.state)));
    if (c.stale == nullptr)
      EXPECT_TRUE(l["stale"].is_null()) << l.dump();
    else
      EXPECT_EQ(l["stale"], c.stale);
    EXPECT_EQ(s["test_in_progress"], c.flag_srt);
    // The text says the same in 80 columns, and what it cannot see.
    const KarvoldRun text = run_karvold({"status"}, dir.path());
    ASSERT_EQ(text.status, 0) << text.err;
    std::istringstream lines(text.out);
    for (std::string line; std::getline(lines, line);) EXPECT_LE(line.size(), 80u) << line;
    EXPECT_NE(text.out.find(c.stale == nullptr ? std::string(settings::state_name(c.state))
                                               : std::string("stale: ") + c.stale),
              std::string::npos)
        << text.out;
    EXPECT_NE(text.out.find("Interactive stations write no claim file: status cannot see them."),
              std::string::npos);
    // Status leaves nothing behind.
    EXPECT_EQ(dir.names().size(), c.flag_srt ? 2u : 1u);
  }
}

TEST(Status, ATestsClaimIsTheTestInProgressAndTheLastTestHasItsVerdicts) {
  TempDir dir;
  plant_claim(dir, 0, ::getpid(), host(), settings::ClaimRole::test, settings::ClaimState::running,
              5s);
  json s = status_of(dir);
  EXPECT_EQ(s["test_in_progress"], true);
  ASSERT_EQ(s["tests"].size(), 1u);
  EXPECT_EQ(s["tests"][0]["size_mb"], 8);
  EXPECT_TRUE(s["last_test"].is_null());
  // A test's record, by the program's own writer.
  TempDir t;
  const KarvoldRun test = run_karvold({"test", "--size", "1", "--fin-hold", "0"}, t.path());
  ASSERT_EQ(test.status, 0) << test.err;
  EXPECT_EQ(t.names(), (std::vector<std::string>{"timed.dat", "timed.jsonl"}));  // claim gone
  s = status_of(t);
  EXPECT_EQ(s["test_in_progress"], false);
  ASSERT_TRUE(s["last_test"].is_object());
  EXPECT_EQ(s["last_test"]["size_mb"], 1);
  ASSERT_FALSE(s["last_test"]["verdicts"].empty());
  // The letters are the report's for this test: each note below its table
  // ("  a  #1: not-network: ...", wrapped) in the same order, with its code.
  const KarvoldRun report = run_karvold({"report", "--last", "1"}, t.path());
  ASSERT_EQ(report.status, 0) << report.err;
  std::vector<std::pair<std::string, std::string>> notes;  // mark, text
  std::istringstream lines(report.out.substr(report.out.find("Verdicts and notes:")));
  std::string line;
  std::getline(lines, line);
  while (std::getline(lines, line)) {
    if (line.size() > 5 && line.compare(0, 2, "  ") == 0 && line[2] != ' ')
      notes.push_back({line.substr(2, line.find(' ', 2) - 2), line.substr(5)});
    else if (!notes.empty() && line.size() > 5)
      notes.back().second += " " + line.substr(5);
  }
  const json& marks = s["last_test"]["verdicts"];
  ASSERT_EQ(marks.size(), notes.size()) << report.out;
  for (std::size_t i = 0; i < notes.size(); ++i) {
    SCOPED_TRACE(notes[i].second);
    EXPECT_EQ(marks[i]["letter"], notes[i].first);
    const std::string code = marks[i]["code"];
    if (code != "note") {
      EXPECT_NE(notes[i].second.find(": " + code + ": "), std::string::npos);
    }
  }
}

TEST(Status, AWaitingStationRefreshesItsClaim) {
  TempDir dir;
  ChildProgram load({KARVOLD_BINARY, "load", "directory"}, ProgramOptions(dir.path()));
  ASSERT_TRUE(load.err_says("waiting for flag.srt")) << load.err();
  const std::string name = dir.file("claim.1." + std::to_string(load.pid()) + "." + host());
  struct stat first {};
  ASSERT_EQ(::stat(name.c_str(), &first), 0);
  // Rewritten every 3 s: a later mtime within twice that.
  const auto deadline = std::chrono::steady_clock::now() + 8s;
  struct stat now = first;
  while (std::chrono::steady_clock::now() < deadline &&
         now.st_mtim.tv_sec == first.st_mtim.tv_sec &&
         now.st_mtim.tv_nsec == first.st_mtim.tv_nsec) {
    std::this_thread::sleep_for(100ms);
    ASSERT_EQ(::stat(name.c_str(), &now), 0);
  }
  EXPECT_GT(
      std::chrono::seconds(now.st_mtim.tv_sec) + std::chrono::nanoseconds(now.st_mtim.tv_nsec),
      std::chrono::seconds(first.st_mtim.tv_sec) + std::chrono::nanoseconds(first.st_mtim.tv_nsec));
  EXPECT_EQ(status_of(dir)["loads"][0]["state"], "waiting");
  ASSERT_EQ(::kill(load.pid(), SIGTERM), 0);
  EXPECT_EQ(load.wait(), 0) << load.err();
  EXPECT_TRUE(status_of(dir)["loads"].empty());
}

TEST(ExpectLoads, RefusedWhereLoadsDoNotWaitAndTimesOutWithNothingMade) {
  {
    // file.ini with "Load stations wait to start" N: refused, nothing made.
    TempDir dir;
    std::string ini(400, '\0');
    ini[200] = 'N';
    dir.write("file.ini", ini);
    const KarvoldRun r = run_karvold({"test", "--size", "1", "--expect-loads", "1"}, dir.path());
    EXPECT_EQ(r.status, 2) << r.err;
    EXPECT_NE(r.err.find("do not wait for the start"), std::string::npos) << r.err;
    EXPECT_EQ(dir.names(), std::vector<std::string>{"file.ini"});
  }
  {
    // One of two waiting; a stale claim (its process gone) is not counted.
    TempDir dir;
    plant_claim(dir, 7, ::getpid(), host(), settings::ClaimRole::load,
                settings::ClaimState::waiting, 0s);
    plant_claim(dir, 8, 99999999L, host(), settings::ClaimRole::load, settings::ClaimState::waiting,
                0s);
    const auto before = dir.names();
    const KarvoldRun r = run_karvold(
        {"test", "--size", "1", "--expect-loads", "2", "--expect-wait", "1"}, dir.path());
    EXPECT_EQ(r.status, 1) << r.err;
    EXPECT_NE(r.err.find("--expect-loads 2: 1 batch load station waiting after 1 s (numbers 7); "
                         "no test was run"),
              std::string::npos)
        << r.err;
    EXPECT_EQ(dir.names(), before);  // no flag, no test file, no record
  }
  {
    // Options it does not go with.
    TempDir dir;
    const KarvoldRun r = run_karvold({"test", "--expect-wait", "5"}, dir.path());
    EXPECT_EQ(r.status, 2) << r.err;
    const KarvoldRun t =
        run_karvold({"test", "--size", "1", "--trials", "2", "--expect-loads", "1"}, dir.path());
    EXPECT_EQ(t.status, 2) << t.err;
    EXPECT_TRUE(dir.names().empty());
  }
}

TEST(ExpectLoads, StartsWhenTheyWaitAndNamesAMissingOne) {
  TempDir dir;
  ChildProgram load({KARVOLD_BINARY, "load", "directory"}, ProgramOptions(dir.path()));
  // A second claim that waits but never runs: a station that will not join.
  plant_claim(dir, 9, ::getpid(), host(), settings::ClaimRole::load, settings::ClaimState::waiting,
              0s);
  const KarvoldRun r = run_karvold({"test", "--size", "1", "--fin-hold", "10", "--expect-loads",
                                    "2", "--expect-wait", "20", "--json"},
                                   dir.path());
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(load.wait(), 0) << load.err();
  const json rec = json::parse(r.out);
  EXPECT_EQ(rec["expected_loads"]["expected"], 2);
  EXPECT_EQ(rec["expected_loads"]["waiting"], json::array({1, 9}));
  EXPECT_EQ(rec["expected_loads"]["ran"], json::array({1}));
  int missing = 0;
  for (const json& v : rec["verdicts"])
    if (v["code"] == "load-missing") {
      ++missing;
      EXPECT_NE(v["sentence"].get<std::string>().find("Station 9 was waiting"), std::string::npos);
    }
  EXPECT_EQ(missing, 1) << rec["verdicts"].dump();
}

}  // namespace
}  // namespace karvold::testing
