// tests/share/smb_test.cpp - what only the SMB share has: the server's own
// answer to an exclusive create (asked through Samba's client library, not
// through smbnetfs), what `karvold check --peer` finds between two smbnetfs
// views, case-insensitive names, and a server that stops answering while a
// station runs its test.
#include <dirent.h>
#include <dlfcn.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <nlohmann/json.hpp>
#include <regex>
#include <thread>

#include "scenario.hpp"
#include "share_env.hpp"
#include "support/run_karvold.hpp"

namespace karvold::testing {
namespace {

using namespace std::chrono_literals;

class SmbTest : public ::testing::Test {
 protected:
  void SetUp() override {
    env_ = ShareEnv::load();
    if (!env_.ready) GTEST_SKIP() << env_.reason;
    if (env_.kind != "smb") GTEST_SKIP() << "not an SMB share";
    run_ = env_.server_dir.substr(0, env_.server_dir.rfind("/srv/"));
    clear_dir(env_.server_dir);
  }
  void TearDown() override {
    if (env_.ready && env_.kind == "smb") clear_dir(env_.server_dir);
  }
  // The user's password, as the views' configuration holds it.
  std::string password() const {
    std::smatch m;
    std::string conf = read_file(run_ + "/home-st1/.smb/smbnetfs.conf");
    static const std::regex auth(R"re(auth "root" "([0-9a-f]+)")re");
    return std::regex_search(conf, m, auth) ? m[1].str() : "";
  }
  // The server's processes: smbd and the servers it forked, one for each
  // connection.
  std::vector<pid_t> server_pids() const {
    std::vector<pid_t> pids;
    for (auto& n : numbered_names("/proc")) {
      std::string cmd = read_file("/proc/" + n + "/cmdline");
      if (cmd.rfind("/usr/sbin/smbd", 0) == 0 && cmd.find(run_ + "/smb.conf") != std::string::npos)
        pids.push_back(static_cast<pid_t>(std::stol(n)));
    }
    return pids;
  }
  ShareEnv env_;
  std::string run_;
};

// libsmbclient's old interface, declared here: its headers are not needed
// for the three calls.
using AuthFn = void (*)(const char*, const char*, char*, int, char*, int, char*, int);
std::string g_password;
void auth_root(const char*, const char*, char*, int, char* user, int user_len, char* pw,
               int pw_len) {
  std::snprintf(user, static_cast<std::size_t>(user_len), "root");
  std::snprintf(pw, static_cast<std::size_t>(pw_len), "%s", g_password.c_str());
}

// One racer in a process of its own (libsmbclient keeps one global context):
// connects, writes a byte to `ready`, waits for the start on `go`, opens `url` with
// O_RDWR|O_CREAT|O_EXCL (which libsmbclient sends as the create disposition
// "create new") and exits 0 if it created the file, 1 if not, 2 if the
// library could not be used.
[[noreturn]] void smbc_racer(int ready, int go, const std::string& url,
                             const std::string& share_url) {
  void* lib = dlopen("libsmbclient.so.0", RTLD_NOW);
  if (!lib) _exit(2);
  auto init = reinterpret_cast<int (*)(AuthFn, int)>(dlsym(lib, "smbc_init"));
  auto open_fn = reinterpret_cast<int (*)(const char*, int, mode_t)>(dlsym(lib, "smbc_open"));
  auto close_fn = reinterpret_cast<int (*)(int)>(dlsym(lib, "smbc_close"));
  auto stat_fn = reinterpret_cast<int (*)(const char*, struct stat*)>(dlsym(lib, "smbc_stat"));
  if (!init || !open_fn || !close_fn || !stat_fn || init(auth_root, 0) != 0) _exit(2);
  struct stat st;
  if (stat_fn(share_url.c_str(), &st) != 0) _exit(2);  // connected before the race
  char byte = 'R';
  if (write(ready, &byte, 1) != 1) _exit(2);
  close(ready);
  if (read(go, &byte, 1) < 0) _exit(2);
  int fd = open_fn(url.c_str(), O_RDWR | O_CREAT | O_EXCL, 0644);
  if (fd >= 0) close_fn(fd);
  _exit(fd >= 0 ? 0 : 1);
}

// The server excludes: asked with "create new" by two connections at once,
// exactly one gets the name, every time. (Through two smbnetfs views the
// same race lets both succeed: smbnetfs creates a file with "overwrite if"
// and leaves the exclusion to the kernel's look-up before it, see
// ExclusiveCreateRaceThroughTwoViews.)
TEST_F(SmbTest, TheServerExcludesAnExclusiveCreateFromTwoConnections) {
  g_password = password();
  ASSERT_FALSE(g_password.empty());
  const std::string share = "smb://127.0.0.1:" + std::to_string(env_.port) + "/share/";
  // The library reads ~/.smb/smb.conf: the views' client settings.
  setenv("HOME", (run_ + "/home-st1").c_str(), 1);
  constexpr int kRaces = 30;
  int one = 0, both = 0, unusable = 0;
  for (int i = 0; i < kRaces; ++i) {
    const std::string name = "smbc" + std::to_string(i) + ".tst";
    int go[2], ready[2];
    ASSERT_EQ(pipe(go), 0);
    ASSERT_EQ(pipe(ready), 0);
    pid_t pids[2];
    for (pid_t& p : pids) {
      p = fork();
      ASSERT_GE(p, 0);
      if (p == 0) {
        close(go[1]);
        close(ready[0]);
        smbc_racer(ready[1], go[0], share + name, share);
      }
    }
    close(go[0]);
    close(ready[1]);
    // Both connected and waiting: a byte from each (end of file when one
    // could not connect), within the deadline.
    int connected = 0;
    for (const auto limit = std::chrono::steady_clock::now() + 30s;
         connected < 2 && std::chrono::steady_clock::now() < limit;) {
      pollfd pfd{ready[0], POLLIN, 0};
      if (poll(&pfd, 1, 100) != 1) continue;
      char byte;
      if (read(ready[0], &byte, 1) != 1) break;
      ++connected;
    }
    close(ready[0]);
    if (connected < 2)  // one hangs: both counted unusable below
      for (pid_t p : pids) kill(p, SIGKILL);
    close(go[1]);  // end of file: both go at once
    int created = 0;
    for (pid_t p : pids) {
      int status = 0;
      waitpid(p, &status, 0);
      if (!WIFEXITED(status) || WEXITSTATUS(status) == 2) ++unusable;
      if (WIFEXITED(status) && WEXITSTATUS(status) == 0) ++created;
    }
    one += created == 1;
    both += created == 2;
    std::remove((env_.server_dir + "/" + name).c_str());
  }
  std::printf(
      "[ smb ] exclusive create through libsmbclient, two connections, %d races: "
      "one created %d, both %d\n",
      kRaces, one, both);
  ASSERT_EQ(unusable, 0) << "libsmbclient could not reach the share";
  EXPECT_EQ(both, 0);
  EXPECT_EQ(one, kRaces);
}

// `karvold check --peer` run in a station directory of one smbnetfs view,
// the same directory through a second view as its peer: names and data pass
// between the views at once, but the exclusive create does not exclude
// (smbnetfs creates with "overwrite if"), which check reports as a problem
// with what it costs. smbnetfs reports no file system size, so the free
// space is unknown rather than 0 MB.
TEST_F(SmbTest, CheckBetweenTwoViewsFindsTheCreateThatDoesNotExclude) {
  ASSERT_EQ(mkdir((env_.server_dir + "/lan1").c_str(), 0755), 0);
  const KarvoldRun r =
      run_karvold({"check", "--size", "2", "--json", "--peer", env_.stations[1] + "/lan1"},
                  env_.stations[0] + "/lan1");
  const nlohmann::json j = nlohmann::json::parse(r.out, nullptr, false);
  ASSERT_TRUE(j.is_object()) << r.out << r.err;
  auto finding = [&](const std::string& probe) {
    for (const auto& f : j["findings"])
      if (f["probe"] == probe) return f;
    return nlohmann::json::object();
  };
  for (const auto& f : j["findings"])  // for the log
    std::printf("%-8s %-17s %s\n", f["level"].get<std::string>().c_str(),
                f["probe"].get<std::string>().c_str(), f["sentence"].get<std::string>().c_str());
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(j["result"], "problem");
  for (const char* p : {"direct_io", "round_trips", "peer.create", "peer.delete", "peer.data"}) {
    SCOPED_TRACE(p);
    EXPECT_EQ(finding(p)["level"], "ok") << finding(p)["sentence"];
  }
  const nlohmann::json access = finding("access");
  EXPECT_EQ(access["level"], "warning") << access["sentence"];
  EXPECT_NE(access["sentence"].get<std::string>().find("free space unknown"), std::string::npos)
      << access["sentence"];

  const nlohmann::json race = finding("peer.race");
  ASSERT_EQ(race["level"], "problem") << race;
  EXPECT_GT(race["figures"]["both_won"].get<int>(), 0);
  const std::string sentence = race["sentence"].get<std::string>();
  for (const char* cost :
       {"let both win", "two stations may take one number", "two FILE dialogs may open at once"})
    EXPECT_NE(sentence.find(cost), std::string::npos) << sentence;
  EXPECT_EQ(list_dir(env_.server_dir), std::vector<std::string>{"lan1"}) << "check left files";
  EXPECT_EQ(list_dir(env_.server_dir + "/lan1"), std::vector<std::string>{"check.jsonl"})
      << "check left files";
}

// Names on this share differ not by case, as on a Windows server: the name a
// DOS station writes ("FILE.INI") is the file this program opens as
// "file.ini", and the name keeps the case it was created with. A look-up of
// a missing name (the directory load's operation) costs one round trip to
// the server and its scan of the directory for a name of any case.
TEST_F(SmbTest, NamesAreOneWhateverTheirCase) {
  const std::string a = env_.stations[0], b = env_.stations[1];
  int fd = open((a + "/FILE.INI").c_str(), O_RDWR | O_CREAT | O_EXCL, 0644);
  ASSERT_GE(fd, 0) << std::strerror(errno);
  ASSERT_EQ(write(fd, "x", 1), 1);
  close(fd);
  EXPECT_TRUE(file_exists(b + "/file.ini"));
  EXPECT_EQ(open((b + "/file.ini").c_str(), O_RDWR | O_CREAT | O_EXCL, 0644), -1);
  EXPECT_EQ(errno, EEXIST);
  EXPECT_EQ(list_dir(b), std::vector<std::string>{"FILE.INI"});
  ASSERT_EQ(unlink((b + "/file.ini").c_str()), 0);
  EXPECT_EQ(list_dir(env_.server_dir), std::vector<std::string>{});

  constexpr int kLookups = 200;
  const std::string missing = a + "/zxqwwqxz.kjv";
  auto t0 = Clock::now();
  struct stat st;
  for (int i = 0; i < kLookups; ++i) EXPECT_NE(stat(missing.c_str(), &st), 0);
  double ms = std::chrono::duration<double, std::milli>(Clock::now() - t0).count() / kLookups;
  std::printf("[ smb ] look-up of a missing name: %.3f ms\n", ms);
}

// Whether a directory of the share can be read through the view again.
bool view_answers(const std::string& view, std::chrono::seconds within) {
  auto limit = Clock::now() + within;
  for (;;) {
    if (DIR* d = opendir(view.c_str())) {
      closedir(d);
      return true;
    }
    if (Clock::now() >= limit) return false;
    std::this_thread::sleep_for(100ms);
  }
}

// The server stops answering (its processes stopped) in the middle of an
// evaluation test on a view whose smbnetfs gives up after kTimeoutMs: the
// blocked transfer fails when smbnetfs gives up, the test stops with the
// system's reason, no rates are shown, and once the server answers again the
// station leaves cleanly. The same view, the server stopped again under a
// station that waits in a load: SIGTERM ends it as soon as the call it is
// blocked in returns.
TEST_F(SmbTest, AStoppedServerStopsTheTestWithItsReason) {
  constexpr int kTimeoutMs = 2000;
  setenv("KARVOLD_SMB_TIMEOUT_MS", std::to_string(kTimeoutMs).c_str(), 1);
  const std::string view = env_.mount_view("vstop");
  unsetenv("KARVOLD_SMB_TIMEOUT_MS");
  ASSERT_FALSE(view.empty());

  // A 16 MB test: long enough to be stopped in the middle.
  std::string ini(400, '\0');
  ini.replace(80, 2, "16");
  ini[200] = 'N';
  {
    std::FILE* f = std::fopen((env_.server_dir + "/file.ini").c_str(), "wb");
    ASSERT_TRUE(f);
    std::fwrite(ini.data(), 1, ini.size(), f);
    std::fclose(f);
  }
  ASSERT_EQ(mkdir((env_.server_dir + "/bench").c_str(), 0755), 0);
  std::rename((env_.server_dir + "/file.ini").c_str(),
              (env_.server_dir + "/bench/file.ini").c_str());
  Station s("stop", view + "/bench", KARVOLD_BINARY);
  ASSERT_TRUE(s.wait_for_text("Ostrane Karvold Benchmark Series 3.03", 10s)) << dump(s.screen());
  s.keys({"e", "Enter"});
  ASSERT_TRUE(s.wait_for_text("Workstation Comment Line", 5s)) << dump(s.screen());
  s.type("server stops");
  s.keys({"F10"});
  auto limit = Clock::now() + 20s;
  while (!file_exists(env_.server_dir + "/bench/flag.srt") && Clock::now() < limit)
    std::this_thread::sleep_for(5ms);
  ASSERT_TRUE(file_exists(env_.server_dir + "/bench/flag.srt")) << dump(s.screen());
  std::this_thread::sleep_for(200ms);

  const std::vector<pid_t> server = server_pids();
  ASSERT_FALSE(server.empty());
  for (pid_t p : server) kill(p, SIGSTOP);
  const auto stopped = Clock::now();
  Rows r;
  bool shown = s.wait_for([](const Rows& x) { return screen_has(x, "Test stopped"); },
                          std::chrono::milliseconds(4 * kTimeoutMs + 10000), &r);
  const double after = std::chrono::duration<double>(Clock::now() - stopped).count();
  for (pid_t p : server) kill(p, SIGCONT);
  ASSERT_TRUE(shown) << dump(r);
  std::printf("[ smb ] server stopped: the test stopped %.1f s later (smb_timeout %d ms)\n", after,
              kTimeoutMs);
  EXPECT_LT(after, 4.0 * kTimeoutMs / 1000 + 5);
  EXPECT_TRUE(s.wait_for_text("Input/output error", 4s)) << dump(s.screen());
  EXPECT_FALSE(screen_has(s.screen(), "TOTAL Average")) << dump(s.screen());

  // The server answers again (smbnetfs reconnects within a few seconds): a
  // key, and the station leaves by ESC.
  ASSERT_TRUE(view_answers(view, 20s));
  s.keys({"Space"});
  ASSERT_TRUE(s.wait_for([](const Rows& x) { return !screen_has(x, "Test stopped"); }, 10s))
      << dump(s.screen());
  s.keys({"Escape"});
  EXPECT_EQ(s.wait_exit(10s), 0) << dump(s.screen());
  expect_terminal_restored(s);

  // Waiting for the start flag while the server is stopped: SIGTERM.
  clear_dir(env_.server_dir + "/bench");
  ASSERT_TRUE(view_answers(view, 20s));
  Station w("wait", view + "/bench", KARVOLD_BINARY);
  ASSERT_TRUE(w.wait_for_text("Ostrane Karvold Benchmark Series 3.03", 10s)) << dump(w.screen());
  w.keys({"l", "Enter"});
  ASSERT_TRUE(w.wait_for_text("Network Speed Load", 5s));
  w.keys({"Up", "Enter"});
  ASSERT_TRUE(w.wait_for([](const Rows& x) { return row_has(x, 8, "Waiting"); }, 5s))
      << dump(w.screen());
  for (pid_t p : server_pids()) kill(p, SIGSTOP);
  std::this_thread::sleep_for(500ms);
  const auto term = Clock::now();
  kill(w.pid(), SIGTERM);
  int status = w.wait_exit(std::chrono::milliseconds(4 * kTimeoutMs + 5000));
  const double took = std::chrono::duration<double>(Clock::now() - term).count();
  for (pid_t p : server_pids()) kill(p, SIGCONT);
  EXPECT_TRUE(view_answers(view, 20s));
  EXPECT_EQ(status, 128 + SIGTERM) << dump(w.screen());
  std::printf("[ smb ] server stopped: a waiting station ended by SIGTERM %.1f s later\n", took);
  expect_terminal_restored(w);
}

// The three-station run with the timing station through the URL: two
// interactive load stations on smbnetfs views take numbers 1 and 2, wait at
// "Waiting", run from the URL test's flag.srt and are done at its flag.fin;
// both runs are in the test's record and in their own files.
TEST_F(SmbTest, InteractiveLoadStationsOnViewsMeetAUrlTimingStation) {
  const std::string dir = "urltiming";
  ASSERT_EQ(::mkdir((env_.server_dir + "/" + dir).c_str(), 0777), 0);
  constexpr int kStatusRow = 8;  // the load menu box's bottom border
  const auto status_is = [](const char* word) {
    return [word](const Rows& r) { return row_has(r, kStatusRow, word); };
  };
  std::vector<std::unique_ptr<Station>> loads;
  for (int n = 1; n <= 2; ++n) {
    SCOPED_TRACE("station " + std::to_string(n));
    loads.push_back(std::make_unique<Station>(
        "url-load" + std::to_string(n), env_.stations.at(static_cast<std::size_t>(n)) + "/" + dir,
        KARVOLD_BINARY));
    ASSERT_TRUE(loads.back()->wait_for_text("Ostrane Karvold Benchmark Series 3.03", 10s))
        << dump(loads.back()->screen());
    EXPECT_EQ(read_file(env_.server_dir + "/" + dir + "/number.ini").substr(0, 1),
              std::to_string(n));
  }
  Station& net = *loads[0];
  net.keys({"l", "Enter"});
  ASSERT_TRUE(net.wait_for_text("Network Speed Load", 5s)) << dump(net.screen());
  net.keys({"Enter"});
  ASSERT_TRUE(net.wait_for_text("Enter number of reads to every write", 5s)) << dump(net.screen());
  net.keys({"Enter"});
  Station& lookups = *loads[1];
  lookups.keys({"l", "Enter"});
  ASSERT_TRUE(lookups.wait_for_text("Directory Access", 5s)) << dump(lookups.screen());
  lookups.keys({"Up"});
  std::this_thread::sleep_for(100ms);
  lookups.keys({"Enter"});
  for (auto& s : loads) ASSERT_TRUE(s->wait_for(status_is("Waiting"), 5s)) << dump(s->screen());

  const std::string url = "smb://127.0.0.1:" + std::to_string(env_.port) + "/share/" + dir;
  const KarvoldRun r = run_karvold({"test", "--json", "--size", "1", "--fin-hold", "30", "--share",
                                    url, "--credentials", run_ + "/smb.credentials"},
                                   run_, 120s);
  ASSERT_EQ(r.status, 0) << r.err;
  for (auto& s : loads) EXPECT_TRUE(s->wait_for(status_is("--Done--"), 30s)) << dump(s->screen());
  const nlohmann::json rec = nlohmann::json::parse(r.out);
  EXPECT_EQ(rec["io"]["mode"], "protocol");
  ASSERT_EQ(rec["loads"].size(), 2u) << rec["loads"].dump();
  const char* kinds[] = {"network", "directory"};
  for (int n = 1; n <= 2; ++n) {
    SCOPED_TRACE(kinds[n - 1]);
    const std::vector<nlohmann::json> own =
        load_records(env_.server_dir + "/" + dir + "/load" + std::to_string(n) + ".jsonl");
    ASSERT_EQ(own.size(), 1u);
    EXPECT_EQ(own[0]["load"], kinds[n - 1]);
    EXPECT_FALSE(own[0].contains("share")) << "a station through a view";
    bool joined = false;
    for (const auto& e : rec["loads"]) {
      if (e["station"] != n) continue;
      joined = true;
      EXPECT_EQ(e["load"], kinds[n - 1]);
      EXPECT_GT(e["rate"].get<double>(), 0.0);
      EXPECT_LT(std::abs(e["start_delay_s"].get<double>()), 5.0);
    }
    EXPECT_TRUE(joined) << rec["loads"].dump();
  }
  for (auto& s : loads) {
    s->keys({"Space"});
    std::this_thread::sleep_for(150ms);
    s->keys({"Escape"});
    ASSERT_TRUE(s->wait_for([](const Rows& x) { return !screen_has(x, "Network Speed Load"); }, 5s))
        << dump(s->screen());
    s->keys({"Escape"});
    EXPECT_EQ(s->wait_exit(5s), 0) << dump(s->screen());
  }
  EXPECT_EQ(list_dir(env_.server_dir + "/" + dir),
            (std::vector<std::string>{"load1.jsonl", "load2.jsonl", "number.ini", "timed.dat",
                                      "timed.jsonl"}));
}

}  // namespace
}  // namespace karvold::testing
