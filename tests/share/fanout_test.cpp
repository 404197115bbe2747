// The fan-out recipe of docs/command-line.md, as run: pdsh with its exec
// module (no remote login; one "host" per station, each cd'ing to its own
// sshfs view of the share) starts three load stations for two consecutive
// tests, then runs `karvold test` twice on a fourth view. The records must
// tell the story: each loadN.jsonl its two runs, each test record the three
// loads with their rates and start and stop delays.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cmath>
#include <functional>
#include <nlohmann/json.hpp>
#include <set>
#include <sstream>
#include <thread>

#include "scenario.hpp"
#include "share_env.hpp"
#include "support/background_shell.hpp"
#include "support/child_program.hpp"
#include "support/run_karvold.hpp"
#include "support/temp_dir.hpp"

namespace karvold::testing {
namespace {

using namespace std::chrono_literals;
using nlohmann::json;

constexpr const char* kDir = "fanout";

bool on_path(const char* program) {
  return std::system((std::string("command -v ") + program + " >/dev/null 2>&1").c_str()) == 0;
}

class FanOut : public ::testing::Test {
 protected:
  void SetUp() override {
    env_ = ShareEnv::load();
    if (!env_.ready) GTEST_SKIP() << env_.reason;
    if (!on_path("pdsh")) GTEST_SKIP() << "pdsh is not installed (apt-get install pdsh)";
    // The timing side: `karvold test` must be more than its seam.
    TempDir probe;
    BackgroundShell t(std::string("cd ") + probe.path() + " && " + KARVOLD_BINARY +
                      " test --size 1 --fin-hold 0 >out 2>err");
    ASSERT_EQ(t.wait(60s), 0) << read_file(probe.file("err"));
    if (read_file(probe.file("err")).find("not yet built") != std::string::npos)
      GTEST_SKIP() << "karvold test is not built on this branch yet: the fan-out needs its "
                      "timing station";
    ASSERT_GE(env_.stations.size(), 3u);
    timing_view_ = env_.mount_view("timing");
    ASSERT_FALSE(timing_view_.empty());
    run_ = timing_view_.substr(0, timing_view_.find_last_of('/'));
    for (int i = 1; i <= 3; ++i)
      ASSERT_EQ(env_.stations[static_cast<std::size_t>(i - 1)], run_ + "/st" + std::to_string(i));
    server_ = env_.server_dir + "/" + kDir;
    ASSERT_EQ(std::system(("rm -rf " + server_ + " && mkdir " + server_).c_str()), 0);
  }
  void TearDown() override {
    if (!server_.empty()) {
      EXPECT_EQ(std::system(("rm -rf " + server_).c_str()), 0);
    }
  }

