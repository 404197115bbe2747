// cli/test_command_test.cpp - `karvold test` run as a script runs it (no
// terminal, standard input closed): exit statuses, what it leaves in the
// shared directory, the record it prints and appends, the hold of flag.fin.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <regex>
#include <sstream>

#include "results/records.hpp"
#include "support/mounted_fs.hpp"
#include "support/run_karvold.hpp"
#include "support/temp_dir.hpp"

namespace karvold::testing {
namespace {

using Names = std::vector<std::string>;

// Runs `script` with /bin/sh in a mount namespace of its own, in `dir`, with
// standard input closed and no TERM: "$K" is the built karvold.
KarvoldRun shell(const std::string& script, const std::string& dir) {
  return run_program(
      {"/usr/bin/unshare", "--mount", "--propagation", "private", "/bin/sh", "-c", script},
      ProgramOptions(dir, {"K=" KARVOLD_BINARY}));
}

std::vector<nlohmann::json> records(const TempDir& dir) {
  std::vector<nlohmann::json> out;
  std::istringstream in(dir.has("timed.jsonl") ? dir.read("timed.jsonl") : "");
  for (std::string line; std::getline(in, line);) out.push_back(nlohmann::json::parse(line));
  return out;
}

// Seconds from the last record's flag.fin (its mtime, this machine's clock)
// to now: how long the test went on after raising it, when called as the
// test has ended. -1 without a record that holds the flag's time.
double seconds_since_fin(const TempDir& dir) {
  const auto now = std::chrono::system_clock::now();
  const auto recs = records(dir);
  if (recs.empty() || !recs.back()["flags"]["fin_server_utc"].is_string()) return -1;
  const auto fin = results::parse_utc(recs.back()["flags"]["fin_server_utc"].get<std::string>());
  if (!fin) return -1;
  const auto since_epoch =
      std::chrono::duration_cast<std::chrono::nanoseconds>(now.time_since_epoch()).count();
  return static_cast<double>(since_epoch - *fin) / 1e9;
}

TEST(TestCommand, CompleteTestPrintsTheSummaryOrTheRecordAndLeavesOnlyItsFiles) {
  TempDir dir;
  const KarvoldRun r =
      run_karvold({"test", "--size", "1", "--comment", "batch \"one\""}, dir.path());
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(dir.names(), (Names{"timed.dat", "timed.jsonl"}));  // no flag, no test file
  // Progress without a terminal: one line per measurement, before it runs.
  EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 12) << r.err;
  EXPECT_EQ(r.err.rfind("1/12 Sequential Write, 512 B, elapsed 0:00\n", 0), 0u) << r.err;
  EXPECT_NE(r.err.find("\n12/12 Random Write, 16384 B, elapsed "), std::string::npos) << r.err;
  EXPECT_NE(r.err.find(" left\n"), std::string::npos) << r.err;
  const auto recs = records(dir);
  ASSERT_EQ(recs.size(), 1u);
  // The summary's figures are those of the nanosecond clock.
  for (const auto& m : recs[0]["measurements"]) {
    char precise[64];
    std::snprintf(precise, sizeof precise, "%.4f",
                  m["bytes"].get<double>() * 8 / m["elapsed_ns"].get<double>() * 1000);
    EXPECT_NE(r.out.find(precise), std::string::npos) << r.out;
  }
  EXPECT_NE(r.out.find("Figures by the nanosecond clock"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("Read average " + recs[0]["averages"]["read_shown"].get<std::string>()),
            std::string::npos);
  EXPECT_NE(r.out.find(std::to_string(recs[0]["verdicts"].size()) + " verdicts"),
            std::string::npos);
  EXPECT_NE(r.out.find("not-network: "), std::string::npos) << r.out;
  EXPECT_EQ(recs[0]["comment"], "batch \"one\"");
  EXPECT_EQ(recs[0]["file_size_bytes"], 1048576);
  EXPECT_EQ(recs[0]["station"], 0);
  EXPECT_EQ(recs[0]["io"]["flush_after_writes"], true);  // a timed flush after each write pass
  // The block went to timed.dat with the options' texts.
  EXPECT_NE(dir.read("timed.dat").find("\r\nFile Size :1 MBytes \r\nComment   :batch \"one\" \r\n"),
            std::string::npos);

  // --json: the very record appended, as one line; --no-flush says so in it.
  const KarvoldRun j = run_karvold({"test", "--size", "1", "--json", "--no-flush"}, dir.path());
  ASSERT_EQ(j.status, 0) << j.err;
  const auto recs2 = records(dir);
  ASSERT_EQ(recs2.size(), 2u);
  EXPECT_EQ(nlohmann::json::parse(j.out), recs2[1]);
  EXPECT_EQ(recs2[1]["io"]["flush_after_writes"], false);
  for (const auto& m : recs2[1]["measurements"]) EXPECT_FALSE(m.contains("flush_ns"));
}

// On 4096-byte sectors 512-byte direct I/O is refused: the test runs those
// passes buffered and the others direct, its record and verdict say so, and
// check said beforehand what the test would do, in the same words.
TEST(TestCommand, IoModePerBlockSizeOnAFileSystemOf4096ByteSectors) {
  std::string why;
  const auto fs = MountedFs::make(MountedFs::Kind::ext4_4k_sectors, 64, why);
  if (!fs) GTEST_SKIP() << why;
  const KarvoldRun c = run_karvold({"check", "--size", "4", "--json"}, fs->path());
  const auto check = nlohmann::json::parse(c.out, nullptr, false);
  ASSERT_TRUE(check.is_object()) << c.out << c.err;
  std::string plan, sampled;
  for (const auto& f : check["findings"]) {
    if (f["probe"] == "direct_io") plan = f["figures"]["plan"].get<std::string>();
    if (f["probe"] == "estimate") sampled = f["figures"]["plan"].get<std::string>();
  }
  EXPECT_EQ("the test runs " + sampled, plan);  // the timed sample in the test's modes
  EXPECT_EQ(plan,
            "the test runs the 512-byte passes with buffered I/O, the 4096- and 16384-byte passes "
            "with direct I/O");

  const KarvoldRun r = run_karvold({"test", "--size", "4", "--json"}, fs->path());
  ASSERT_EQ(r.status, 0) << r.err;
  const auto rec = nlohmann::json::parse(r.out);
  EXPECT_EQ(rec["io"]["mode"], "mixed");
  EXPECT_EQ(rec["io"]["alignment"], 4096);
  ASSERT_EQ(rec["measurements"].size(), 12u);
  for (const auto& m : rec["measurements"]) {
    SCOPED_TRACE(m.dump());
    EXPECT_EQ(m["io_mode"], m["block"] == 512 ? "buffered" : "direct");
  }
  std::size_t buffered_io = 0;
  for (const auto& v : rec["verdicts"])
    if (v["code"] == "buffered-io") {
      ++buffered_io;
      EXPECT_NE(v["sentence"].get<std::string>().find("The test ran " + plan.substr(14)),
                std::string::npos)
          << v["sentence"];
    }
  EXPECT_EQ(buffered_io, 1u);
}

// --latency alone and with --trials: each record (each trial's) carries its
// own passes' latencies and clock; a lone test's summary shows them; the probe's file
// is gone.
TEST(TestCommand, LatencyInEveryTrialsRecord) {
  struct Case {
    std::vector<std::string> args;
    std::size_t records;
  };
  for (const Case& c :
       {Case{{"test", "--size", "1", "--latency"}, 1},
        Case{{"test", "--size", "1", "--latency", "--trials", "2", "--fin-hold", "0"}, 2}}) {
    SCOPED_TRACE(c.args.size());
    TempDir dir;
    const KarvoldRun r = run_karvold(c.args, dir.path());
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(dir.names(), (Names{"timed.dat", "timed.jsonl"}));
    if (c.records == 1) {
      EXPECT_NE(r.out.find("Latency per transfer, us"), std::string::npos) << r.out;
    }
    const auto recs = records(dir);
    ASSERT_EQ(recs.size(), c.records);
    std::string last_stop;
    for (const auto& rec : recs) {
      ASSERT_TRUE(rec.contains("clock")) << rec.dump();
      EXPECT_TRUE(rec["clock"]["error"].is_null());
      ASSERT_EQ(rec["measurements"].size(), 12u);
      for (const auto& m : rec["measurements"]) {
        ASSERT_TRUE(m.contains("latency"));
        EXPECT_EQ(m["latency"]["count"], m["transfers"]);
        // Each pass after the one before, this trial's after the last trial's.
        const std::string start = m["latency"]["start_server_utc"];
        EXPECT_LE(last_stop, start);
        last_stop = m["latency"]["stop_server_utc"];
      }
    }
  }
}

// The settings of file.ini, each option above its field; file.ini unchanged.
TEST(TestCommand, OptionsOverrideTheSettingsFileWithoutChangingIt) {
  TempDir dir;
  std::string ini(400, '\0');
  ini.replace(0, 3, "Ann");
  ini.replace(40, 3, "LAN");
  ini.replace(80, 1, "2");
  dir.write("file.ini", ini);
  const KarvoldRun r =
      run_karvold({"test", "--size", "1", "--evaluator", "Bob", "--json"}, dir.path());
  ASSERT_EQ(r.status, 0) << r.err;
  const auto rec = nlohmann::json::parse(r.out);
  EXPECT_EQ(rec["settings"]["evaluator"], "Bob");
  EXPECT_EQ(rec["settings"]["lan"], "LAN");
  EXPECT_EQ(rec["settings"]["file_size"], "1");
  EXPECT_EQ(dir.read("file.ini"), ini);
}

TEST(TestCommand, FlagsLeftFromBefore) {
  {
    SCOPED_TRACE("flag.srt present: refused, named with its age");
    TempDir dir;
    dir.write("flag.srt", "");
    const KarvoldRun r = run_karvold({"test", "--size", "1"}, dir.path());
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.err.find("flag.srt is present ("), std::string::npos) << r.err;
    EXPECT_NE(r.err.find(" s old)"), std::string::npos) << r.err;
    EXPECT_NE(r.err.find("--force"), std::string::npos) << r.err;
    EXPECT_EQ(dir.names(), Names{"flag.srt"});
    EXPECT_TRUE(r.out.empty());
    const KarvoldRun forced = run_karvold({"test", "--size", "1", "--force"}, dir.path());
    EXPECT_EQ(forced.status, 0) << forced.err;
  }
  {
    SCOPED_TRACE("flag.fin present: removed before the test raises flag.srt");
    TempDir dir;
    dir.write("flag.fin", "");
    const KarvoldRun r = run_karvold({"test", "--size", "1", "--json"}, dir.path());
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(dir.names(), (Names{"timed.dat", "timed.jsonl"}));
    const auto rec = nlohmann::json::parse(r.out);
    EXPECT_LE(rec["flags"]["srt_server_utc"].get<std::string>(),
              rec["flags"]["fin_server_utc"].get<std::string>());
  }
}

// flag.fin stays while a load station's run has begun (its clock line is the
// last of its file) without its record, up to --fin-hold seconds.
TEST(TestCommand, FinishFlagHeldForLoadRecordsUpToTheHold) {
  struct Case {
    const char* name;
    const char* load_file;  // load2.jsonl; nullptr: none
    bool held;              // flag.fin held for the whole --fin-hold
  } cases[] = {
      {"no load station", nullptr, false},
      {"a run without its record", "{\"schema\":1,\"kind\":\"clock\",\"station\":2}\n", true},
      {"a run with its record",
       "{\"schema\":1,\"kind\":\"clock\",\"station\":2}\n{\"schema\":1,\"kind\":\"load\","
       "\"station\":2,\"load\":\"disk\"}\n",
       false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    if (c.load_file) dir.write("load2.jsonl", c.load_file);
    const KarvoldRun r = run_karvold({"test", "--size", "1", "--fin-hold", "2"}, dir.path());
    const double after_fin = seconds_since_fin(dir);
    EXPECT_EQ(r.status, 0) << r.err;
    if (c.held) {
      EXPECT_GE(after_fin, 2.0);
    } else {
      EXPECT_LT(after_fin, 2.0);
    }
    EXPECT_LT(r.seconds, 30.0);
    EXPECT_FALSE(dir.has("flag.fin"));
  }
}

// A signal in the hold of flag.fin, after the last pass and the block: the
// record it leaves is the test's own, complete, the block as it went, and
// says the hold was cut short. Once, and flag.fin goes.
TEST(TestCommand, ASignalInTheFinishFlagHoldLeavesTheCompleteRecord) {
  if (std::system("/usr/bin/unshare --mount true 2>/dev/null") != 0)
    GTEST_SKIP() << "no mount namespace here";
  struct Case {
    const char* name;
    bool dat_directory;  // timed.dat a directory: the block cannot be written
    bool written;
    const char* dat_error;  // "": null
  };
  const Case cases[] = {
      {"block written", false, true, ""},
      {"block not written", true, false, "Is a directory"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    dir.write("load2.jsonl", "{\"schema\":1,\"kind\":\"clock\",\"station\":2}\n");
    if (c.dat_directory) {
      ASSERT_EQ(::mkdir(dir.file("timed.dat").c_str(), 0755), 0);
    }
    const KarvoldRun r = shell(
        "\"$K\" test --size 1 --fin-hold 60 & p=$!; i=0; "
        "while [ ! -e flag.fin ] && [ $i -lt 600 ]; do sleep 0.05; i=$((i+1)); done; "
        "sleep 1; kill -TERM $p; wait $p; echo status=$?",
        dir.path());
    EXPECT_NE(r.out.find("status=143"), std::string::npos) << r.out << r.err;
    EXPECT_FALSE(dir.has("flag.fin"));
    std::istringstream lines(dir.read("timed.jsonl"));
    std::vector<nlohmann::json> records;
    for (std::string line; std::getline(lines, line);)
      records.push_back(nlohmann::json::parse(line));
    ASSERT_EQ(records.size(), 1u);
    const nlohmann::json& rec = records[0];
    EXPECT_EQ(rec["outcome"]["complete"], true);
    EXPECT_EQ(rec["outcome"]["failure"], nullptr);
    EXPECT_NE(rec["outcome"].value("note", "").find("ended by a signal"), std::string::npos);
    EXPECT_EQ(rec["measurements"].size(), 12u);
    EXPECT_NE(rec["averages"]["total_shown"], "");
    EXPECT_EQ(rec["timed_dat"]["written"], c.written);
    EXPECT_EQ(rec["timed_dat"]["error"],
              *c.dat_error ? nlohmann::json(c.dat_error) : nlohmann::json(nullptr));
  }
}

#ifdef __SANITIZE_ADDRESS__
// AddressSanitizer maps terabytes of shadow memory at start: under it the
// program runs without an address-space limit.
constexpr const char* kAddressSpaceLimit = "";
#else
constexpr const char* kAddressSpaceLimit = "ulimit -v 1048576; ";
#endif

// Load record files as damaged or hostile as they come: the test still ends
// with its record, its summary and no flag left; the hold looks at the last
// line however long the file is.
TEST(TestCommand, DamagedLoadFilesNeverStopTheTest) {
  const std::string pad =
      "{\"schema\":1,\"kind\":\"note\",\"pad\":\"" + std::string(4000000, 'x') + "\"}\n";
  std::string large;  // 68 MB of other lines before the run's clock line
  while (large.size() < (68u << 20)) large += pad;
  large += "{\"schema\":1,\"kind\":\"clock\",\"station\":2}\n";
  struct Case {
    const char* name;
    std::string load_file;
    bool held;               // a run under way: flag.fin held for the whole --fin-hold
    const char* limit = "";  // a shell limit the test runs under
  };
  const Case cases[] = {
      {"a kind that is a number", "{\"schema\":1,\"kind\":1}\n", false},
      {"a kind that is null", "{\"schema\":1,\"kind\":null}\n", false},
      {"a line that is an array", "[]\n", false},
      {"a line that is null", "null\n", false},
      {"a kind that is an object", "{\"kind\":{\"kind\":\"clock\"}}\n", false},
      {"a load record of wrong types",
       "{\"schema\":\"1\",\"kind\":\"load\",\"station\":[2],\"load\":7,\"start_utc\":{},"
       "\"end_utc\":1e400,\"clock\":[],\"counts\":{\"total\":-1e30},\"print\":\"x\","
       "\"ops_per_second\":\"fast\",\"reads_per_write\":18446744073709551615}\n",
       false},
      {"nested 100,000 deep", std::string(100000, '[') + "\n", false},
      {"64 MB of [ in one line, under a 1 GB address space", std::string(64u << 20, '['), false,
       kAddressSpaceLimit},
      {"the clock line after 68 MB", large, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    dir.write("load2.jsonl", c.load_file);
    const KarvoldRun r =
        shell(std::string(c.limit) + "\"$K\" test --size 1 --fin-hold 2", dir.path());
    const double after_fin = seconds_since_fin(dir);
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(records(dir).size(), 1u);
    EXPECT_FALSE(dir.has("flag.fin"));
    if (c.held) {
      EXPECT_GE(after_fin, 2.0);
    } else {
      EXPECT_LT(after_fin, 2.0);  // no hold
    }
  }
}

// A directory that takes no file, a disk that fills during the test: a clear
// message, status 1, no flag or test file of its own left.
TEST(TestCommand, UnwritableDirectoryAndFullDisk) {
  if (std::system("/usr/bin/unshare --mount true 2>/dev/null") != 0)
    GTEST_SKIP() << "no mount namespace here";
  {
    SCOPED_TRACE("read-only directory");
    TempDir dir;
    const KarvoldRun r = shell(
        "mount --bind . . && mount -o remount,bind,ro . . && cd . && exec \"$K\" test "
        "--size 1",
        dir.path());
    EXPECT_EQ(r.status, 1) << r.err;
    EXPECT_NE(r.err.find("karvold test: the current directory is not writable: Read-only file "
                         "system"),
              std::string::npos)
        << r.err;
    EXPECT_TRUE(dir.names().empty());
  }
  {
    SCOPED_TRACE("full disk");
    TempDir dir;
    // The test file lies in the drive root, here the small tmpfs itself.
    const KarvoldRun r = shell(
        "mount -t tmpfs -o size=256k tmpfs . && cd . && \"$K\" test --size 1; s=$?; ls -A; exit $s",
        dir.path());
    EXPECT_EQ(r.status, 1) << r.err;
    EXPECT_NE(r.err.find("karvold test: a transfer failed (Sequential Write, 512 byte blocks): No "
                         "space left on device"),
              std::string::npos)
        << r.err;
    // Left: only the record of the failed test (the test file's space is free again).
    EXPECT_NE(r.out.find("timed.jsonl\n"), std::string::npos) << r.out;
    EXPECT_EQ(r.out.find("flag."), std::string::npos) << r.out;
    EXPECT_EQ(r.out.find("timed.dat"), std::string::npos) << r.out;
  }
}

// SIGTERM during a measurement: the record of the test so far with the
// signal as its failure, "flag.srt" gone and "flag.fin" raised (the loads
// stop, the next test removes it), no test file left.
TEST(TestCommand, SignalLeavesTheRecordAndNoFlag) {
  TempDir dir;
  const KarvoldRun r = shell(
      "\"$K\" test --size 64 --json & p=$!; while [ ! -e flag.srt ]; do sleep 0.05; done; "
      "sleep 0.3; kill -TERM $p; wait $p; echo status $?; ls -A",
      dir.path());
  EXPECT_NE(r.out.find("status 143\n"), std::string::npos) << r.out << r.err;
  EXPECT_NE(r.out.find("timed.jsonl\n"), std::string::npos) << r.out;
  EXPECT_EQ(r.out.find("flag.srt"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("flag.fin\n"), std::string::npos) << r.out;
  const auto recs = records(dir);
  ASSERT_EQ(recs.size(), 1u);
  EXPECT_EQ(recs[0]["outcome"]["complete"], false);
  EXPECT_EQ(recs[0]["outcome"]["failure"]["reason"], "the station was ended by a signal");
  EXPECT_FALSE(std::filesystem::exists(recs[0]["test_file"].get<std::string>()));
}

// A load station's run in the summary: its delays with the bound of its
// clock mapping, each within that bound said to be with the test. The load
// writes its clock line to load1.jsonl once it waits for flag.srt.
TEST(TestCommand, TheSummaryGivesEachLoadsDelaysWithTheirBound) {
  TempDir dir;
  const KarvoldRun r = shell(
      "\"$K\" load network 2>/dev/null >/dev/null & p=$!; i=0; "
      "while [ ! -e load1.jsonl ] && [ $i -lt 400 ]; do sleep 0.05; i=$((i+1)); done; "
      "\"$K\" test --size 1 --fin-hold 30 2>/dev/null; s=$?; wait $p; exit $s",
      dir.path());
  ASSERT_EQ(r.status, 0) << r.err;
  const auto recs = records(dir);
  ASSERT_EQ(recs.size(), 1u);
  ASSERT_EQ(recs[0]["loads"].size(), 1u) << recs[0]["loads"];
  const double u = recs[0]["loads"][0]["uncertainty_s"].get<double>();
  ASSERT_GT(u, 0);
  const std::regex line(
      "\nload: station 1 network, [0-9.]+ operations/s, "
      "started (with the test \\([-+][0-9.]+ s, within its [0-9.]+ s uncertainty\\)|"
      "[0-9.]+ s (before|after) the test's start \\(uncertainty [0-9.]+ s\\)), "
      "stopped (with the test \\([-+][0-9.]+ s, within its [0-9.]+ s uncertainty\\)|"
      "[0-9.]+ s (before|after) its end \\(uncertainty [0-9.]+ s\\))\n");
  EXPECT_TRUE(std::regex_search(r.out, line)) << r.out;
}

// The summary's notes (its verdicts) wrapped to the terminal's width, or to
// COLUMNS where standard output is no terminal, and left one line each
// without either: each note's code and subject whole on its first line, the
// lines after it indented, the sentence whole when they are joined again.
TEST(TestCommand, TheSummaryWrapsItsNotesToTheWidth) {
  struct Case {
    const char* name;
    const char* run;    // the test, as the shell starts it
    std::size_t width;  // 0: no wrap
  };
  const Case cases[] = {
      {"COLUMNS, no terminal", "COLUMNS=60 \"$K\" test --size 1 --fin-hold 0 2>/dev/null", 60},
      {"a terminal of 70 columns",
       "COLUMNS=200 script -qec 'stty cols 70 rows 30; \"$K\" test --size 1 --fin-hold 0 "
       "2>/dev/null' /dev/null </dev/null | tr -d '\\r'",
       70},
      {"neither", "unset COLUMNS; \"$K\" test --size 1 --fin-hold 0 2>/dev/null", 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    const KarvoldRun r = shell(c.run, dir.path());
    ASSERT_EQ(r.status, 0) << r.err;
    const auto recs = records(dir);
    ASSERT_EQ(recs.size(), 1u);
    // The notes from the verdict count on, each continuation joined to its note.
    const std::size_t from = r.out.find(" verdict");
    ASSERT_NE(from, std::string::npos) << r.out;
    std::istringstream in(r.out.substr(r.out.find('\n', from) + 1));
    std::vector<std::string> notes;
    for (std::string line; std::getline(in, line);) {
      if (c.width != 0) {
        EXPECT_LE(line.size(), c.width) << line;
      }
      if (line.rfind("    ", 0) == 0 && !notes.empty())
        notes.back() += " " + line.substr(4);
      else
        notes.push_back(line);
    }
    ASSERT_EQ(notes.size(), recs[0]["verdicts"].size()) << r.out;
    for (std::size_t i = 0; i < notes.size(); ++i) {
      const nlohmann::json& v = recs[0]["verdicts"][i];
      std::string subject = "  " + v["code"].get<std::string>();
      if (v.contains("block"))
        subject += " (" + std::to_string(v["block"].get<int>()) + " B " +
                   v["operation"].get<std::string>() + ")";
      subject += ": ";
      EXPECT_EQ(notes[i], subject + v["sentence"].get<std::string>());
      // The subject on the note's first line, as grep sees it.
      EXPECT_NE(r.out.find("\n" + subject), std::string::npos) << subject;
    }
    if (c.width == 0) {
      EXPECT_EQ(r.out.find("\n    "), std::string::npos) << r.out;
    }
  }
}

}  // namespace
}  // namespace karvold::testing
