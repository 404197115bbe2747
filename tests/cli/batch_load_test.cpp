// cli/batch_load_test.cpp - `karvold load` as a fan-out tool runs it: no
// terminal, standard input closed, no TERM. The run protocol through flags
// made by the test, SIGINT and SIGTERM ending a run as ESC does, consecutive
// runs, and the places where no station can run.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <fstream>
#include <map>
#include <nlohmann/json.hpp>
#include <sstream>
#include <thread>

#include "files/host_facts.hpp"
#include "settings/station_claim.hpp"
#include "support/mounted_fs.hpp"
#include "support/run_karvold.hpp"
#include "support/temp_dir.hpp"

namespace karvold::testing {
namespace {

using namespace std::chrono_literals;
using nlohmann::json;

std::string slurp(const std::string& path) {
  std::ifstream in(path);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

// The records (kind "load") of a record file; every line must read.
std::vector<json> records(const std::string& path) {
  std::vector<json> out;
  std::istringstream in(slurp(path));
  std::string line;
  while (std::getline(in, line)) {
    json j = json::parse(line, nullptr, false);
    EXPECT_FALSE(j.is_discarded()) << line;
    if (!j.is_discarded() && j["kind"] == "load") out.push_back(j);
  }
  return out;
}

// One `karvold load ...` running in the background, as run_karvold starts it.
// `wrapper`: a program and its arguments put before karvold (faketime).
std::vector<std::string> batch_argv(const std::vector<std::string>& args,
                                    const std::vector<std::string>& wrapper) {
  std::vector<std::string> argv = wrapper;
  argv.push_back(KARVOLD_BINARY);
  argv.insert(argv.end(), args.begin(), args.end());
  return argv;
}

struct BatchStation : ChildProgram {
  BatchStation(const std::vector<std::string>& args, const std::string& dir,
               const std::vector<std::string>& wrapper = {})
      : ChildProgram(batch_argv(args, wrapper), ProgramOptions(dir)) {}
};

TEST(BatchLoad, FollowsTheRunProtocolAndRecordsTheRun) {
  struct Case {
    std::vector<std::string> args;
    const char* counts;  // in the result line
    const char* load;
  };
  const Case cases[] = {
      {{"load", "network", "--reads", "3"}, "writes ", "network"},
      {{"load", "disk"}, "total ", "disk"},
      {{"load", "directory"}, "total ", "directory"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.load);
    TempDir dir;
    BatchStation s(c.args, dir.path());
    ASSERT_TRUE(s.err_says("waiting for flag.srt")) << s.err();
    EXPECT_FALSE(dir.has("1")) << "no private file before the start";
    dir.write("flag.srt", "");
    ASSERT_TRUE(s.err_says("running")) << s.err();
    std::this_thread::sleep_for(200ms);
    dir.write("flag.fin", "");
    ASSERT_EQ(s.wait(), 0) << s.err();
    EXPECT_NE(s.out().find("station 1 " + std::string(c.load) + " load: "), std::string::npos)
        << s.out();
    EXPECT_NE(s.out().find(c.counts), std::string::npos) << s.out();
    EXPECT_NE(s.out().find(" ops/s, ended by flag.fin, 0 failed"), std::string::npos) << s.out();
    const auto r = records(dir.file("load1.jsonl"));
    ASSERT_EQ(r.size(), 1u);
    EXPECT_EQ(r[0]["load"], c.load);
    EXPECT_EQ(r[0]["ended_by"], "finish_flag");
    const long n = r[0]["counts"].value("writes", r[0]["counts"].value("total", 0L));
    EXPECT_EQ(n % (std::string(c.load) == "disk" ? 10 : 100), 1) << n;
    if (std::string(c.load) == "network") {
      EXPECT_EQ(r[0]["counts"]["reads"], 3 * n);
    }
    EXPECT_NE(s.out().find(r[0]["seconds_shown"].get<std::string>() + " s"), std::string::npos);
    EXPECT_FALSE(dir.has("1"));  // the private load file is gone
    EXPECT_EQ(dir.read("number.ini").substr(0, 1), "1");
  }
}

TEST(BatchLoad, SigintAndSigtermEndTheRunAsEscDoes) {
  for (const int sig : {SIGINT, SIGTERM}) {
    SCOPED_TRACE(sig);
    TempDir dir;
    dir.write("flag.srt", "");
    BatchStation s({"load", "network"}, dir.path());
    ASSERT_TRUE(s.err_says("running")) << s.err();
    EXPECT_TRUE(dir.has("1"));  // the private load file, while it runs
    std::this_thread::sleep_for(100ms);
    ASSERT_EQ(::kill(s.pid(), sig), 0);
    EXPECT_EQ(s.wait(), 0) << s.err();
    EXPECT_NE(s.out().find("ended by a signal"), std::string::npos) << s.out();
    const auto r = records(dir.file("load1.jsonl"));
    ASSERT_EQ(r.size(), 1u);
    EXPECT_EQ(r[0]["ended_by"], "signal");
    EXPECT_GT(r[0]["counts"]["writes"].get<long>(), 0);
    EXPECT_TRUE(r[0]["clock"]["fin_seen_utc"].is_null());
    EXPECT_FALSE(dir.has("1"));
    EXPECT_FALSE(dir.has("flag.fin"));  // a load station never makes a flag
  }
  // A signal while waiting for the start: no run, no record, status 0.
  TempDir dir;
  BatchStation s({"load", "directory"}, dir.path());
  ASSERT_TRUE(s.err_says("waiting for flag.srt")) << s.err();
  ASSERT_EQ(::kill(s.pid(), SIGTERM), 0);
  EXPECT_EQ(s.wait(), 0) << s.err();
  EXPECT_NE(s.err().find("stopped while waiting for flag.srt; no run"), std::string::npos);
  EXPECT_TRUE(s.out().empty()) << s.out();
  EXPECT_TRUE(records(dir.file("load1.jsonl")).empty());
}

// The claim file proves the number and shows the station: present from the
// number's taking to the end, its state following the run, gone on every way
// out (the run's end, a signal while waiting, a signal while settling), and
// named in the record.
TEST(BatchLoad, HoldsItsClaimFileWhileItRunsAndRemovesItOnEveryWayOut) {
  const std::string host = settings::claim_host(files::host_facts().host);
  const auto claims = [](const TempDir& dir) {
    std::vector<std::string> out;
    for (const std::string& n : dir.names())
      if (n.rfind("claim.", 0) == 0) out.push_back(n);
    return out;
  };
  enum class End { finish_flag, signal_waiting, signal_settling };
  struct Case {
    const char* what;
    End end;
  } cases[] = {{"run to flag.fin", End::finish_flag},
               {"SIGTERM while waiting", End::signal_waiting},
               {"SIGINT while settling", End::signal_settling}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TempDir dir;
    BatchStation s({"load", "directory"}, dir.path());
    const std::string name = "claim.1." + std::to_string(s.pid()) + "." + host;
    const auto deadline = std::chrono::steady_clock::now() + 10s;
    while (!dir.has(name) && std::chrono::steady_clock::now() < deadline)
      std::this_thread::sleep_for(5ms);
    ASSERT_TRUE(dir.has(name)) << s.err();
    if (c.end == End::signal_settling) {
      ASSERT_EQ(::kill(s.pid(), SIGINT), 0);
      EXPECT_EQ(s.wait(), 0) << s.err();
      EXPECT_NE(s.err().find("stopped while proving station number 1; no run"), std::string::npos)
          << s.err();
      EXPECT_TRUE(claims(dir).empty());
      continue;
    }
    ASSERT_TRUE(s.err_says("waiting for flag.srt")) << s.err();
    EXPECT_EQ(claims(dir), std::vector<std::string>{name});
    const std::string text = dir.read(name);
    EXPECT_EQ(text.size(), settings::kClaimBytes);
    for (const char* line : {"role=load\n", "load=directory\n", "state=waiting\n"})
      EXPECT_NE(text.find(line), std::string::npos) << line << text;
    if (c.end == End::signal_waiting) {
      ASSERT_EQ(::kill(s.pid(), SIGTERM), 0);
      EXPECT_EQ(s.wait(), 0) << s.err();
      EXPECT_TRUE(claims(dir).empty());
      continue;
    }
    dir.write("flag.srt", "");
    ASSERT_TRUE(s.err_says("running")) << s.err();
    EXPECT_NE(dir.read(name).find("state=running\n"), std::string::npos);
    dir.write("flag.fin", "");
    ASSERT_EQ(s.wait(), 0) << s.err();
    EXPECT_TRUE(claims(dir).empty());
    const auto r = records(dir.file("load1.jsonl"));
    ASSERT_EQ(r.size(), 1u);
    const json& nc = r[0]["number_claim"];
    EXPECT_EQ(nc["file"], name);
    EXPECT_EQ(nc["settle_s"], 2.0);  // no check of this directory: the default
    EXPECT_EQ(nc["settle_from"], "default");
    EXPECT_EQ(nc["given_up"], json::array());
    EXPECT_EQ(nc["shared_with"], json::array());
  }
}

// Another host's lines in this station's loadN.jsonl while it holds the
// number (an interactive station that took the same number writes there):
// said on standard error and kept in the record.
TEST(BatchLoad, SaysWhenAnotherHostWritesUnderItsNumber) {
  TempDir dir;
  BatchStation s({"load", "directory"}, dir.path());
  ASSERT_TRUE(s.err_says("waiting for flag.srt")) << s.err();
  std::ofstream(dir.file("load1.jsonl"), std::ios::app)
      << R"({"kind":"load","schema":1,"host":"otherpc","station":1})"
      << "\n";
  dir.write("flag.srt", "");
  ASSERT_TRUE(s.err_says("running")) << s.err();
  dir.write("flag.fin", "");
  ASSERT_EQ(s.wait(), 0) << s.err();
  EXPECT_NE(s.err().find("otherpc also holds station number 1"), std::string::npos) << s.err();
  const auto r = records(dir.file("load1.jsonl"));
  ASSERT_EQ(r.size(), 2u);
  EXPECT_EQ(r[1]["number_claim"]["shared_with"], json::array({"otherpc"}));
}

// A view that never shows "flag.fin" (none is made here): the station ends
// when the test's record appears in timed.jsonl, or when flag.srt has been
// gone longer than its look-up lags (here 0 s measured, so 5 s); a record
// older than the run does not end it.
TEST(BatchLoad, EndsWithoutTheFinishFlagOnTheTestsRecordOrTheStartFlagGone) {
  struct Case {
    const char* name;
    bool old_record;     // a test record in timed.jsonl before the run
    bool append_record;  // the test's record appended during the run
    bool remove_start;   // flag.srt removed during the run
    bool make_finish;    // flag.fin made after a while
    const char* ended_by;
    const char* said;  // in the result line
    double least_s, most_s;
  };
  const Case cases[] = {
      {"the test's record", false, true, false, false, "test_record",
       "ended by the test's record in timed.jsonl", 0, 3},
      {"flag.srt gone", false, false, true, false, "start_flag_gone", "ended by flag.srt gone", 5,
       8},
      {"an older record, then flag.fin", true, false, false, true, "finish_flag",
       "ended by flag.fin", 1.5, 4},
  };
  const std::string test_line = R"({"kind":"test","schema":1})"
                                "\n";
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    const auto append_record = [&] {
      std::ofstream(dir.file("timed.jsonl"), std::ios::app) << test_line;
    };
    if (c.old_record) append_record();
    // Raised once the station waits (after its number's settle time), so the
    // lag its sighting measures is its view's, not its start-up's.
    BatchStation s({"load", "directory"}, dir.path());
    ASSERT_TRUE(s.err_says("waiting for flag.srt")) << s.err();
    dir.write("flag.srt", "");
    ASSERT_TRUE(s.err_says("running")) << s.err();
    std::this_thread::sleep_for(300ms);
    const auto t0 = std::chrono::steady_clock::now();
    if (c.append_record) append_record();
    if (c.remove_start) ::unlink(dir.file("flag.srt").c_str());
    if (c.make_finish) {
      std::this_thread::sleep_for(2s);
      dir.write("flag.fin", "");
    }
    ASSERT_EQ(s.wait(20s), 0) << s.err();
    const double took =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    EXPECT_GE(took, c.least_s);
    EXPECT_LE(took, c.most_s);
    EXPECT_NE(s.out().find(c.said), std::string::npos) << s.out();
    const auto r = records(dir.file("load1.jsonl"));
    ASSERT_EQ(r.size(), 1u);
    EXPECT_EQ(r[0]["ended_by"], c.ended_by);
    EXPECT_EQ(r[0]["clock"]["fin_seen_utc"].is_null(), std::string(c.ended_by) != "finish_flag");
    EXPECT_FALSE(dir.has("1"));
    EXPECT_FALSE(dir.has("flag.fin") && !c.make_finish);  // a load station never makes a flag
  }
}

// A flag.srt older than an hour is one a test left behind: a waiting station
// refuses to start on it (saying its age) unless --force; a younger one, or a
// station that does not wait, starts. flag.fin is present, so a run that
// starts does one operation.
TEST(BatchLoad, RefusesAStartFlagOlderThanAnHourWithoutForce) {
  struct Case {
    const char* name;
    const char* age;  // for touch -d
    std::vector<std::string> args;
    bool runs;
  };
  const Case cases[] = {
      {"two hours", "2 hours ago", {"load", "directory"}, false},
      {"three days", "3 days ago", {"load", "network"}, false},
      {"two hours, --force", "2 hours ago", {"load", "directory", "--force"}, true},
      {"two hours, --no-wait", "2 hours ago", {"load", "disk", "--no-wait"}, true},
      {"half an hour", "30 minutes ago", {"load", "directory"}, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    dir.write("flag.srt", "");
    dir.write("flag.fin", "");
    const std::string touch = "touch -d '" + std::string(c.age) + "' " + dir.file("flag.srt");
    ASSERT_EQ(std::system(touch.c_str()), 0);
    const KarvoldRun r = run_karvold(c.args, dir.path());
    if (c.runs) {
      EXPECT_EQ(r.status, 0) << r.err;
      EXPECT_EQ(records(dir.file("load1.jsonl")).size(), 1u);
    } else {
      EXPECT_EQ(r.status, 1);
      const std::string said = std::string("karvold load: flag.srt is ") +
                               (c.age[0] == '2' ? "2 h 00 min" : "3 d 0 h") + " old";
      EXPECT_NE(r.err.find(said), std::string::npos) << r.err;
      EXPECT_NE(r.err.find("--force starts on it"), std::string::npos) << r.err;
      EXPECT_EQ(dir.names(), (std::vector<std::string>{"flag.fin", "flag.srt"}));  // no number
    }
  }
}

// A current directory deleted under the command is refused before anything
// runs, with the errno's text first.
TEST(BatchLoad, ADeletedCurrentDirectoryIsRefused) {
  for (const std::vector<std::string>& args :
       {std::vector<std::string>{"load", "directory", "--no-wait"},
        std::vector<std::string>{"test", "--size", "1"},
        std::vector<std::string>{"check", "--size", "1"}}) {
    SCOPED_TRACE(args[0]);
    TempDir dir;
    const std::string gone = dir.file("gone");
    ASSERT_EQ(::mkdir(gone.c_str(), 0755), 0);
    const KarvoldRun r = run_karvold(args, gone, 30s, [&] { ASSERT_EQ(::rmdir(gone.c_str()), 0); });
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.err.find("karvold " + args[0] +
                         ": the current directory: No such file or directory (it was deleted"),
              std::string::npos)
        << r.err;
    EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << r.err;
    EXPECT_TRUE(dir.names().empty());
  }
}

// --latency: the record carries each operation kind's whole histogram and
// its per-second summaries in server time; the counts agree with the run's.
// Without it the record has no latency at all.
TEST(BatchLoad, LatencyRecordsEachOperationKindPerSecond) {
  struct Case {
    std::vector<std::string> args;
    std::vector<std::string> kinds;
  };
  const Case cases[] = {
      {{"load", "network", "--reads", "2", "--latency"}, {"write", "read", "commit"}},
      {{"load", "disk", "--latency"}, {"read"}},
      {{"load", "directory", "--latency"}, {"lookup"}},
      {{"load", "directory"}, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.args[1] + (c.kinds.empty() ? "" : " --latency"));
    TempDir dir;
    dir.write("flag.srt", "");
    BatchStation s(c.args, dir.path());
    ASSERT_TRUE(s.err_says("running")) << s.err();
    std::this_thread::sleep_for(1500ms);
    dir.write("flag.fin", "");
    ASSERT_EQ(s.wait(), 0) << s.err();
    const auto r = records(dir.file("load1.jsonl"));
    ASSERT_EQ(r.size(), 1u);
    if (c.kinds.empty()) {
      EXPECT_FALSE(r[0].contains("latency"));
      continue;
    }
    const json& l = r[0]["latency"];
    EXPECT_EQ(l["operations"], c.kinds);
    const json& n = r[0]["counts"];
    const long ops = n.value("writes", n.value("total", 0L));
    const std::map<std::string, long> expected = {{"write", ops},
                                                  {"read", c.kinds.size() == 3 ? 2 * ops : ops},
                                                  {"commit", 3 * ops},
                                                  {"lookup", ops}};
    ASSERT_GE(l["seconds"].size(), 2u);
    for (const std::string& k : c.kinds) {
      SCOPED_TRACE(k);
      const json& w = l["whole"][k];
      EXPECT_EQ(w["count"].get<long>(), expected.at(k));
      EXPECT_EQ(w["histogram"]["count"], w["count"]);
      EXPECT_LE(w["p50_ns"].get<long>(), w["p99_ns"].get<long>());
      EXPECT_LE(w["p99_ns"].get<long>(), w["max_ns"].get<long>());
      long per_second = 0;
      for (const json& sec : l["seconds"]) per_second += sec[k][0].get<long>();
      EXPECT_EQ(per_second, expected.at(k));
    }
    for (std::size_t i = 0; i < l["seconds"].size(); ++i) {
      EXPECT_EQ(l["seconds"][i]["second"], i);
      EXPECT_TRUE(l["seconds"][i]["server_utc"].is_string());
    }
    EXPECT_EQ(l["seconds_dropped"], 0);
  }
}

// --runs 2: after the first test's "flag.fin" the station waits until it is
// gone, so the second run is not stopped by the old flag.
TEST(BatchLoad, ConsecutiveRunsWaitForTheLastFinishFlagToGo) {
  TempDir dir;
  dir.write("flag.srt", "");
  BatchStation s({"load", "directory", "--runs", "2"}, dir.path());
  ASSERT_TRUE(s.err_says("running")) << s.err();
  dir.write("flag.fin", "");
  ASSERT_TRUE(s.err_says("waiting for flag.fin to go")) << s.err();
  std::this_thread::sleep_for(300ms);
  EXPECT_TRUE(s.err_says("running", 1, 0s));  // not a second time yet
  EXPECT_FALSE(s.err_says("running", 2, 0s));
  ::unlink(dir.file("flag.fin").c_str());
  ASSERT_TRUE(s.err_says("running", 2)) << s.err();
  std::this_thread::sleep_for(300ms);
  dir.write("flag.fin", "");
  ASSERT_EQ(s.wait(), 0) << s.err();
  const auto r = records(dir.file("load1.jsonl"));
  ASSERT_EQ(r.size(), 2u);
  for (const json& j : r) {
    EXPECT_EQ(j["ended_by"], "finish_flag");
    EXPECT_GT(j["counts"]["total"].get<long>(), 1) << "each run ran, not one operation";
  }
}

// Where no station can run: a clear line on standard error, status 1, and
// nothing of the station's own left behind.
TEST(BatchLoad, NoStationWhereNoNumberCanBeTaken) {
  {  // another station's number hold that never goes
    TempDir dir;
    dir.write("getnum.hld", "");
    const KarvoldRun r = run_karvold({"load", "directory", "--no-wait"}, dir.path(), 30s);
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.err.find("getnum.hld stays present"), std::string::npos) << r.err;
    EXPECT_EQ(dir.names(), std::vector<std::string>{"getnum.hld"});
  }
  // A read-only share: a small tmpfs of the test's own, remounted read-only.
  std::string why;
  const auto fs = testing::MountedFs::make(testing::MountedFs::Kind::tmpfs, 1, why);
  if (!fs) GTEST_SKIP() << why;
  ASSERT_TRUE(fs->remount(true));
  const KarvoldRun r = run_karvold({"load", "network", "--no-wait"}, fs->path());
  EXPECT_EQ(r.status, 1);
  EXPECT_NE(r.err.find("number.ini cannot be opened"), std::string::npos) << r.err;
  EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << r.err;
}

// A record that cannot be written fails the command (status 1), after the
// result line.
TEST(BatchLoad, ARecordThatCannotBeWrittenFailsTheCommand) {
  TempDir dir;
  TempDir outside;
  outside.write("victim", "precious");
  ASSERT_EQ(::symlink(outside.file("victim").c_str(), dir.file("load1.jsonl").c_str()), 0);
  dir.write("flag.fin", "");  // a run that starts while flag.fin exists does one operation
  const KarvoldRun r = run_karvold({"load", "directory", "--no-wait"}, dir.path());
  EXPECT_EQ(r.status, 1);
  EXPECT_NE(r.out.find("total 1,"), std::string::npos) << r.out;
  EXPECT_NE(r.err.find("not recorded: load1.jsonl is a symbolic link (not followed)"),
            std::string::npos)
      << r.err;
  EXPECT_EQ(outside.read("victim"), "precious");
}

// A station whose clock is hours off (faketime around it, the monotonic clock
// and the files' times left alone): its record maps the flags' sightings back
// to the server's clock, so the delays are those of a station on time.
TEST(BatchLoad, AClockHoursOffUnderFaketimeGivesServerTimes) {
  if (std::system("command -v faketime >/dev/null 2>&1") != 0)
    GTEST_SKIP() << "faketime is not installed (apt-get install faketime)";
  TempDir dir;
  ::setenv("FAKETIME_DONT_FAKE_MONOTONIC", "1", 1);
  ::setenv("NO_FAKE_STAT", "1", 1);
  BatchStation s({"load", "directory"}, dir.path(), {"faketime", "-f", "-7h"});
  ::unsetenv("FAKETIME_DONT_FAKE_MONOTONIC");
  ::unsetenv("NO_FAKE_STAT");
  ASSERT_TRUE(s.err_says("waiting for flag.srt")) << s.err();
  dir.write("flag.srt", "");
  ASSERT_TRUE(s.err_says("running")) << s.err();
  std::this_thread::sleep_for(300ms);
  dir.write("flag.fin", "");
  ASSERT_EQ(s.wait(), 0) << s.err();
  struct stat srt {
  }, fin{};
  ASSERT_EQ(::stat(dir.file("flag.srt").c_str(), &srt), 0);
  ASSERT_EQ(::stat(dir.file("flag.fin").c_str(), &fin), 0);
  const auto r = records(dir.file("load1.jsonl"));
  ASSERT_EQ(r.size(), 1u);
  const json& c = r[0]["clock"];
  const double u = c["uncertainty_s"].get<double>();
  EXPECT_NEAR(c["mapping_offset_s"].get<double>(), 7 * 3600.0, u + 0.01);
  auto secs = [](const json& t) {
    std::tm tm{};
    int ms = 0;
    std::sscanf(t.get<std::string>().c_str(), "%d-%d-%dT%d:%d:%d.%dZ", &tm.tm_year, &tm.tm_mon,
                &tm.tm_mday, &tm.tm_hour, &tm.tm_min, &tm.tm_sec, &ms);
    tm.tm_year -= 1900;
    tm.tm_mon -= 1;
    return static_cast<double>(::timegm(&tm)) + ms / 1000.0;
  };
  auto mtime = [](const struct stat& sb) {
    return static_cast<double>(sb.st_mtim.tv_sec) + static_cast<double>(sb.st_mtim.tv_nsec) / 1e9;
  };
  // The local sightings are 7 hours behind; in server time they follow the flags.
  EXPECT_NEAR(secs(c["srt_seen_utc"]) - mtime(srt), -7 * 3600.0, 60);
  const double start_delay = secs(c["srt_seen_server_utc"]) - mtime(srt);
  const double stop_delay = secs(c["fin_seen_server_utc"]) - mtime(fin);
  std::printf("faketime -7h: offset %.3f s, start delay %.3f s, stop delay %.3f s (+-%.3f s)\n",
              c["mapping_offset_s"].get<double>(), start_delay, stop_delay, u);
  EXPECT_GE(start_delay, -u - 0.001);
  EXPECT_LE(start_delay, u + 1.0);  // the station started after the flag
  EXPECT_GE(stop_delay, -u - 0.001);
  EXPECT_LE(stop_delay, u + 0.1);
}

}  // namespace
}  // namespace karvold::testing
