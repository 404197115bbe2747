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
#include <nlohmann/json.hpp>
#include <set>
#include <sstream>
#include <thread>

#include "scenario.hpp"
#include "share_env.hpp"
#include "support/background_shell.hpp"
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

}  // namespace
}  // namespace karvold::testing
