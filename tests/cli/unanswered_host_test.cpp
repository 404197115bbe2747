// cli/unanswered_host_test.cpp - a share URL naming a host that never
// answers (its packets dropped in a network namespace of the test's own):
// every command gives up within its --timeout with the reason, and a
// signal ends a test that waits for the host at once.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "support/child_program.hpp"
#include "support/temp_dir.hpp"

namespace karvold::testing {
namespace {

// A namespace whose route to kHost leads into a veth pair that drops
// everything: the address has a fixed neighbour entry (no ARP to fail), and
// nothing on the other end takes the frames. A SYN sent there is never
// answered, as with a host that is down behind a router.
class BlackholeNamespace {
 public:
  static constexpr const char* kHost = "10.253.0.2";
  BlackholeNamespace() : name_("karvold-bh-" + std::to_string(::getpid())) {
    const std::string ns = " -n " + name_;
    const ProgramRun r =
        run_shell("ip netns add " + name_ + " && ip" + ns + " link set lo up && ip" + ns +
                  " link add bh0 type veth peer name bh1 && ip" + ns + " link set bh0 up && ip" +
                  ns + " link set bh1 up && ip" + ns + " addr add 10.253.0.1/24 dev bh0 && ip" +
                  ns + " neigh add " + kHost + " lladdr 02:00:00:00:00:02 dev bh0 nud permanent");
    ready_ = r.status == 0;
    why_not_ = r.err;
  }
  ~BlackholeNamespace() { run_shell("ip netns del " + name_ + " 2>/dev/null"); }
  bool ready() const { return ready_; }
  const std::string& why_not() const { return why_not_; }
  // karvold with `args`, run in the namespace.
  std::vector<std::string> karvold(const std::vector<std::string>& args) const {
    std::vector<std::string> argv{"ip", "netns", "exec", name_, KARVOLD_BINARY};
    argv.insert(argv.end(), args.begin(), args.end());
    return argv;
  }
  // Whether a connection to the host is waiting for its answer.
  bool connecting() const {
    return run_shell("ip netns exec " + name_ + " ss -Htn state syn-sent dst " + kHost)
               .out.find(kHost) != std::string::npos;
  }

 private:
  std::string name_;
  bool ready_ = false;
  std::string why_not_;
};

class UnansweredHost : public ::testing::Test {
 protected:
  void SetUp() override {
    if (::geteuid() != 0) GTEST_SKIP() << "a network namespace needs root";
    if (!ns_.ready()) GTEST_SKIP() << "no network namespace: " << ns_.why_not();
    std::ofstream(dir_.path() + "/bench.cred") << "username = bench\npassword = bench\n";
    ::chmod((dir_.path() + "/bench.cred").c_str(), 0600);
  }
  BlackholeNamespace ns_;
  TempDir dir_;
};

TEST_F(UnansweredHost, EveryCommandGivesUpWithinItsTimeout) {
  const std::string nfs = "nfs://" + std::string(BlackholeNamespace::kHost) + "/export/lan1";
  const std::string smb = "smb://" + std::string(BlackholeNamespace::kHost) + "/share/lan1";
  const std::string cred = dir_.path() + "/bench.cred";
  struct Case {
    std::vector<std::string> args;
    double limit_s;    // the timeout the command was given, or its default
    const char* said;  // on standard error or, for check, standard output
  };
  const Case cases[] = {
      {{"test", "--size", "1", "--share", nfs, "--timeout", "2"}, 2, "no answer within 2 s"},
      {{"load", "disk", "--no-wait", "--share", nfs, "--timeout", "2"}, 2, "no answer within 2 s"},
      {{"report", "--share", nfs, "--timeout", "2"}, 2, "no answer within 2 s"},
      {{"check", "--size", "1", "--share", nfs, "--timeout", "2"}, 2, "no answer within 2 s"},
      // check's own default limit.
      {{"check", "--size", "1", "--share", nfs}, 5, "no answer within 5 s"},
      {{"test", "--size", "1", "--share", smb, "--credentials", cred, "--timeout", "2"},
       2,
       BlackholeNamespace::kHost},
  };
  for (const Case& c : cases) {
    std::string shown;
    for (const auto& a : c.args) shown += a + " ";
    SCOPED_TRACE(shown);
    const ProgramRun r =
        run_program(ns_.karvold(c.args), ProgramOptions(dir_.path()), std::chrono::seconds(60));
    std::printf("[ unanswered ] %s: %.1f s\n", shown.c_str(), r.seconds);
    EXPECT_EQ(r.status, 1) << r.err << r.out;
    EXPECT_NE((r.err + r.out).find(c.said), std::string::npos) << r.err << r.out;
    EXPECT_GE(r.seconds, c.limit_s - 0.2) << "waited its timeout";
    EXPECT_LT(r.seconds, c.limit_s + 2.0) << "and no longer";
  }
}

TEST_F(UnansweredHost, ASignalEndsATestWaitingForTheHost) {
  const std::string host = BlackholeNamespace::kHost;
  const std::vector<std::vector<std::string>> urls = {
      {"--share", "nfs://" + host + "/export/lan1"},
      {"--share", "smb://" + host + "/share/lan1", "--credentials", dir_.path() + "/bench.cred"},
  };
  for (const auto& url : urls) {
    SCOPED_TRACE(url[1]);
    std::vector<std::string> args{"test", "--size", "1", "--timeout", "60"};
    args.insert(args.end(), url.begin(), url.end());
    ChildProgram p(ns_.karvold(args), ProgramOptions(dir_.path()));
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (!ns_.connecting() && std::chrono::steady_clock::now() < deadline)
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    ASSERT_TRUE(ns_.connecting()) << p.err();
    const auto sent = std::chrono::steady_clock::now();
    p.signal(SIGINT);
    EXPECT_EQ(p.wait(std::chrono::seconds(30)), 128 + SIGINT) << p.err();
    const double took =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - sent).count();
    std::printf("[ unanswered ] %s, SIGINT while connecting: ended %.2f s later\n", url[1].c_str(),
                took);
    EXPECT_LT(took, 1.0);
    // The next case waits for its own connection.
    while (ns_.connecting() && std::chrono::steady_clock::now() < deadline)
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
}

}  // namespace
}  // namespace karvold::testing
