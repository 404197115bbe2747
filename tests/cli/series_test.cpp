// cli/series_test.cpp - `karvold test --trials`: the order of the trials over
// the directories, the series a run leaves (records, flags raised once, a
// load that spans every trial), a signal that ends a series, and the inputs
// refused before any trial.
#include "cli/series.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <set>
#include <sstream>

#include "support/run_karvold.hpp"
#include "support/temp_dir.hpp"

namespace karvold::testing {
namespace {

using Order = std::vector<std::size_t>;

std::vector<nlohmann::json> lines_of(const std::string& text) {
  std::vector<nlohmann::json> out;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) out.push_back(nlohmann::json::parse(line));
  return out;
}

std::vector<nlohmann::json> records_in(const std::string& dir) {
  const std::string path = dir + "/timed.jsonl";
  if (!std::filesystem::exists(path)) return {};
  std::ifstream in(path);
  std::stringstream text;
  text << in.rdbuf();
  return lines_of(text.str());
}

// /bin/sh in a mount namespace of its own, in `dir`: "$K" is the built karvold.
KarvoldRun shell(const std::string& script, const std::string& dir) {
  return run_program(
      {"/usr/bin/unshare", "--mount", "--propagation", "private", "/bin/sh", "-c", script},
      ProgramOptions(dir, {"K=" KARVOLD_BINARY}));
}

TEST(Series, TrialsRotateOverTheDirectoriesRoundByRound) {
  struct Case {
    std::size_t dirs;
    int trials;
    Order order;
  } cases[] = {
      {1, 3, {0, 0, 0}},
      {2, 3, {0, 1, 1, 0, 0, 1}},
      {2, 4, {0, 1, 1, 0, 0, 1, 1, 0}},
      {3, 3, {0, 1, 2, 1, 2, 0, 2, 0, 1}},
      {3, 4, {0, 1, 2, 1, 2, 0, 2, 0, 1, 0, 1, 2}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.dirs) + " dirs, " + std::to_string(c.trials) + " trials");
    EXPECT_EQ(cli::interleaved_order(c.dirs, c.trials), c.order);
  }
}

