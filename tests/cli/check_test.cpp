// cli/check_test.cpp - the probes of check in process: the bounded runner, the
// mount table reader, and the findings over a local directory and a second
// view of it.
#include "cli/check.hpp"

#include <grp.h>
#include <gtest/gtest.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <thread>

#include "cli/bounded_probe.hpp"
#include "support/temp_dir.hpp"

namespace karvold::cli {
namespace {

using namespace std::chrono_literals;

TEST(BoundedProbe, AnswerHangAndCrash) {
  ProbeOutcome done = run_bounded(2s, [](ProbeReply& r) {
    r.ok = true;
    r.text = std::string(9000, 'x');  // more than one pipe read
  });
  EXPECT_EQ(done.state, ProbeOutcome::kDone);
  EXPECT_TRUE(done.reply.ok);
  EXPECT_EQ(done.reply.text.size(), 9000u);

  ProbeOutcome hung = run_bounded(200ms, [](ProbeReply&) { std::this_thread::sleep_for(30s); });
  EXPECT_EQ(hung.state, ProbeOutcome::kHung);
  EXPECT_LT(hung.seconds, 1.5);

  ProbeOutcome crashed = run_bounded(2s, [](ProbeReply&) { std::raise(SIGSEGV); });
  EXPECT_EQ(crashed.state, ProbeOutcome::kCrashed);
}

const Finding* find(const CheckResult& r, const std::string& probe) {
  for (const Finding& f : r.findings)
    if (f.probe == probe) return &f;
  return nullptr;
}

// Runs check with the current directory moved to `dir` for the call.
CheckResult check_in(const std::string& dir, CheckOptions o, CheckLimits limits = {}) {
  char old[4096];
  EXPECT_NE(getcwd(old, sizeof old), nullptr);
  EXPECT_EQ(chdir(dir.c_str()), 0);
  if (limits.visibility == CheckLimits{}.visibility) limits.visibility = 3s;
  CheckResult r = run_check(o, limits);
  EXPECT_EQ(chdir(old), 0);
  return r;
}

TEST(Check, LocalDirectoryWithItsOwnPathAsPeer) {
  testing::TempDir dir;
  dir.write("file.ini", std::string(80, '\0') + "7" + std::string(319, '\0'));
  CheckOptions o;
  o.peer = dir.path();
  const CheckResult r = check_in(dir.path(), o);
  EXPECT_EQ(r.size_mb, 7);  // from file.ini
  EXPECT_EQ(r.size_from, "file.ini");
  EXPECT_EQ(r.directory, dir.path());
  for (const char* p : {"direct_io", "access", "round_trips", "estimate", "peer.create",
                        "peer.delete", "peer.data", "peer.race"}) {
    SCOPED_TRACE(p);
    const Finding* f = find(r, p);
    ASSERT_NE(f, nullptr);
    EXPECT_EQ(f->level, Level::kOk) << f->sentence;
  }
  EXPECT_EQ(find(r, "mount.shared")->level, Level::kWarning);  // a local disk
  EXPECT_EQ(find(r, "peer")->level, Level::kWarning);          // the same view
  EXPECT_EQ(find(r, "peer.race")->figures["both_won"], 0);
  EXPECT_EQ(find(r, "peer.race")->figures["rounds"], 40);
  EXPECT_GT(find(r, "estimate")->figures["estimate_s"].get<double>(), 0);
  EXPECT_EQ(dir.names(), std::vector<std::string>{"file.ini"});
}

TEST(Check, BindMountedSecondView) {
  testing::TempDir dir, view;
  if (::mount(dir.path().c_str(), view.path().c_str(), nullptr, MS_BIND, nullptr) != 0)
    GTEST_SKIP() << "cannot bind-mount here (needs root)";
  CheckOptions o;
  o.peer = view.path();
  o.size_mb = 1;
  const CheckResult r = check_in(dir.path(), o);
  ::umount2(view.path().c_str(), MNT_DETACH);
  for (const char* p : {"peer.create", "peer.delete", "peer.data", "peer.race"}) {
    SCOPED_TRACE(p);
    ASSERT_NE(find(r, p), nullptr);
    EXPECT_EQ(find(r, p)->level, Level::kOk) << find(r, p)->sentence;
  }
  EXPECT_LT(find(r, "peer.create")->figures["seen_ms"].get<double>(), 100);
  EXPECT_EQ(r.size_from, "--size");
}

TEST(Check, ReadOnlyDirectoryIsAProblemAndNothingIsLeft) {
  testing::TempDir dir, ro;
  if (::mount(dir.path().c_str(), ro.path().c_str(), nullptr, MS_BIND, nullptr) != 0 ||
      ::mount(nullptr, ro.path().c_str(), nullptr, MS_REMOUNT | MS_BIND | MS_RDONLY, nullptr) !=
          0) {
    ::umount2(ro.path().c_str(), MNT_DETACH);
    GTEST_SKIP() << "cannot make a read-only bind mount here (needs root)";
  }
  CheckOptions o;
  o.size_mb = 1;
  const CheckResult r = check_in(ro.path(), o);
  ::umount2(ro.path().c_str(), MNT_DETACH);
  for (const char* p : {"direct_io", "access", "round_trips", "estimate"}) {
    SCOPED_TRACE(p);
    ASSERT_NE(find(r, p), nullptr);
    EXPECT_EQ(find(r, p)->level, Level::kProblem) << find(r, p)->sentence;
  }
  EXPECT_NE(find(r, "access")->sentence.find("Read-only file system"), std::string::npos);
  EXPECT_TRUE(dir.names().empty());
}

// A shared directory this user may not even look into (its mode 0 after the
// station went in): every probe that needs the drive root says it did not
// run and why, never an errno of a descriptor it never had.
TEST(Check, ProbesThatCannotRunSayNotRunAndWhy) {
  testing::TempDir dir;
  int fds[2];
  ASSERT_EQ(::pipe(fds), 0);
  const pid_t pid = ::fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    ::close(fds[0]);
    // Root reads any directory: the check runs as nobody.
    if (::geteuid() == 0 &&
        (::chown(dir.path().c_str(), 65534, 65534) != 0 || ::setgroups(0, nullptr) != 0 ||
         ::setgid(65534) != 0 || ::setuid(65534) != 0))
      ::_exit(77);
    if (::chdir(dir.path().c_str()) != 0 || ::chmod(".", 0) != 0) ::_exit(78);
    CheckOptions o;
    o.size_mb = 1;
    CheckLimits limits;
    limits.visibility = 3s;
    const std::string text = check_text(run_check(o, limits));
    (void)!::write(fds[1], text.data(), text.size());
    ::_exit(0);
  }
  ::close(fds[1]);
  std::string text;
  char buf[4096];
  for (ssize_t n; (n = ::read(fds[0], buf, sizeof buf)) > 0;)
    text.append(buf, static_cast<std::size_t>(n));
  ::close(fds[0]);
  int status = 0;
  ASSERT_EQ(::waitpid(pid, &status, 0), pid);
  ::chmod(dir.path().c_str(), 0700);
  if (WIFEXITED(status) && WEXITSTATUS(status) == 77) GTEST_SKIP() << "cannot become nobody";
  ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
  EXPECT_EQ(text.find("Bad file descriptor"), std::string::npos) << text;
  for (const char* probe : {"direct_io", "access", "estimate"}) {
    SCOPED_TRACE(probe);
    const std::size_t at = text.find(std::string("  ") + probe + " ");
    ASSERT_NE(at, std::string::npos) << text;
    const std::string line = text.substr(at, text.find('\n', at) - at);
    EXPECT_NE(line.find("not run: the drive root cannot be opened: Permission denied"),
              std::string::npos)
        << line;
  }
}

TEST(Check, PeerOfAnotherDirectoryIsNeverSeen) {
  testing::TempDir dir, other;
  CheckOptions o;
  o.peer = other.path();
  o.size_mb = 1;
  // A probe's bound is the watch plus a probe's time, as by default (25 s and
  // 5 s): a peer that shows none of this directory must not take the data
  // probe past it, and so be called a share that hangs.
  CheckLimits limits;
  limits.visibility = 3s;
  limits.probe = 2s;
  const CheckResult r = check_in(dir.path(), o, limits);
  EXPECT_EQ(find(r, "peer.create")->level, Level::kProblem);
  EXPECT_NE(find(r, "peer.create")->sentence.find("not seen through the peer"), std::string::npos);
  ASSERT_NE(find(r, "peer.data"), nullptr);
  EXPECT_EQ(find(r, "peer.data")->sentence, "data written here was not read back through the peer");
  for (const Finding& f : r.findings) {
    SCOPED_TRACE(f.probe);
    EXPECT_EQ(f.sentence.find("hangs"), std::string::npos) << f.sentence;
    EXPECT_EQ(f.sentence.find("stopped answering"), std::string::npos) << f.sentence;
  }
  EXPECT_EQ(r.worst(), Level::kProblem);
  EXPECT_TRUE(dir.names().empty());
  EXPECT_TRUE(other.names().empty());
}

}  // namespace
}  // namespace karvold::cli