  ShareEnv env_;
  std::string timing_view_, run_, server_;
};

TEST_F(FanOut, PdshDrivesThreeLoadStationsAndATimingStationThroughTwoTests) {
  const std::string bin = KARVOLD_BINARY;
  // The recipe, with this machine's views for the workstations.
  const std::string loads =
      "pdsh -R exec -w st1,st2,st3 sh -c 'case %h in st1) l=network;; st2) l=disk;; *) "
      "l=directory;; esac; cd " +
      run_ + "/%h/" + kDir + " && exec " + bin + " load $l --runs 2' >" + server_ +
      "/../fanout-loads.log 2>&1";
  BackgroundShell load_stations(loads);

  // All three waiting: each has written the clock line of its wait.
  auto waiting = [&] {
    for (int n = 1; n <= 3; ++n)
      if (!file_exists(server_ + "/load" + std::to_string(n) + ".jsonl")) return false;
    return true;
  };
  const auto limit = std::chrono::steady_clock::now() + 30s;
  while (!waiting() && std::chrono::steady_clock::now() < limit) std::this_thread::sleep_for(20ms);
  ASSERT_TRUE(waiting()) << read_file(server_ + "/../fanout-loads.log");

  for (int t = 1; t <= 2; ++t) {
    SCOPED_TRACE("test " + std::to_string(t));
    // Tests further apart than the join of runs to tests allows (a run's
    // clock uncertainty and the flags' resolution), as real ones are: a run
    // that ended within it of the next test's start would count for both.
    if (t > 1) {
      ASSERT_TRUE(wait_past_join_allowance(server_, server_));
    }
    BackgroundShell timing("pdsh -R exec -w timing sh -c 'cd " + run_ + "/%h/" + kDir +
                           " && exec " + bin + " test --size 2 --comment fanout" +
                           std::to_string(t) + "' >" + server_ + "/../fanout-test.log 2>&1");
    ASSERT_EQ(timing.wait(120s), 0) << read_file(server_ + "/../fanout-test.log");
  }
  ASSERT_EQ(load_stations.wait(60s), 0) << read_file(server_ + "/../fanout-loads.log");

  // Each load station's file: its two runs, stopped by the finish flag.
  std::set<std::string> kinds;
  for (int n = 1; n <= 3; ++n) {
    SCOPED_TRACE("load" + std::to_string(n));
    const auto r = load_records(server_ + "/load" + std::to_string(n) + ".jsonl");
    ASSERT_EQ(r.size(), 2u);
    for (const json& j : r) {
      EXPECT_EQ(j["station"], n);
      EXPECT_EQ(j["ended_by"], "finish_flag");
      EXPECT_EQ(j["failed_operations"], 0);
      EXPECT_GT(j["ops_per_second"].get<double>(), 0);
    }
    kinds.insert(r[0]["load"].get<std::string>());
  }
  EXPECT_EQ(kinds, (std::set<std::string>{"directory", "disk", "network"}));

  // Each test record names the three loads with their rates and delays.
  std::istringstream tests(read_file(server_ + "/timed.jsonl"));
  std::string line;
  int n = 0;
  while (std::getline(tests, line)) {
    ++n;
    SCOPED_TRACE(line.substr(0, 200));
    const json rec = json::parse(line);
    EXPECT_EQ(rec["outcome"]["complete"], true);
    EXPECT_EQ(rec["comment"], "fanout" + std::to_string(n));
    ASSERT_EQ(rec["loads"].size(), 3u) << rec["loads"].dump();
    std::set<int> stations;
    for (const json& l : rec["loads"]) {
      stations.insert(l["station"].get<int>());
      const double u = l["uncertainty_s"].get<double>();
      // The bound the tests' spacing assumed.
      EXPECT_LE(u, kLoadUncertaintyBoundS + rec["flags"]["resolution_s"].get<double>() / 2);
      EXPECT_GT(l["rate"].get<double>(), 0);
      // Seen at the next look-up; over this loopback share within a second.
      EXPECT_GE(l["start_delay_s"].get<double>(), -u);
      EXPECT_LE(l["start_delay_s"].get<double>(), u + 1.0);
      EXPECT_GE(l["stop_delay_s"].get<double>(), -u);
      EXPECT_LE(l["stop_delay_s"].get<double>(), u + 1.0);
      std::printf(
          "test %d: station %d %s load %.1f ops/s, start delay %.3f s, stop delay %.3f s "
          "(+-%.3f s)\n",
          n, l["station"].get<int>(), l["load"].get<std::string>().c_str(), l["rate"].get<double>(),
          l["start_delay_s"].get<double>(), l["stop_delay_s"].get<double>(), u);
    }
    EXPECT_EQ(stations, (std::set<int>{1, 2, 3}));
    for (const json& v : rec["verdicts"]) EXPECT_NE(v["code"], "no-load") << v.dump();
  }
  EXPECT_EQ(n, 2);
  EXPECT_FALSE(file_exists(server_ + "/flag.srt"));
  EXPECT_FALSE(file_exists(server_ + "/flag.fin"));
}

// The recipe's second form: pdsh starts the loads and the test waits for
// them (--expect-loads). Over the views, `karvold status` on the timing view
// shows the stations waiting, a station killed while waiting as stale (its
// claim left behind, its process gone), the test in progress with its loads
// running; a wait for more stations than wait times out having made nothing.
TEST_F(FanOut, TheTestWaitsForItsLoadsAndStatusShowsThemOverTheViews) {
  const std::string bin = KARVOLD_BINARY;
  const std::string timing = timing_view_ + "/" + kDir;
  const auto status = [&] {
    const KarvoldRun r = run_karvold({"status", "--json"}, timing);
    EXPECT_EQ(r.status, 0) << r.err;
    return json::parse(r.out, nullptr, false);
  };
  const auto count = [](const json& s, const std::string& state, bool stale) {
    int n = 0;
    if (s.is_object())
      for (const json& l : s["loads"]) n += l["state"] == state && l["stale"].is_null() != stale;
    return n;
  };
  const auto await_status = [&](const std::function<bool(const json&)>& met, const char* what) {
    const auto limit = std::chrono::steady_clock::now() + 30s;
    json s = status();
    while (!met(s) && std::chrono::steady_clock::now() < limit) {
      std::this_thread::sleep_for(100ms);
      s = status();
    }
    EXPECT_TRUE(met(s)) << what << ": " << s.dump();
    return s;
  };

  // The fixture mounts the timing view again for each test: it answers once
  // its new client is up.
  {
    const auto limit = std::chrono::steady_clock::now() + 30s;
    while (run_karvold({"status", "--json"}, timing).status != 0 &&
           std::chrono::steady_clock::now() < limit)
      std::this_thread::sleep_for(100ms);
  }
  BackgroundShell loads("pdsh -R exec -w st1,st2,st3 sh -c 'cd " + run_ + "/%h/" + kDir +
                        " && exec " + bin + " load directory' >" + server_ +
                        "/../fanout-expect.log 2>&1");
  const json waiting =
      await_status([&](const json& s) { return count(s, "waiting", false) == 3; }, "three waiting");
  ASSERT_EQ(count(waiting, "waiting", false), 3) << read_file(server_ + "/../fanout-expect.log");

  // A fourth station on st2's view, killed while it waits: its claim stays.
  ChildProgram killed({bin, "load", "disk"}, ProgramOptions(env_.stations[1] + "/" + kDir));
  ASSERT_TRUE(killed.err_says("waiting for flag.srt")) << killed.err();
  ::kill(killed.pid(), SIGKILL);
  EXPECT_EQ(killed.wait(), 128 + SIGKILL);
  json s = await_status([&](const json& x) { return count(x, "waiting", true) == 1; },
                        "the killed station stale");
  for (const json& l : s["loads"])
    if (!l["stale"].is_null()) {
      EXPECT_EQ(l["number"], 4);
      EXPECT_EQ(l["stale"], "its process is gone");
    }
  EXPECT_EQ(s["test_in_progress"], false);

  // Four expected, three live: the wait ends with nothing made.
  const KarvoldRun short_of =
      run_karvold({"test", "--size", "2", "--expect-loads", "4", "--expect-wait", "2"}, timing);
  EXPECT_EQ(short_of.status, 1) << short_of.err;
  EXPECT_NE(short_of.err.find("3 batch load stations waiting after 2 s (numbers 1, 2, 3)"),
            std::string::npos)
      << short_of.err;
  EXPECT_FALSE(file_exists(server_ + "/flag.srt"));
  EXPECT_FALSE(file_exists(server_ + "/timed.jsonl"));

  // Three: the test starts; while it runs, status shows it and the loads running.
  BackgroundShell test("cd " + timing + " && exec " + bin +
                       " test --size 4 --json --expect-loads 3 --expect-wait 60 >" + server_ +
                       "/../fanout-expect.json 2>" + server_ + "/../fanout-expect.err");
  s = await_status([&](const json& x) { return count(x, "running", false) == 3; }, "three running");
  EXPECT_EQ(s["test_in_progress"], true);
  ASSERT_EQ(s["tests"].size(), 1u) << s.dump();
  EXPECT_EQ(s["tests"][0]["size_mb"], 4);
  ASSERT_EQ(test.wait(120s), 0) << read_file(server_ + "/../fanout-expect.err");
  ASSERT_EQ(loads.wait(60s), 0) << read_file(server_ + "/../fanout-expect.log");
  const json rec = json::parse(read_file(server_ + "/../fanout-expect.json"));
  EXPECT_EQ(rec["expected_loads"]["expected"], 3);
  EXPECT_EQ(rec["expected_loads"]["waiting"], json::array({1, 2, 3}));
  EXPECT_EQ(rec["expected_loads"]["ran"], json::array({1, 2, 3}));
  for (const json& v : rec["verdicts"]) {
    EXPECT_NE(v["code"], "load-missing") << v.dump();
    EXPECT_NE(v["code"], "no-load") << v.dump();
  }
  // The stations gone, only the killed one's claim is left, stale.
  s = status();
  ASSERT_EQ(s["loads"].size(), 1u) << s.dump();
  EXPECT_EQ(s["loads"][0]["number"], 4);
  EXPECT_FALSE(s["loads"][0]["stale"].is_null());
}

}  // namespace
}  // namespace karvold::testing