TEST(Series, IdentifiersNameTheHostAndTimeAndDifferPerDirectory) {
  // 2026-12-23T14:40:05Z
  const auto ids = cli::series_ids("vm", 1798036805LL * 1'000'000'000, 3);
  ASSERT_EQ(ids.size(), 3u);
  EXPECT_EQ(std::set<std::string>(ids.begin(), ids.end()).size(), 3u);
  for (const std::string& id : ids) {
    EXPECT_EQ(id.rfind("vm-20261223T144005Z-", 0), 0u) << id;
    EXPECT_EQ(id.size(), std::string("vm-20261223T144005Z-").size() + 8) << id;
  }
}

// Three trials in one directory: three records of one series, each its own
// window in order; one disk load run that waited for flag.srt spans all
// three, so the flags were raised once and lowered once.
TEST(Series, ThreeTrialsLeaveOneSeriesUnderOneRaisingOfTheFlags) {
  TempDir dir;
  const KarvoldRun r = shell(
      "\"$K\" load disk --runs 1 >load.out 2>&1 & l=$!; "
      "i=0; while ! grep -qs clock load*.jsonl && [ $i -lt 200 ]; do sleep 0.05; i=$((i+1)); done; "
      "\"$K\" test --trials 3 --size 1 --fin-hold 20; s=$?; wait $l; echo load=$?; exit $s",
      dir.path());
  ASSERT_EQ(r.status, 0) << r.out << r.err;
  EXPECT_NE(r.out.find("load=0"), std::string::npos) << r.out;
  EXPECT_FALSE(dir.has("flag.srt"));
  EXPECT_FALSE(dir.has("flag.fin"));
  const auto recs = records_in(dir.path());
  ASSERT_EQ(recs.size(), 3u);
  std::string last_end;
  for (int t = 0; t < 3; ++t) {
    SCOPED_TRACE("trial " + std::to_string(t + 1));
    const auto& rec = recs[t];
    EXPECT_EQ(rec["series"]["id"], recs[0]["series"]["id"]);
    EXPECT_EQ(rec["series"]["trial"], t + 1);
    EXPECT_EQ(rec["series"]["trials"], 3);
    EXPECT_EQ(rec["outcome"]["complete"], true);
    // Each trial's passes as a single test's: a timed flush after each write pass.
    EXPECT_EQ(rec["io"]["flush_after_writes"], true);
    for (const auto& m : rec["measurements"])
      EXPECT_EQ(m.contains("flush_ns"), m["operation"].get<std::string>().ends_with("write"))
          << m["operation"];
    const std::string srt = rec["flags"]["srt_server_utc"], fin = rec["flags"]["fin_server_utc"];
    EXPECT_LE(last_end, srt);
    EXPECT_LE(srt, fin);
    last_end = fin;
  }
  // Three blocks in timed.dat, one per trial.
  EXPECT_EQ(recs[1]["timed_dat"]["written"], true);
  EXPECT_LT(recs[0]["timed_dat"]["offset"], recs[1]["timed_dat"]["offset"]);
  EXPECT_LT(recs[1]["timed_dat"]["offset"], recs[2]["timed_dat"]["offset"]);
  // One load run, its record in after the last trial: the summary shows it
  // under each of the three trials.
  std::size_t load_records = 0;
  for (const auto& e : std::filesystem::directory_iterator(dir.path())) {
    const std::string name = e.path().filename();
    if (name.rfind("load", 0) != 0 || name.find(".jsonl") == std::string::npos) continue;
    std::ifstream in(e.path());
    for (std::string line; std::getline(in, line);)
      load_records += nlohmann::json::parse(line).value("kind", "") == "load";
  }
  EXPECT_EQ(load_records, 1u);
  std::size_t shown = 0;
  for (std::size_t p = r.out.find("    load: station "); p != std::string::npos;
       p = r.out.find("    load: station ", p + 1))
    ++shown;
  EXPECT_EQ(shown, 3u) << r.out;
  // The statistics: one row per measurement, each over 3 trials at 75%.
  EXPECT_NE(r.out.find("3 of 3 trials complete, 1 MB"), std::string::npos) << r.out;
  std::size_t rows = 0;
  for (std::size_t p = r.out.find("75%  n=3"); p != std::string::npos;
       p = r.out.find("75%  n=3", p + 1))
    ++rows;
  EXPECT_EQ(rows, 12u) << r.out;
  // Progress names the trial and the pass.
  EXPECT_NE(r.err.find("trial 3/3: 12/12 Random Write, 16384 B"), std::string::npos) << r.err;
}

// Two directories, two trials each: A B, then B A; one series per
// directory, each with its own identifier.
TEST(Series, TrialsInterleaveOverTwoDirectories) {
  TempDir top;
  std::filesystem::create_directory(top.file("A"));
  std::filesystem::create_directory(top.file("B"));
  const KarvoldRun r =
      run_karvold({"test", "--trials", "2", "--dirs", "A,B", "--size", "1", "--json", "--no-flush"},
                  top.path());
  ASSERT_EQ(r.status, 0) << r.err;
  const auto a = records_in(top.file("A")), b = records_in(top.file("B"));
  ASSERT_EQ(a.size(), 2u);
  ASSERT_EQ(b.size(), 2u);
  EXPECT_NE(a[0]["series"]["id"], b[0]["series"]["id"]);
  EXPECT_EQ(a[0]["series"]["id"], a[1]["series"]["id"]);
  EXPECT_EQ(b[0]["series"]["id"], b[1]["series"]["id"]);
  for (const auto& rec : {a[0], a[1], b[0], b[1]}) {  // --no-flush held for every trial
    EXPECT_EQ(rec["io"]["flush_after_writes"], false);
    for (const auto& m : rec["measurements"]) EXPECT_FALSE(m.contains("flush_ns"));
  }
  // In time: A1 B1 B2 A2.
  const std::vector<std::string> starts{a[0]["start_utc"], b[0]["start_utc"], b[1]["start_utc"],
                                        a[1]["start_utc"]};
  EXPECT_TRUE(std::is_sorted(starts.begin(), starts.end()));
  // --json prints each trial's record in run order.
  const auto printed = lines_of(r.out);
  ASSERT_EQ(printed.size(), 4u);
  EXPECT_EQ(printed[2], b[1]);
  EXPECT_NE(r.err.find("trial 2/2 in B: 1/12 "), std::string::npos) << r.err;
  for (const char* d : {"A", "B"}) {
    EXPECT_FALSE(std::filesystem::exists(top.file(d) + "/flag.srt")) << d;
    EXPECT_FALSE(std::filesystem::exists(top.file(d) + "/flag.fin")) << d;
  }
}

// A signal ends the series: the trials done keep their records, the trial
// it cut keeps its record so far, and standard error says so.
TEST(Series, ASignalEndsTheSeriesWithTheTrialsDone) {
  TempDir dir;
  const KarvoldRun r = shell(
      "\"$K\" test --trials 3 --size 4 & p=$!; i=0; "
      "while [ \"$(cat timed.jsonl 2>/dev/null | wc -l)\" -lt 1 ] && [ $i -lt 600 ]; do "
      "sleep 0.02; i=$((i+1)); done; sleep 0.2; kill -TERM $p; wait $p; echo status=$?; ls -A",
      dir.path());
  EXPECT_NE(r.out.find("status=143"), std::string::npos) << r.out << r.err;
  EXPECT_NE(r.err.find("karvold test: the series was ended by a signal in trial 2/3: timed.jsonl "
                       "holds the records of the trials done (1) and that trial's record so far"),
            std::string::npos)
      << r.err;
  EXPECT_EQ(r.out.find("flag.srt"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("flag.fin\n"), std::string::npos) << r.out;
  const auto recs = records_in(dir.path());
  ASSERT_EQ(recs.size(), 2u);
  EXPECT_EQ(recs[0]["outcome"]["complete"], true);
  EXPECT_EQ(recs[1]["series"]["trial"], 2);
  EXPECT_EQ(recs[1]["outcome"]["failure"]["reason"], "the station was ended by a signal");
}

// Refused before any trial: nothing is left in any directory.
TEST(Series, BadTrialsAndDirsAreRefusedBeforeAnyTrial) {
  if (std::system("/usr/bin/unshare --mount true 2>/dev/null") != 0)
    GTEST_SKIP() << "no mount namespace here";
  struct Case {
    const char* name;
    const char* args;  // after "$K" test --size 1
    int status;
    const char* says;
  } cases[] = {
      {"no trials", "--trials 0", 2, "--trials: takes a whole number, 2..100 (not 0)"},
      {"one trial", "--trials 1", 2, "--trials: takes a whole number, 2..100 (not 1)"},
      {"too many", "--trials 101", 2, "--trials: takes a whole number, 2..100 (not 101)"},
      {"not a number", "--trials abc", 2, "--trials: takes a whole number, 2..100 (not abc)"},
      {"dirs without trials", "--dirs A,B", 2, "karvold test: --dirs: with --trials only"},
      {"one directory", "--trials 2 --dirs A", 2,
       "karvold test: --dirs: takes 2..8 directories parted by commas (1 given)"},
      {"the same twice", "--trials 2 --dirs A,A", 2,
       "--dirs: A: the same directory as A (each series needs its own)"},
      {"the same by another path", "--trials 2 --dirs A,./B/../A/", 2,
       "--dirs: ./B/../A/: the same directory as A"},
      {"the same through a link", "--trials 2 --dirs L,A", 2, "--dirs: A: the same directory as L"},
      {"not writable", "--trials 2 --dirs A,RO", 2,
       "--dirs: RO: not writable (Read-only file system)"},
      {"another file system", "--trials 2 --dirs A,T", 2,
       "--dirs: T: on another file system than the current directory, the share the load "
       "stations watch"},
      {"missing", "--trials 2 --dirs A,none", 2, "--dirs: none: No such file or directory"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir top;
    const KarvoldRun r = shell(
        "mkdir A B RO T && ln -s A L && mount --bind RO RO && mount -o remount,bind,ro RO RO && "
        "mount -t tmpfs tmpfs T && \"$K\" test --size 1 " +
            std::string(c.args) + "; s=$?; ls -A A B RO T; exit $s",
        top.path());
    EXPECT_EQ(r.status, c.status) << r.err;
    EXPECT_NE(r.err.find(c.says), std::string::npos) << r.err;
    EXPECT_EQ(r.out, "A:\n\nB:\n\nRO:\n\nT:\n") << "nothing was run";
    EXPECT_EQ(top.names(), (std::vector<std::string>{"A", "B", "L", "RO", "T"}));
  }
}

}  // namespace
}  // namespace karvold::testing
