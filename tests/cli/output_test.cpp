// cli/output_test.cpp - the commands' standard output and standard error as
// a script's pipes and files take them: a pipe whose reader goes away ends
// the test and the load as a stopping signal does (the record, the flags and
// the files cleaned up, the closed output said where standard error is still
// read), and a write that fails on /dev/full or a full disk fails the
// command with a message instead of leaving a cut output behind status 0.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <nlohmann/json.hpp>
#include <sstream>
#include <string>
#include <vector>

#include "support/run_karvold.hpp"
#include "support/temp_dir.hpp"

namespace karvold::testing {
namespace {

using nlohmann::json;

// `script` run by /bin/sh in `dir` ("$K" is the built karvold), in a mount
// namespace of its own where `private_mounts`.
KarvoldRun shell(const std::string& script, const std::string& dir, bool private_mounts = false) {
  std::vector<std::string> argv{"/bin/sh", "-c", script};
  if (private_mounts)
    argv.insert(argv.begin(), {"/usr/bin/unshare", "--mount", "--propagation", "private"});
  return run_program(argv, ProgramOptions(dir, {"K=" KARVOLD_BINARY}), std::chrono::seconds(120));
}

bool mount_namespaces() {
  return std::system("/usr/bin/unshare --mount true 2>/dev/null") == 0;
}

// The lines of a JSON Lines file whose kind is `kind` ("" for any).
std::vector<json> lines_of(const TempDir& dir, const std::string& name,
                           const std::string& kind = "") {
  std::vector<json> out;
  std::istringstream in(dir.has(name) ? dir.read(name) : "");
  for (std::string line; std::getline(in, line);) {
    json j = json::parse(line, nullptr, false);
    EXPECT_FALSE(j.is_discarded()) << line;
    if (!j.is_discarded() && (kind.empty() || j.value("kind", "") == kind)) out.push_back(j);
  }
  return out;
}

// The value of "NAME=value" in the script's standard output.
std::string said(const std::string& out, const std::string& name) {
  const std::size_t at = out.find(name + "=");
  if (at == std::string::npos) return {};
  const std::size_t from = at + name.size() + 1;
  return out.substr(from, out.find('\n', from) - from);
}

constexpr const char* kClosed = "standard output was closed by its reader (Broken pipe)";

// A test whose progress (standard error) or summary (standard output) goes
// into a pipe that closes: it ends as on SIGINT, with the shell's status for
// SIGPIPE; its record is in timed.jsonl, flag.srt and the test file are
// gone, and the next test starts without --force.
TEST(ClosedOutput, TheTestEndsWithItsRecordAndLeavesTheDirectoryFree) {
  struct Case {
    const char* name;
    const char* left;   // the test with its redirections, left of the pipe
    const char* right;  // the reader that goes away
    bool complete;      // the record of the whole test (the summary came after it)
    bool said;          // the closed output said on standard error (the file err)
  };
  const Case cases[] = {
      {"progress in a pipe that closes", "\"$K\" test --size 8 --fin-hold 0 2>&1",
       "head -c 20 >/dev/null", false, false},
      {"the summary into a closed pipe", "\"$K\" test --size 1 --fin-hold 0 2>err", "true", true,
       true},
      {"the record into a closed pipe", "\"$K\" test --size 1 --fin-hold 0 --json 2>err", "true",
       true, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    const KarvoldRun r = shell(std::string("{ ") + c.left + "; echo $? >status; } | " + c.right +
                                   "; echo status=$(cat status); rm status; ls -A; "
                                   "\"$K\" test --size 1 --fin-hold 0 --json >/dev/null 2>&1; "
                                   "echo next=$?",
                               dir.path());
    EXPECT_EQ(said(r.out, "status"), "141") << r.out << r.err;
    EXPECT_EQ(r.out.find("flag.srt"), std::string::npos) << r.out;
    if (c.said) {
      EXPECT_NE(dir.read("err").find(std::string("karvold test: ") + kClosed), std::string::npos)
          << dir.read("err");
      EXPECT_EQ(r.out.find("flag.fin"), std::string::npos) << r.out;
    }
    EXPECT_EQ(said(r.out, "next"), "0") << r.out;
    const std::vector<json> recs = lines_of(dir, "timed.jsonl");
    ASSERT_EQ(recs.size(), 2u) << r.out;
    EXPECT_EQ(recs[0]["outcome"]["complete"], c.complete);
    if (!c.complete) {
      EXPECT_EQ(recs[0]["outcome"]["failure"]["reason"], "the station was ended by a signal");
    }
    EXPECT_FALSE(std::filesystem::exists(recs[0]["test_file"].get<std::string>()));
  }
}

// SIGPIPE sent while flag.fin is held for a load's record: the complete
// test's record, saying the hold was cut short, and flag.fin gone, as SIGTERM
// leaves them.
TEST(ClosedOutput, SigpipeInTheFinishFlagHoldLeavesTheCompleteRecord) {
  TempDir dir;
  // A run under way at a load station: the hold waits for its record.
  dir.write("load2.jsonl", "{\"schema\":1,\"kind\":\"clock\",\"station\":2}\n");
  const KarvoldRun r = shell(
      "\"$K\" test --size 1 --fin-hold 60 >/dev/null 2>&1 & p=$!; i=0; "
      "while [ ! -e flag.fin ] && [ $i -lt 600 ]; do sleep 0.05; i=$((i+1)); done; "
      "kill -PIPE $p; wait $p; echo status=$?",
      dir.path());
  EXPECT_EQ(said(r.out, "status"), "141") << r.out << r.err;
  EXPECT_FALSE(dir.has("flag.fin"));
  EXPECT_FALSE(dir.has("flag.srt"));
  const std::vector<json> recs = lines_of(dir, "timed.jsonl");
  ASSERT_EQ(recs.size(), 1u);
  EXPECT_EQ(recs[0]["outcome"]["complete"], true);
  EXPECT_EQ(recs[0]["measurements"].size(), 12u);
  EXPECT_NE(recs[0]["outcome"].value("note", "").find("ended by a signal"), std::string::npos);
}

// A load station whose progress goes into a pipe that closes (seen at its
// next line, when the test starts), or whose result goes into a closed pipe:
// the run stops and is recorded, the private load file goes, and the status
// is SIGPIPE's.
TEST(ClosedOutput, TheLoadEndsItsRunWithItsRecord) {
  struct Case {
    const char* name;
    const char* left;   // the load with its redirections
    const char* right;  // the reader that goes away
    const char* ready;  // true once the load waits (its clock line) or runs
    const char* then;   // what ends the run: a test, or flag.fin
    const char* ended_by;
    bool said;  // the closed output said in the file err
  };
  const Case cases[] = {
      {"progress in a pipe that closes", "\"$K\" load network 2>&1", "head -c 10 >/dev/null",
       "[ -e load1.jsonl ]", "\"$K\" test --size 1 --fin-hold 20 >/dev/null 2>&1", "", false},
      {"the result into a closed pipe", "\"$K\" load network --no-wait 2>err", "true",
       "grep -q running err 2>/dev/null", "touch flag.fin", "finish_flag", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    const KarvoldRun r = shell(std::string("{ { ") + c.left + "; echo $? >status; } | " + c.right +
                                   "; } & i=0; while ! " + c.ready +
                                   " && [ $i -lt 400 ]; do sleep 0.05; i=$((i+1)); done; " +
                                   c.then + "; wait; echo status=$(cat status); ls -A",
                               dir.path());
    EXPECT_EQ(said(r.out, "status"), "141") << r.out << r.err;
    EXPECT_EQ(r.out.find("\n1\n"), std::string::npos) << r.out;  // the private load file
    const std::vector<json> runs = lines_of(dir, "load1.jsonl", "load");
    ASSERT_EQ(runs.size(), 1u) << (dir.has("load1.jsonl") ? dir.read("load1.jsonl") : "");
    if (*c.ended_by) {
      EXPECT_EQ(runs[0]["ended_by"], c.ended_by);
    }
    if (c.said) {
      EXPECT_NE(dir.read("err").find(std::string("karvold load: ") + kClosed), std::string::npos)
          << dir.read("err");
    }
  }
}

// Check and report into a pipe whose reader is already gone (a FIFO its
// only reader opened and closed): the closed output said on standard
// error, and the process ended by SIGPIPE.
TEST(ClosedOutput, CheckAndReportSayItAndEndBySigpipe) {
  TempDir dir;
  ASSERT_EQ(run_karvold({"test", "--size", "1", "--fin-hold", "0"}, dir.path()).status, 0);
  for (const char* command : {"report", "report --json -n 0", "check --size 1 --json"}) {
    SCOPED_TRACE(command);
    const KarvoldRun r =
        shell(std::string("mkfifo f; ( exec 3<f ) & exec 4>f; wait; ") + "\"$K\" " + command +
                  " >&4 2>err; echo status=$?; " + "exec 4>&-; rm f; cat err; rm err",
              dir.path());
    EXPECT_EQ(said(r.out, "status"), "141") << r.out << r.err;
    const std::string name = std::string(command).substr(0, std::string(command).find(' '));
    EXPECT_NE(r.out.find("karvold " + name + ": " + kClosed), std::string::npos) << r.out;
  }
}

// Every command's standard output on /dev/full: status 1 and the reason on
// standard error, not status 0 over an output that was never written.
TEST(FailedOutput, DevFullFailsEveryCommand) {
  TempDir dir;
  // Records for the report and the check, made by the test itself.
  ASSERT_EQ(run_karvold({"test", "--size", "1", "--fin-hold", "0"}, dir.path()).status, 0);
  struct Case {
    const char* command;
    const char* name;  // as the message begins
  };
  const Case cases[] = {
      {"test --size 1 --fin-hold 0", "karvold test"},
      {"test --size 1 --fin-hold 0 --json", "karvold test"},
      {"check --size 1", "karvold check"},
      {"check --size 1 --json", "karvold check"},
      {"report", "karvold report"},
      {"report --json -n 0", "karvold report"},
      {"report --csv", "karvold report"},
      {"report --latency", "karvold report"},
      {"status", "karvold status"},
      {"status --json", "karvold status"},
      {"--help", "karvold"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.command);
    const KarvoldRun r =
        shell(std::string("\"$K\" ") + c.command + " >/dev/full; echo status=$?", dir.path());
    EXPECT_EQ(said(r.out, "status"), "1") << r.err;
    EXPECT_NE(r.err.find(std::string(c.name) + ": standard output: No space left on device"),
              std::string::npos)
        << r.err;
  }
  {
    SCOPED_TRACE("load");
    const KarvoldRun r = shell(
        "\"$K\" load network --no-wait >/dev/full 2>err & p=$!; i=0; "
        "while ! grep -q running err && [ $i -lt 400 ]; do sleep 0.05; i=$((i+1)); done; "
        "touch flag.fin; wait $p; echo status=$?; cat err; rm -f err flag.fin",
        dir.path());
    EXPECT_EQ(said(r.out, "status"), "1") << r.out;
    EXPECT_NE(r.out.find("karvold load: standard output: No space left on device"),
              std::string::npos)
        << r.out;
    EXPECT_EQ(lines_of(dir, "load1.jsonl", "load").size(), 1u);  // the run recorded all the same
  }
}

// Standard output into a file on a full file system (a tmpfs of 8 KiB) or
// past the shell's file size limit: status 1 and the reason, the file cut
// short never reported as written.
TEST(FailedOutput, AFullDiskOrAFileSizeLimitFailsTheCommand) {
  if (!mount_namespaces()) GTEST_SKIP() << "no mount namespace here";
  TempDir dir;
  for (int i = 0; i < 2; ++i)
    ASSERT_EQ(run_karvold({"test", "--size", "1", "--fin-hold", "0"}, dir.path()).status, 0);
  struct Case {
    const char* name;
    const char* script;
    const char* reason;
  };
  const Case cases[] = {
      {"report on a full disk",
       "mkdir out && mount -t tmpfs -o size=8k tmpfs out && \"$K\" report -n 0 --json "
       ">out/r.json; echo status=$?; wc -c <out/r.json; umount out; rmdir out",
       "No space left on device"},
      {"record on a full disk",
       "mkdir out && mount -t tmpfs -o size=4k tmpfs out && "
       "\"$K\" test --size 1 --fin-hold 0 --json >out/t.json; echo status=$?; umount out; "
       "rmdir out",
       "No space left on device"},
      {"report past the file size limit",
       "(ulimit -f 4; \"$K\" report -n 0 --json >r.json; echo status=$?); rm r.json",
       "File too large"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const KarvoldRun r = shell(c.script, dir.path(), true);
    EXPECT_EQ(said(r.out, "status"), "1") << r.out << r.err;
    EXPECT_NE(r.err.find(std::string(": standard output: ") + c.reason), std::string::npos)
        << r.err;
  }
}

}  // namespace
}  // namespace karvold::testing
