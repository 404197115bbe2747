// cli/check_share_test.cpp - check over the sshfs views of the share tests:
// two views with every client cache off, two with sshfs's caches on (its
// directory cache kept 2 s), and a view whose sshfs has been stopped (a hung
// share).
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>

#include <fstream>
#include <nlohmann/json.hpp>

#include "share/share_env.hpp"
#include "support/run_karvold.hpp"

namespace karvold::testing {
namespace {

using nlohmann::json;

// Runs karvold check from lan1 in one view, with lan1 in another view as its peer, and judges the
// findings it prints. SetUp empties the server directory and makes lan1 there once, so both views
// show the same station directory; TearDown empties it again. The check helper parses the JSON
// report and finding picks one probe out of it. The two later tests mount their own views, and the
// hung one matches the plain text instead of the JSON.
class CheckShare : public ::testing::Test {
 protected:
  void SetUp() override {
    env_ = ShareEnv::load();
    if (!env_.ready) GTEST_SKIP() << env_.reason;
    if (env_.kind != "sshfs") GTEST_SKIP() << "these cases stop and cache sshfs views";
    clear_dir(env_.server_dir);
    ASSERT_EQ(mkdir((env_.server_dir + "/lan1").c_str(), 0755), 0);
  }
  void TearDown() override {
    // GoogleTest calls TearDown even after SetUp has skipped, so an environment that never became
    // ready must be left alone here.
    if (env_.ready) clear_dir(env_.server_dir);
  }
  json check(const std::string& here, const std::string& peer, int* status = nullptr) {
    const KarvoldRun r =
        run_karvold({"check", "--size", "2", "--json", "--peer", peer + "/lan1"}, here + "/lan1");
    if (status) *status = r.status;
    // With exceptions off, output that is not JSON gives a discarded value, which is no object;
    // the callers assert is_object before they look for a finding.
    json j = json::parse(r.out, nullptr, false);
    if (j.is_object())  // the findings, for the log
      for (const json& f : j["findings"])
        std::printf("%-8s %-17s %s\n", f["level"].get<std::string>().c_str(),
                    f["probe"].get<std::string>().c_str(),
                    f["sentence"].get<std::string>().c_str());
    return j;
  }
  static json finding(const json& j, const std::string& probe) {
    for (const json& f : j["findings"])
      if (f["probe"] == probe) return f;
    // An absent probe gives null. Indexing that temporary by key yields another null, so a
    // comparison with "ok" fails as an ordinary expectation.
    return json();
  }
  ShareEnv env_;
};

TEST_F(CheckShare, CachesOffEveryViewSeesTheOtherAtOnce) {
  int status = -1;
  const json j = check(env_.stations[0], env_.stations[1], &status);
  ASSERT_TRUE(j.is_object());
  EXPECT_EQ(status, 0);
  // A FUSE client's caching is not in the mount table; the peer measured it.
  EXPECT_EQ(finding(j, "mount.shared")["level"], "ok") << finding(j, "mount.shared")["sentence"];
  EXPECT_EQ(finding(j, "mount.shared")["figures"]["caching_measured_by"],
            json::array({"peer.create", "peer.delete"}));
  EXPECT_EQ(finding(j, "mount.shared")["sentence"].get<std::string>().find("unknown"),
            std::string::npos);
  EXPECT_TRUE(j["caching_measured"].get<bool>());
  for (const char* p : {"direct_io", "access", "round_trips", "estimate", "peer.create",
                        "peer.delete", "peer.data", "peer.race"}) {
    SCOPED_TRACE(p);
    EXPECT_EQ(finding(j, p)["level"], "ok") << finding(j, p)["sentence"];
  }
  EXPECT_LT(finding(j, "peer.delete")["figures"]["gone_ms"].get<double>(), 100);
  EXPECT_EQ(finding(j, "peer.race")["figures"]["both_won"], 0);
}

// sshfs's caches as shipped hide a delete for its directory cache's 20 s;
// kept 2 s, the delete still shows for over a second, and the check says so.
TEST_F(CheckShare, SshfsWithATwoSecondCacheHidesADeleteForSeconds) {
  const std::string a = env_.mount_view("cacheda", "dcache2s");
  const std::string b = env_.mount_view("cachedb", "dcache2s");
  ASSERT_FALSE(a.empty());
  ASSERT_FALSE(b.empty());
  const json j = check(a, b);
  ASSERT_TRUE(j.is_object());
  const json del = finding(j, "peer.delete");
  EXPECT_EQ(del["level"], "warning") << del["sentence"];
  EXPECT_GT(del["figures"]["gone_ms"].get<double>(), 1000);
  EXPECT_EQ(finding(j, "peer.race")["level"], "ok");
}

TEST_F(CheckShare, HungShareGivesUpInBoundedTime) {
  const std::string v = env_.mount_view("hung", "");
  ASSERT_FALSE(v.empty());
  // The pid file lies beside the view, not in it: for a view /x/hung the name is
  // /x/sshfs-hung.pid.
  std::ifstream pid_file(v.substr(0, v.rfind('/')) + "/sshfs-hung.pid");
  int pid = 0;
  pid_file >> pid;
  // An unreadable file leaves pid at 0, and kill with pid 0 signals the caller's whole process
  // group, so the test has to end here.
  ASSERT_GT(pid, 0);
  // karvold starts inside the view, entered while its server still answered.
  bool stopped = false;
  const KarvoldRun r = run_karvold({"check", "--size", "2"}, v, std::chrono::seconds(60),
                                   [&] { stopped = kill(pid, SIGSTOP) == 0; });
  // Sent before the first assertion on the run: a failed ASSERT returns at once and would leave
  // sshfs stopped.
  kill(pid, SIGCONT);
  ASSERT_TRUE(stopped);
  std::printf("%s", r.out.c_str());
  EXPECT_EQ(r.status, 1);
  EXPECT_LT(r.seconds, 20);
  EXPECT_NE(r.out.find("did not answer within 5.0 s"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("not run: the share stopped answering"), std::string::npos) << r.out;
}

}  // namespace
}  // namespace karvold::testing
