// cli/check_test.cpp - the probes of check in process: the bounded runner, the
// mount table reader, and the findings over a local directory and a second
// view of it.
#include "cli/check.hpp"

#include <gtest/gtest.h>
#include <sys/mount.h>
#include <unistd.h>

#include <csignal>
#include <thread>

#include "cli/bounded_probe.hpp"
#include "cli/mount_facts.hpp"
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

constexpr const char* kMountinfo =
    "22 1 8:1 / / rw,relatime - ext4 /dev/sda1 rw\n"
    "30 22 0:40 / /mnt/bench rw,relatime - nfs4 fs1:/srv/bench "
    "rw,vers=4.2,sync,lookupcache=none,actimeo=0\n"
    "31 22 0:41 / /mnt/bench2 rw shared:5 - cifs //fs1/bench rw,cache=strict,actimeo=1\n"
    "32 22 0:42 / /mnt/my\\040share rw,nosuid - fuse.sshfs bench@fs1:/srv rw,user_id=0\n"
    "33 22 0:43 / /mnt/noac rw - nfs fs1:/x rw,noac\n";

TEST(MountFacts, LongestMountPointAndEscapes) {
  struct Case {
    const char* path;
    const char* mount_point;
    const char* type;
    Level level;
  } cases[] = {
      {"/home/u", "/", "ext4", Level::kWarning},
      {"/mnt/bench/lan1", "/mnt/bench", "nfs4", Level::kOk},
      {"/mnt/bench2/lan1", "/mnt/bench2", "cifs", Level::kWarning},  // not /mnt/bench
      {"/mnt/my share/lan1", "/mnt/my share", "fuse.sshfs", Level::kWarning},
      {"/mnt/noac", "/mnt/noac", "nfs", Level::kOk},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    const MountFacts m = mount_facts_in(kMountinfo, c.path);
    ASSERT_TRUE(m.found);
    EXPECT_EQ(m.mount_point, c.mount_point);
    EXPECT_EQ(m.fs_type, c.type);
    EXPECT_EQ(judge_mount(m).level, c.level) << judge_mount(m).sentence;
  }
  const MountFacts nfs = mount_facts_in(kMountinfo, "/mnt/bench");
  EXPECT_EQ(nfs.source, "fs1:/srv/bench");
  EXPECT_NE(nfs.options.find("rw,relatime,rw,vers=4.2"), std::string::npos);
}

const Finding* find(const CheckResult& r, const std::string& probe) {
  for (const Finding& f : r.findings)
    if (f.probe == probe) return &f;
  return nullptr;
}

// Runs check with the current directory moved to `dir` for the call.
CheckResult check_in(const std::string& dir, CheckOptions o) {
  char old[4096];
  EXPECT_NE(getcwd(old, sizeof old), nullptr);
  EXPECT_EQ(chdir(dir.c_str()), 0);
  CheckLimits limits;
  limits.visibility = 3s;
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

TEST(Check, PeerOfAnotherDirectoryIsNeverSeen) {
  testing::TempDir dir, other;
  CheckOptions o;
  o.peer = other.path();
  o.size_mb = 1;
  const CheckResult r = check_in(dir.path(), o);
  EXPECT_EQ(find(r, "peer.create")->level, Level::kProblem);
  EXPECT_NE(find(r, "peer.create")->sentence.find("not seen through the peer"), std::string::npos);
  EXPECT_EQ(r.worst(), Level::kProblem);
  EXPECT_TRUE(dir.names().empty());
  EXPECT_TRUE(other.names().empty());
}

}  // namespace
}  // namespace karvold::cli
