// tests/share/print_queue_test.cpp - the print server load through a real
// spooler: a private CUPS scheduler (env/cups-up) whose one queue writes each
// job to a file. A real karvold station sends the load; the test reads what
// reached the queue's file and what the station said about it.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>

#include <cstdlib>
#include <fstream>
#include <map>
#include <thread>

#include "scenario.hpp"
#include "support/temp_dir.hpp"

namespace karvold::testing {
namespace {

using namespace std::chrono_literals;

constexpr int kStatusRow = 8;
constexpr std::size_t kJobBytes = 50 * 10240 + 1;  // the default 50 blocks and the form feed

std::map<std::string, std::string> read_state() {
  std::map<std::string, std::string> kv;
  const char* path = std::getenv("KARVOLD_CUPS_STATE");
  if (!path) return kv;
  std::ifstream in(path);
  for (std::string line; std::getline(in, line);) {
    auto eq = line.find('=');
    if (eq != std::string::npos) kv[line.substr(0, eq)] = line.substr(eq + 1);
  }
  return kv;
}

class PrintQueueTest : public ::testing::Test {
 protected:
  void SetUp() override {
    kv_ = read_state();
    if (kv_.count("skip")) GTEST_SKIP() << "print queue environment not available: " << kv_["skip"];
    if (kv_["ready"] != "1") GTEST_SKIP() << "print queue environment did not come up";
    setenv("CUPS_SERVER", kv_["cups_server"].c_str(), 1);
    device_ = kv_["device_file"];
    ASSERT_EQ(admin({"cupsenable", "karq"}), 0);
    ASSERT_EQ(admin({"cupsaccept", "karq"}), 0);
    ASSERT_EQ(truncate(device_.c_str(), 0), 0);
  }
  static int admin(const std::vector<std::string>& argv) { return run_program(argv); }
  std::size_t device_size() const {
    struct stat st {};
    return stat(device_.c_str(), &st) == 0 ? static_cast<std::size_t>(st.st_size) : 0;
  }
  // A station in a local directory of its own, its print load started: the
  // screen once it shows "--Done--".
  Rows print_once(Station& s) {
    EXPECT_TRUE(s.wait_for_text("Ostrane Karvold Benchmark Series 3.03", 10s)) << dump(s.screen());
    s.keys({"l", "Enter"});
    EXPECT_TRUE(s.wait_for_text("Print Server Load", 5s)) << dump(s.screen());
    s.keys({"Down", "Down"});
    std::this_thread::sleep_for(100ms);
    s.keys({"Enter"});
    Rows r;
    EXPECT_TRUE(
        s.wait_for([](const Rows& x) { return row_has(x, kStatusRow, "--Done--"); }, 20s, &r))
        << dump(r);
    return r;
  }
  void leave(Station& s) {
    s.keys({"Space"});
    std::this_thread::sleep_for(150ms);
    s.keys({"Escape"});
    std::this_thread::sleep_for(150ms);
    s.keys({"Escape"});
    EXPECT_EQ(s.wait_exit(5s), 0) << dump(s.screen());
  }
  // lp processes whose parent is `pid` (an unreaped one shows as a zombie).
  static int lp_children(pid_t pid) {
    int n = 0;
    for (auto& p : numbered_names("/proc")) {
      std::string stat = read_file("/proc/" + p + "/stat");
      auto close = stat.rfind(')');
      if (close == std::string::npos || stat.find("(lp)") == std::string::npos) continue;
      if (std::atoi(stat.c_str() + close + 4) == pid) ++n;
    }
    return n;
  }
  std::map<std::string, std::string> kv_;
  std::string device_;
};

// The job reaches the queue's file whole (50 blocks of 10,240 zero bytes and
// a form feed) before the station shows "--Done--", with no message.
TEST_F(PrintQueueTest, TheLoadReachesTheQueueBeforeDone) {
  TempDir dir;
  Station s("print", dir.path(), KARVOLD_BINARY);
  Rows r = print_once(s);
  const std::size_t at_done = device_size();
  EXPECT_EQ(at_done, kJobBytes) << "--Done-- came before the spooler had the job";
  const std::string job = read_file(device_);
  ASSERT_EQ(job.size(), kJobBytes);
  EXPECT_EQ(job.find_first_not_of('\0'), kJobBytes - 1);
  EXPECT_EQ(job.back(), '\f');
  EXPECT_FALSE(screen_has(r, "Not printed")) << dump(r);
  EXPECT_FALSE(screen_has(r, "Queued")) << dump(r);
  leave(s);
  EXPECT_EQ(lp_children(s.pid()), 0);
}

// A queue that refuses jobs and a queue that is stopped: lp fails (exit 1)
// for the first, which the station reports as not printed; the second takes
// and holds the job (lp exits 0), which the station reports as queued with
// the spooler's request id, and which prints once the queue starts.
TEST_F(PrintQueueTest, ARefusingQueueIsNotPrintedAStoppedOneHoldsTheJob) {
  {
    SCOPED_TRACE("rejecting");
    ASSERT_EQ(admin({"cupsreject", "karq"}), 0);
    TempDir dir;
    Station s("reject", dir.path(), KARVOLD_BINARY);
    Rows r = print_once(s);
    EXPECT_TRUE(screen_has(r, "Not printed: lp: ")) << dump(r);
    EXPECT_EQ(device_size(), 0u);
    leave(s);
    ASSERT_EQ(admin({"cupsaccept", "karq"}), 0);
  }
  {
    SCOPED_TRACE("stopped");
    ASSERT_EQ(admin({"cupsdisable", "karq"}), 0);
    TempDir dir;
    Station s("stopped", dir.path(), KARVOLD_BINARY);
    Rows r = print_once(s);
    EXPECT_TRUE(screen_has(r, "Queued, not printed yet: request id karq-")) << dump(r);
    EXPECT_FALSE(screen_has(r, "Not printed")) << dump(r);
    EXPECT_EQ(device_size(), 0u);
    leave(s);
    ASSERT_EQ(admin({"cupsenable", "karq"}), 0);
    auto limit = Clock::now() + 10s;
    while (device_size() != kJobBytes && Clock::now() < limit) std::this_thread::sleep_for(20ms);
    EXPECT_EQ(device_size(), kJobBytes) << "the held job did not print when the queue started";
  }
}

// The queue removed while the load sends its largest job, then the
// scheduler stopped: each time the station says why the job was not
// printed, and no lp process is left behind it.
TEST_F(PrintQueueTest, AQueueGoneWhileSendingAndAStoppedSchedulerAreNotPrinted) {
  {
    SCOPED_TRACE("queue removed while sending");
    TempDir dir;
    std::string ini(400, '\0');
    ini.replace(160, 4, "9999");
    dir.write("file.ini", ini);
    Station s("gone", dir.path(), KARVOLD_BINARY);
    ASSERT_TRUE(s.wait_for_text("Ostrane Karvold Benchmark Series 3.03", 10s)) << dump(s.screen());
    s.keys({"l", "Enter"});
    ASSERT_TRUE(s.wait_for_text("Print Server Load", 5s)) << dump(s.screen());
    s.keys({"Down", "Down"});
    std::this_thread::sleep_for(100ms);
    s.keys({"Enter"});
    ASSERT_TRUE(s.wait_for([](const Rows& x) { return row_has(x, kStatusRow, "Sending"); }, 5s))
        << dump(s.screen());
    ASSERT_EQ(admin({"lpadmin", "-x", "karq"}), 0);
    Rows r;
    EXPECT_TRUE(
        s.wait_for([](const Rows& x) { return row_has(x, kStatusRow, "--Done--"); }, 60s, &r))
        << dump(r);
    EXPECT_TRUE(screen_has(r, "Not printed")) << dump(r);
    EXPECT_EQ(lp_children(s.pid()), 0);
    leave(s);
    ASSERT_EQ(admin({"lpadmin", "-p", "karq", "-E", "-v", "file:" + device_, "-P",
                     kv_["run"] + "/cups/pass.ppd"}),
              0);
    ASSERT_EQ(admin({"lpadmin", "-d", "karq"}), 0);
  }
  {
    SCOPED_TRACE("scheduler stopped");
    // Any port nothing listens on is a scheduler that is down.
    setenv("CUPS_SERVER", "127.0.0.1:1", 1);
    TempDir dir;
    Station s("down", dir.path(), KARVOLD_BINARY);
    Rows r = print_once(s);
    EXPECT_TRUE(screen_has(r, "Not printed: lp: ")) << dump(r);
    EXPECT_EQ(lp_children(s.pid()), 0);
    leave(s);
  }
}

}  // namespace
}  // namespace karvold::testing
