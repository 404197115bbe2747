// The printer device: a job piped to the stand-in lp, and every way the queue
// can fail without the program dying.
#include "files/printer.hpp"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>

#include <cerrno>
#include <string>

#include "support/stand_in_lp.hpp"

namespace karvold::files {
namespace {

using testing::StandInLp;

TEST(Printer, TheBytesReachLpThroughAFixedArgumentList) {
  StandInLp lp(
      "printf '%s|' \"$@\" > \"${0%/*}/args\"\n"
      "exec /bin/cat > \"${0%/*}/data\"");
  PrinterDevice p;
  ASSERT_TRUE(p.open());
  EXPECT_TRUE(p.write("abc", 3));
  // A NUL inside the job: the length given counts, not the end of a C string.
  EXPECT_TRUE(p.write("\0\n", 2));
  const files::PrintResult r = p.commit();
  EXPECT_TRUE(r.ok());
  EXPECT_EQ(lp.read("data"), std::string("abc\0\n", 5));
  EXPECT_EQ(lp.read("args"), "-o|raw|");
}

TEST(Printer, FailuresAreReportedAndNeverKillTheProgram) {
  // The meaning of detail depends on the status: an errno value for no_lp and data_refused, lp's
  // exit status for queue_failed, or 128 plus the signal number, here 137, when lp was killed. Of
  // lp's error text only the first line is kept, with ESC and BEL each turned into "?".
  struct Case {
    const char* name;
    std::string script;
    PrintStatus status;
    int detail;
    std::string error;
  };
  const std::vector<Case> cases = {
      {"no lp", "", PrintStatus::no_lp, ENOENT, ""},
      {"lp exits at once", "exit 0", PrintStatus::data_refused, EPIPE, ""},
      {"lp fails after reading", "/bin/cat >/dev/null; echo 'no queue' >&2; exit 2",
       PrintStatus::queue_failed, 2, "no queue"},
      {"lp killed", "kill -9 $$", PrintStatus::queue_failed, 128 + 9, ""},
      {"lp's error text is made safe", "printf '\\033]0;title\\007x\\nsecond' >&2; exit 1",
       PrintStatus::queue_failed, 1, "?]0;title?x"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    StandInLp lp(c.script);
    PrinterDevice p;
    // Fifty blocks make 512000 bytes, more than a pipe holds by default on Linux, so an lp that
    // exits without reading is noticed while writing. The results of write() are ignored because
    // commit() has to report the failure, also after a failed open().
    const std::string block(10240, '\0');
    if (p.open()) {
      for (int k = 0; k < 50; ++k) p.write(block.data(), block.size());
    }
    const files::PrintResult r = p.commit();
    EXPECT_EQ(r.status, c.status);
    EXPECT_EQ(r.detail, c.detail);
    EXPECT_EQ(r.error, c.error);
    // No SIGPIPE is left pending or blocked behind.
    sigset_t pending, mask;
    sigpending(&pending);
    // With a null set the call changes nothing and only reads the current mask.
    sigprocmask(SIG_BLOCK, nullptr, &mask);
    EXPECT_FALSE(sigismember(&pending, SIGPIPE));
    EXPECT_FALSE(sigismember(&mask, SIGPIPE));
  }
}

TEST(Printer, AnLpThatCannotBeExecutedIsASpawnFailure) {
  // The file exists but has no execute bit, so the failure is EACCES, unlike the ENOENT of a
  // missing lp.
  StandInLp lp("exit 0");
  ::chmod(lp.file("lp").c_str(), 0644);
  PrinterDevice p;
  EXPECT_FALSE(p.open());
  const files::PrintResult r = p.commit();
  EXPECT_EQ(r.status, PrintStatus::spawn_failed);
  EXPECT_EQ(r.detail, EACCES);
}

TEST(Printer, AnUncommittedJobIsSubmittedWhenTheDeviceGoes) {
  StandInLp lp("exec /bin/cat > \"${0%/*}/data\"");
  {
    // The inner scope ends the device without a commit(). The data is read right after it, so the
    // destructor must have waited for lp to finish.
    PrinterDevice p;
    ASSERT_TRUE(p.open());
    p.write("x", 1);
  }
  EXPECT_EQ(lp.read("data"), "x");
}

}  // namespace
}  // namespace karvold::files
