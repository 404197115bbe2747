// tests/share/share_test.cpp - stations that share nothing but a network file
// system: three views of one directory, either sshfs views served by a
// private sshd or smbnetfs views of a private smbd (the same tests, built
// once for each). The views see each other's files at once; the benchmark
// runs over them; and stations that die or lose the share leave the others
// working.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <thread>

#include "scenario.hpp"
#include "share_env.hpp"

namespace karvold::testing {
namespace {

using namespace std::chrono_literals;

// The stations work in a directory below the share's root, as on a real
// server: the test file goes to the root of the drive (the mount point), the
// flags, counter, report and private load files to the shared directory.
constexpr const char* kBenchDir = "bench";

class ShareTest : public ::testing::Test {
 protected:
  void SetUp() override {
    env_ = ShareEnv::load();
    if (!env_.ready) GTEST_SKIP() << env_.reason;
    clear_dir(env_.server_dir);
    ASSERT_EQ(mkdir((env_.server_dir + "/" + kBenchDir).c_str(), 0755), 0);
  }
  void TearDown() override {
    if (env_.ready) clear_dir(env_.server_dir);
  }
  StationSite site() const {
    StationSite s{env_.kind, {}, env_.server_dir + "/" + kBenchDir, env_.server_dir};
    for (int i = 0; i < 3; ++i)
      s.station_dirs.push_back(env_.stations[static_cast<std::size_t>(i)] + "/" + kBenchDir);
    return s;
  }
  ShareEnv env_;
};

bool create_file(const std::string& path, const std::string& bytes = "") {
  int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL, 0644);
  if (fd < 0) return false;
  bool ok = write(fd, bytes.data(), bytes.size()) == static_cast<ssize_t>(bytes.size());
  return close(fd) == 0 && ok;
}

// What the benchmark's flags depend on: a create or delete through one view
// is seen through every other at its next look-up, also where that view has
// just been told "not found" or has just seen the file.
TEST_F(ShareTest, CreateAndDeleteAreSeenAtOnceThroughTheOtherViews) {
  struct Pair {
    int from, to;
  };
  for (Pair p : {Pair{0, 1}, Pair{1, 0}, Pair{0, 2}, Pair{2, 1}}) {
    SCOPED_TRACE("view " + std::to_string(p.from + 1) + " -> view " + std::to_string(p.to + 1));
    const std::string a = env_.stations[static_cast<std::size_t>(p.from)] + "/flag.tst";
    const std::string b = env_.stations[static_cast<std::size_t>(p.to)] + "/flag.tst";
    EXPECT_FALSE(file_exists(b));  // a "not found" answer that must not be kept
    ASSERT_TRUE(create_file(a, "12345"));
    EXPECT_TRUE(file_exists(b));
    struct stat st {};
    ASSERT_EQ(stat(b.c_str(), &st), 0);
    EXPECT_EQ(st.st_size, 5);  // attributes are not kept either
    ASSERT_EQ(unlink(b.c_str()), 0);
    EXPECT_FALSE(file_exists(a));
    EXPECT_FALSE(file_exists(env_.server_dir + "/flag.tst"));
  }
}

// The stations' locks ("getnum.hld", "flag.use") and the test file's name
// are taken by an exclusive create. Two views race to create one name,
// kRaces times: how often did both succeed? The figure is printed whatever
// it is; where the client is known to pass O_EXCL on to the server (sshfs:
// SSH_FXF_EXCL, an O_EXCL open on the server) none may.
TEST_F(ShareTest, ExclusiveCreateRaceThroughTwoViews) {
  constexpr int kRaces = 50;
  int both = 0, neither = 0;
  for (int i = 0; i < kRaces; ++i) {
    const std::string name = "/race" + std::to_string(i) + ".tst";
    std::atomic<int> ready{0};
    std::atomic<bool> go{false};
    bool created[2] = {false, false};
    auto racer = [&](int v) {
      const std::string path = env_.stations[static_cast<std::size_t>(v)] + name;
      ++ready;
      while (!go) {
      }
      int fd = open(path.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
      created[v] = fd >= 0;
      if (fd >= 0) close(fd);
    };
    std::thread a(racer, 0), b(racer, 1);
    while (ready < 2) std::this_thread::yield();
    go = true;
    a.join();
    b.join();
    both += created[0] && created[1];
    neither += !created[0] && !created[1];
    std::remove((env_.server_dir + name).c_str());
  }
  std::printf(
      "[ %s ] exclusive create of one name through two views, %d races: both created %d, "
      "one %d, neither %d\n",
      env_.kind.c_str(), kRaces, both, kRaces - both - neither, neither);
  EXPECT_EQ(neither, 0);
  if (env_.kind == "sshfs") {
    EXPECT_EQ(both, 0) << "sshfs passes O_EXCL to the server";
  }
}

TEST_F(ShareTest, ThreeStationsRunOneBenchmark) {
  run_full_benchmark(site(), KARVOLD_BINARY);
}

// What a script does before a test: check the share, and test only where the
// check found no problem. The check's warnings (a FUSE client's caching not
// in the mount table) are printed and do not stop the test, and the test's
// record cites that check.
TEST_F(ShareTest, CheckThenTestInAScript) {
  const std::string dir = site().station_dirs[0];
  const std::string k = KARVOLD_BINARY;
  const auto r = e2e::run_without_terminal(
      {"/bin/sh", "-c", k + " check --size 2 && " + k + " test --size 2 --json"}, dir);
  ASSERT_EQ(r.status, 0) << r.out << r.err;
  EXPECT_NE(r.out.find("karvold check of " + dir + ", test size 2 MB (--size)"), std::string::npos)
      << r.out;
  const std::string record = r.out.substr(r.out.find("\n{") + 1);
  EXPECT_NE(record.find("\"file_size_bytes\":2097152"), std::string::npos) << record;
  EXPECT_NE(record.find("\"check\":{"), std::string::npos) << record;
  EXPECT_NE(record.find("\"complete\":true"), std::string::npos) << record;
  const std::string kept = read_file(env_.server_dir + "/" + kBenchDir + "/check.jsonl");
  EXPECT_EQ(std::count(kept.begin(), kept.end(), '\n'), 1) << kept;
}

// Through the views: a test whose progress goes into a pipe that closes ends
// as on SIGINT (its record so far, flag.srt and the test file at the drive
// root deleted), and a load whose result goes into a closed pipe records its
// run and removes its private file; both with SIGPIPE's status.
TEST_F(ShareTest, AClosedPipeEndsTheTestAndTheLoadWithTheirRecords) {
  const StationSite s = site();
  const std::string k = KARVOLD_BINARY;
  const auto test = e2e::run_without_terminal(
      {"/bin/sh", "-c",
       "{ " + k +
           " test --size 8 --fin-hold 0 2>&1; echo $? >status; } | head -c 20 "
           ">/dev/null; cat status; rm status"},
      s.station_dirs[0]);
  EXPECT_EQ(test.out, "141\n") << test.err;
  EXPECT_FALSE(file_exists(s.server_dir + "/flag.srt"));
  const std::string line = read_file(s.server_dir + "/timed.jsonl");
  EXPECT_EQ(std::count(line.begin(), line.end(), '\n'), 1) << line;
  EXPECT_NE(line.find("\"reason\":\"the station was ended by a signal\""), std::string::npos)
      << line;
  // The test file lay at the drive root: nothing but the shared directory is left there.
  EXPECT_EQ(list_dir(s.root_dir), (std::vector<std::string>{kBenchDir}));

  const auto load = e2e::run_without_terminal(
      {"/bin/sh", "-c",
       "{ " + k +
           " load network --no-wait 2>err; echo $? >status; } | true & i=0; "
           "while ! grep -q running err 2>/dev/null && [ $i -lt 600 ]; do sleep 0.05; "
           "i=$((i+1)); done; touch '" +
           s.station_dirs[2] +
           "/flag.fin'; wait; "
           "cat status; rm status err"},
      s.station_dirs[1]);
  EXPECT_EQ(load.out, "141\n") << load.err;
  const std::string runs = read_file(s.server_dir + "/load1.jsonl");
  EXPECT_NE(runs.find("\"ended_by\":\"finish_flag\""), std::string::npos) << runs;
  EXPECT_FALSE(file_exists(s.server_dir + "/1"));  // the private load file
}

// Runs the benchmark up to both load stations "Running".
void start_to_running(Benchmark& b, FlagWatch& watch) {
  ASSERT_NO_FATAL_FAILURE(b.start_stations());
  ASSERT_NO_FATAL_FAILURE(b.set_settings());
  ASSERT_NO_FATAL_FAILURE(b.start_loads());
  ASSERT_NO_FATAL_FAILURE(b.start_test());
  auto limit = Clock::now() + 30s;
  while (!watch.started() && Clock::now() < limit) std::this_thread::sleep_for(5ms);
  ASSERT_TRUE(watch.started()) << dump(b.station(1).screen());
  ASSERT_NO_FATAL_FAILURE(b.expect_running(2, 2s));
  ASSERT_NO_FATAL_FAILURE(b.expect_running(3, 2s));
}

struct Death {
  const char* name;
  int sig;
  bool cleans_up;  // removes the temporary file it holds on the way out
};
constexpr Death kDeaths[] = {{"SIGKILL", SIGKILL, false}, {"SIGTERM", SIGTERM, true}};

// A load station killed while "Running": the other load station and the
// timing station finish as usual. Killed outright, the dead station leaves
// its private load file; ended by SIGTERM it removes it.
TEST_F(ShareTest, LoadStationKilledWhileRunningLeavesTheOthersWorking) {
  for (const Death& death : kDeaths) {
    SCOPED_TRACE(death.name);
    clear_dir(site().server_dir);
    Benchmark b(site(), KARVOLD_BINARY);
    FlagWatch watch(b.site().server_dir);
    ASSERT_NO_FATAL_FAILURE(start_to_running(b, watch));
    ASSERT_EQ(kill(b.station(2).pid(), death.sig), 0);

    auto limit = Clock::now() + 120s;
    while (!watch.finished() && Clock::now() < limit) std::this_thread::sleep_for(5ms);
    ASSERT_TRUE(watch.finished()) << dump(b.station(1).screen());
    Rows dir = b.expect_done(3, 2s);
    EXPECT_EQ(number_after(dir, "Total =") % 100, 1) << dump(dir);
    ASSERT_TRUE(b.station(1).wait_for_text("TOTAL Average", 10s)) << dump(b.station(1).screen());
    ASSERT_NO_FATAL_FAILURE(expect_one_report_block(read_file(b.site().server_dir + "/timed.dat")));
    b.station(1).keys({"Space"});
    ASSERT_TRUE(
        b.station(1).wait_for([](const Rows& r) { return !screen_has(r, "TOTAL Average"); }, 5s));
    ASSERT_NO_FATAL_FAILURE(b.expect_clean_exit(1));
    ASSERT_NO_FATAL_FAILURE(b.leave_load_station(3));
    EXPECT_TRUE(b.station(2).exited());

    // Station 2's private load file is named by its number.
    std::vector<std::string> left = {"file.ini",   "load2.jsonl", "load3.jsonl",
                                     "number.ini", "timed.dat",   "timed.jsonl"};
    if (!death.cleans_up) left.insert(left.begin(), "2");
    EXPECT_EQ(list_dir(b.site().server_dir), left);
    // The killed station left its clock line, no record and no half line;
    // the other its record.
    EXPECT_TRUE(load_records(b.site().server_dir + "/load2.jsonl").empty());
    EXPECT_EQ(load_records(b.site().server_dir + "/load3.jsonl").size(), 1u);
    EXPECT_EQ(numbered_names(b.site().root_dir), std::vector<std::string>{});
  }
}

// The timing station ended in the middle of its test. Killed outright:
// "flag.srt" and its test file stay, so the load stations keep running until
// ESC; ending any station from its main menu then removes the stale flag.
// Ended by SIGTERM: it deletes its test file, removes "flag.srt" and raises
// "flag.fin", so the loads stop by themselves and show their counts.
TEST_F(ShareTest, TimingStationEndedMidTestStopsTheLoadsUnlessKilled) {
  for (const Death& death : kDeaths) {
    SCOPED_TRACE(death.name);
    clear_dir(site().server_dir);
    for (auto& n : numbered_names(site().root_dir))
      std::remove((site().root_dir + "/" + n).c_str());
    Benchmark b(site(), KARVOLD_BINARY);
    FlagWatch watch(b.site().server_dir);
    ASSERT_NO_FATAL_FAILURE(start_to_running(b, watch));
    ASSERT_EQ(kill(b.station(1).pid(), death.sig), 0);

    if (death.cleans_up) {
      for (int n : {2, 3}) {
        SCOPED_TRACE("station " + std::to_string(n));
        Rows r = b.expect_done(n, 10s);
        EXPECT_GT(number_after(r, n == 2 ? "Writes =" : "Total ="), 0) << dump(r);
      }
      EXPECT_FALSE(file_exists(b.site().server_dir + "/flag.srt"));
      EXPECT_TRUE(file_exists(b.site().server_dir + "/flag.fin"));  // left for the loads
      EXPECT_EQ(numbered_names(b.site().root_dir).size(), 0u);
      ASSERT_NO_FATAL_FAILURE(b.leave_load_station(2));  // its exit removes the flags
      EXPECT_FALSE(file_exists(b.site().server_dir + "/flag.fin"));
      ASSERT_NO_FATAL_FAILURE(b.leave_load_station(3));
      // The test's record, its failure the signal, and each load's record.
      EXPECT_EQ(list_dir(b.site().server_dir),
                (std::vector<std::string>{"file.ini", "load2.jsonl", "load3.jsonl", "number.ini",
                                          "timed.jsonl"}));
      const std::string line = read_file(b.site().server_dir + "/timed.jsonl");
      EXPECT_EQ(std::count(line.begin(), line.end(), '\n'), 1) << line;
      EXPECT_NE(line.find("\"reason\":\"the station was ended by a signal\""), std::string::npos)
          << line;
      continue;
    }

    std::this_thread::sleep_for(3s);
    for (int n : {2, 3}) {
      SCOPED_TRACE("station " + std::to_string(n));
      Rows r = b.station(n).screen();
      EXPECT_TRUE(row_has(r, 8, "Running")) << dump(r);
    }
    EXPECT_TRUE(file_exists(b.site().server_dir + "/flag.srt"));
    EXPECT_FALSE(watch.finished());
    EXPECT_EQ(numbered_names(b.site().root_dir).size(), 1u);

    // ESC while "Running": the result of the operations done, then "--Done--".
    for (int n : {2, 3}) {
      SCOPED_TRACE("station " + std::to_string(n));
      b.station(n).keys({"Escape"});
      Rows r = b.expect_done(n, 5s);
      EXPECT_GT(number_after(r, n == 2 ? "Writes =" : "Total ="), 0) << dump(r);
    }
    EXPECT_TRUE(file_exists(b.site().server_dir + "/flag.srt"));
    ASSERT_NO_FATAL_FAILURE(b.leave_load_station(2));  // its exit removes the flags
    EXPECT_FALSE(file_exists(b.site().server_dir + "/flag.srt"));
    ASSERT_NO_FATAL_FAILURE(b.leave_load_station(3));
    // A signal the station handles leaves the test's record, its failure
    // the signal; SIGKILL leaves none. The loads ended by ESC left theirs.
    std::vector<std::string> left = {"file.ini", "load2.jsonl", "load3.jsonl", "number.ini"};
    if (death.cleans_up) left.push_back("timed.jsonl");
    EXPECT_EQ(list_dir(b.site().server_dir), left);
    for (const char* f : {"/load2.jsonl", "/load3.jsonl"}) {
      const auto r = load_records(b.site().server_dir + f);
      ASSERT_EQ(r.size(), 1u) << f;
      EXPECT_EQ(r[0]["ended_by"], "esc") << f;
      EXPECT_TRUE(r[0]["clock"]["fin_seen_utc"].is_null()) << f;
    }
    if (death.cleans_up) {
      const std::string line = read_file(b.site().server_dir + "/timed.jsonl");
      EXPECT_EQ(std::count(line.begin(), line.end(), '\n'), 1) << line;
      EXPECT_NE(line.find("\"reason\":\"the station was ended by a signal\""), std::string::npos)
          << line;
      EXPECT_NE(line.find("\"complete\":false"), std::string::npos) << line;
    }
  }
}

// The share taken away under a station that waits for the start: unmounted
// (lazily, as a busy mount must be), then its connection to the server gone.
// The station keeps waiting, and still leaves by ESC with its terminal
// restored.
TEST_F(ShareTest, ShareLostUnderAWaitingStationNeverCrashesIt) {
  const std::string view = env_.mount_view("vlost");
  ASSERT_FALSE(view.empty());
  const std::string pid_file = view.substr(0, view.find_last_of('/')) + "/" +
                               (env_.kind == "smb" ? "smbnetfs" : "sshfs") + "-vlost.pid";
  Station s("lost", view + "/" + kBenchDir, KARVOLD_BINARY);
  ASSERT_TRUE(s.wait_for_text("Ostrane Karvold Benchmark Series 3.03", 10s)) << dump(s.screen());
  s.keys({"l", "Enter"});
  ASSERT_TRUE(s.wait_for_text("Network Speed Load", 5s));
  s.keys({"Enter"});
  ASSERT_TRUE(s.wait_for_text("Enter number of reads to every write", 5s));
  s.keys({"Enter"});
  ASSERT_TRUE(s.wait_for([](const Rows& r) { return row_has(r, 8, "Waiting"); }, 5s))
      << dump(s.screen());

  ASSERT_EQ(run_program({"umount", "-l", view}), 0);
  std::this_thread::sleep_for(1s);
  EXPECT_FALSE(s.exited());
  EXPECT_TRUE(row_has(s.screen(), 8, "Waiting")) << dump(s.screen());

  pid_t client = static_cast<pid_t>(std::stol(read_file(pid_file)));
  ASSERT_EQ(kill(client, SIGKILL), 0);
  std::this_thread::sleep_for(1s);
  EXPECT_FALSE(s.exited());
  Rows r = s.screen();
  EXPECT_TRUE(row_has(r, 8, "Waiting")) << dump(r);
  EXPECT_TRUE(row_has(r, 1, "Ostrane Karvold Benchmark Series 3.03")) << dump(r);

  s.keys({"Escape"});  // leaves the wait and the load menu
  ASSERT_TRUE(s.wait_for([](const Rows& x) { return !screen_has(x, "Network Speed Load"); }, 5s))
      << dump(s.screen());
  EXPECT_TRUE(row_has(s.screen(), 2, "EVALUATION TEST")) << dump(s.screen());
  s.keys({"Escape"});
  EXPECT_EQ(s.wait_exit(5s), 0) << dump(s.screen());
  expect_terminal_restored(s);
  // It wrote nothing to the share but the counter it took at start and the
  // clock line of its wait (before the share went).
  EXPECT_EQ(list_dir(env_.server_dir + "/" + kBenchDir),
            (std::vector<std::string>{"load1.jsonl", "number.ini"}));
  EXPECT_TRUE(load_records(env_.server_dir + "/" + kBenchDir + "/load1.jsonl").empty());
}

}  // namespace
}  // namespace karvold::testing
