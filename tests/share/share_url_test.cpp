// `karvold test --share URL` against the private servers (env/smb-up,
// env/nfs-up; the state file says which): the test through the protocol's
// library with nothing written on this machine, its record, bad URLs and
// unreachable servers refused with nothing made on the server, a signal and
// a server that stops ending the test as through a mount, and over SMB a
// load station through an smbnetfs view meeting the URL station.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <nlohmann/json.hpp>
#include <thread>

#include "results/plan.hpp"
#include "results/records.hpp"
#include "share_files_suite.hpp"
#include "support/run_karvold.hpp"

namespace karvold::testing {
namespace {

namespace fs = std::filesystem;

// The backend suite comes with the header; its instances are the backends' own tests.
GTEST_ALLOW_UNINSTANTIATED_PARAMETERIZED_TEST(ShareFilesTest);

std::vector<std::string> names_in(const std::string& dir) {
  std::vector<std::string> names;
  for (const auto& e : fs::directory_iterator(dir)) names.push_back(e.path().filename());
  std::sort(names.begin(), names.end());
  return names;
}

// The lines of a test's standard error that are neither karvold's own
// messages nor its progress ("3/12 Random Read, ..."): a client library's
// log or prompt would show here.
std::vector<std::string> foreign_lines(const std::string& err) {
  std::vector<std::string> out;
  std::istringstream in(err);
  for (std::string line; std::getline(in, line);) {
    const bool progress = !line.empty() && std::isdigit(static_cast<unsigned char>(line[0])) &&
                          line.find("/12 ") != std::string::npos;
    if (!progress && line.rfind("karvold test: ", 0) != 0) out.push_back(line);
  }
  return out;
}

double seconds_since(std::chrono::steady_clock::time_point t) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - t).count();
}

class ShareUrlTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string why_not;
    env_ = read_env_state(why_not);
    if (!why_not.empty()) GTEST_SKIP() << why_not;
    smb_ = env_["kind"] == "smb";
    dir_ = "url" + std::to_string(::getpid()) + "_" +
           ::testing::UnitTest::GetInstance()->current_test_info()->name();
    ASSERT_TRUE(fs::create_directory(server_dir()));
    local_ = fs::temp_directory_path() / ("karvold-url-cwd-" + std::to_string(::getpid()));
    fs::create_directories(local_);
  }
  void TearDown() override {
    std::error_code ec;
    if (!dir_.empty()) fs::remove_all(server_dir(), ec);
    if (!local_.empty()) fs::remove_all(local_, ec);
  }
  std::string server_dir() const { return env_.at("server_dir") + "/" + dir_; }
  std::string url(const std::string& dir) {
    if (smb_) return "smb://127.0.0.1:" + env_["port"] + "/share/" + dir;
    return "nfs://127.0.0.1" + env_["export"] + "/" + dir + "?nfsport=" + env_["port"];
  }
  std::vector<std::string> share_args(const std::string& u) {
    std::vector<std::string> a{"--share", u};
    if (smb_) a.insert(a.end(), {"--credentials", env_["credentials"]});
    return a;
  }
  KarvoldRun test(const std::vector<std::string>& extra,
                  std::chrono::seconds limit = std::chrono::seconds(90)) {
    std::vector<std::string> args{"test", "--size", "1", "--fin-hold", "0", "--json"};
    args.insert(args.end(), extra.begin(), extra.end());
    return run_karvold(args, local_, limit);
  }

  // A test in a directory of its own on the server, left running.
  std::unique_ptr<ChildProgram> start_test(const std::string& dir, int size_mb, int hold_s) {
    fs::create_directories(server_dir() + "/" + dir);
    std::vector<std::string> argv{
        KARVOLD_BINARY,         "test",  "--size", std::to_string(size_mb), "--fin-hold",
        std::to_string(hold_s), "--json"};
    for (const auto& a : share_args(url(dir_ + "/" + dir))) argv.push_back(a);
    return std::make_unique<ChildProgram>(argv, ProgramOptions(local_));
  }
  // The private server's processes (smbd forks one per client).
  std::vector<pid_t> server_processes() const {
    return smb_ ? processes_of("smbd", env_.at("run") + "/smb.conf")
                : processes_of("ganesha.nfsd", env_.at("run") + "/ganesha.conf");
  }

  std::map<std::string, std::string> env_;
  bool smb_ = false;
  std::string dir_, local_;
};

TEST_F(ShareUrlTest, RunsTheTestThroughTheLibrary) {
  const KarvoldRun r = test(share_args(url(dir_)));
  ASSERT_EQ(r.status, 0) << r.err;
  const nlohmann::json rec = nlohmann::json::parse(r.out);
  EXPECT_EQ(rec["io"]["mode"], "protocol");
  EXPECT_EQ(rec["share"]["url"], url(dir_));
  EXPECT_EQ(rec["share"]["backend"], smb_ ? "libsmbclient" : "libnfs");
  EXPECT_NE(rec["share"]["commit_method"].get<std::string>(), "");
  if (!smb_) {
    EXPECT_NE(rec["share"]["note"].get<std::string>().find("WRITE"), std::string::npos);
  }
  EXPECT_EQ(rec["measurements"].size(), 12u);
  EXPECT_TRUE(rec["outcome"]["complete"].get<bool>());
  EXPECT_EQ(rec["file_size_bytes"], 1048576);
  EXPECT_NE(rec["test_file"].get<std::string>().find("/" + dir_ + "/1001"), std::string::npos)
      << rec["test_file"];
  // The flags' times are the server's clock (this machine's, here): near the test.
  const auto start = results::parse_utc(rec["start_utc"].get<std::string>());
  for (const char* flag : {"srt_server_utc", "fin_server_utc"}) {
    SCOPED_TRACE(flag);
    ASSERT_TRUE(rec["flags"][flag].is_string());
    const auto t = results::parse_utc(rec["flags"][flag].get<std::string>());
    ASSERT_TRUE(t && start);
    EXPECT_LT(std::llabs(*t - *start), 60LL * 1'000'000'000);
  }
  // On the server: the block and the record, no flag, no test file.
  EXPECT_EQ(names_in(server_dir()), (std::vector<std::string>{"timed.dat", "timed.jsonl"}));
  const std::string line = slurp(server_dir() + "/timed.jsonl");
  EXPECT_EQ(nlohmann::json::parse(line)["share"]["url"], url(dir_));
  EXPECT_EQ(slurp(server_dir() + "/timed.dat").substr(0, 4), "\r\n\r\n") << "text mode";
  EXPECT_TRUE(names_in(local_).empty()) << "nothing written on this machine";

  // A second test takes the next number; the records add up.
  ASSERT_EQ(test(share_args(url(dir_))).status, 0);
  EXPECT_EQ(std::count(line.begin(), line.end(), '\n'), 1);
  const std::string both = slurp(server_dir() + "/timed.jsonl");
  EXPECT_EQ(std::count(both.begin(), both.end(), '\n'), 2);
}

TEST_F(ShareUrlTest, RefusesWhatCannotBeUsedAndMakesNothing) {
  spill(server_dir() + "/file.ini", "");
  const std::string scheme = smb_ ? "smb" : "nfs";
  const std::string hostport = smb_ ? "127.0.0.1:" + env_["port"] : "127.0.0.1";
  const std::string query = smb_ ? "" : "?nfsport=" + env_["port"];
  const std::string missing = url(dir_ + "/nowhere");
  SilentServer silent;
  const std::string silent_url =
      smb_ ? "smb://127.0.0.1:" + std::to_string(silent.port()) + "/share/" + dir_
           : "nfs://127.0.0.1" + env_["export"] + "/" + dir_ +
                 "?nfsport=" + std::to_string(silent.port());
  struct Case {
    std::vector<std::string> args;
    int status;
    std::string said;
  };
  std::vector<Case> cases = {
      {{"--share", "ftp://127.0.0.1/share/" + dir_}, 2, "unknown scheme"},
      {{"--share", scheme + "://" + hostport + query}, 2, smb_ ? "no share" : "no export"},
      {{"--share", smb_ ? "smb://127.0.0.1:70000/share/" + dir_
                        : "nfs://127.0.0.1/export/" + dir_ + "?nfsport=70000"},
       2,
       "70000"},
      {{"--share", scheme + "://user:secret@" + hostport + "/share/" + dir_ + query},
       2,
       "no user or password"},
      {share_args(missing), 1, "does not exist"},
      {share_args(url(dir_ + "/file.ini")), 1, "not a directory on the server"},
      {share_args(silent_url), 1, "127.0.0.1"},
      {share_args(smb_ ? "smb://127.0.0.1:1/share/" + dir_
                       : "nfs://127.0.0.1" + env_["export"] + "/" + dir_ + "?nfsport=1"),
       1, "server 127.0.0.1 port 1: Connection refused"},
  };
  if (smb_) {
    cases.push_back(
        {share_args("smb://127.0.0.1:" + env_["port"] + "/noshare/" + dir_), 1, "does not exist"});
    spill(local_ + "/wrong.cred", "username = nobody\npassword = wrong\n");
    cases.push_back(
        {{"--share", url(dir_), "--credentials", local_ + "/wrong.cred"}, 1, "Permission denied"});
    cases.push_back({{"--share", url(dir_)}, 2, "--credentials"});
  } else {
    cases.push_back({{"--share", url(dir_), "--credentials", "/dev/null"}, 2, "takes none"});
  }
  for (const Case& c : cases) {
    std::string shown;
    for (const auto& a : c.args) shown += a + " ";
    SCOPED_TRACE(shown);
    const KarvoldRun r = test(c.args, std::chrono::seconds(40));
    EXPECT_EQ(r.status, c.status) << r.err;
    EXPECT_NE(r.err.find(c.said), std::string::npos) << r.err;
    EXPECT_EQ(r.err.find("secret"), std::string::npos) << "the password is never repeated";
    EXPECT_LT(r.seconds, 30.0) << "bounded";
    EXPECT_EQ(foreign_lines(r.err), std::vector<std::string>{}) << "only karvold's own words";
    EXPECT_TRUE(r.out.empty()) << r.out;
    EXPECT_EQ(names_in(server_dir()), std::vector<std::string>{"file.ini"}) << "nothing made";
    EXPECT_TRUE(names_in(local_).size() <= 1) << "nothing made here";
  }
}

// A signal ends a test through a URL as it ends one through a mount: the test
// file and "flag.srt" deleted on the server, "flag.fin" raised and left for
// the loads during the passes and deleted in the wind-up's hold, the record
// saying where the test stopped and why, the shell's status for the signal.
TEST_F(ShareUrlTest, ASignalEndsTheTestAsThroughAMount) {
  struct Case {
    std::string name;
    int sig;
    std::string started;      // on standard error before the signal
    bool in_hold;             // in the hold for the loads' records, after the last pass
    std::size_t least, most;  // the measurements the record holds
  };
  const std::vector<Case> cases = {
      {"first", SIGINT, "1/12 ", false, 0, 0},
      {"later", SIGTERM, "5/12 ", false, 4, 11},
      {"hold", SIGHUP, "12/12 ", true, 12, 12},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string dir = server_dir() + "/" + c.name;
    fs::create_directories(dir);
    // A run under way at a load station: the hold waits for its record.
    if (c.in_hold) spill(dir + "/load1.jsonl", "{\"kind\":\"clock\"}\n");
    const auto test = start_test(c.name, c.in_hold ? 1 : 16, c.in_hold ? 60 : 0);
    ASSERT_TRUE(test->err_says(c.started, 1, std::chrono::seconds(30))) << test->err();
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (c.in_hold && !fs::exists(dir + "/flag.fin") && std::chrono::steady_clock::now() < until)
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    test->signal(c.sig);
    const auto signalled = std::chrono::steady_clock::now();
    EXPECT_EQ(test->wait(std::chrono::seconds(30)), 128 + c.sig) << test->err();
    EXPECT_LT(seconds_since(signalled), 5.0);
    EXPECT_EQ(foreign_lines(test->err()), std::vector<std::string>{});
    EXPECT_EQ(names_in(dir),
              c.in_hold ? (std::vector<std::string>{"load1.jsonl", "timed.dat", "timed.jsonl"})
                        : (std::vector<std::string>{"flag.fin", "timed.jsonl"}));
    const std::string line = slurp(dir + "/timed.jsonl");
    ASSERT_EQ(std::count(line.begin(), line.end(), '\n'), 1) << line;
    const nlohmann::json rec = nlohmann::json::parse(line);
    const std::size_t made = rec["measurements"].size();
    EXPECT_GE(made, c.least);
    EXPECT_LE(made, c.most);
    if (c.in_hold) {
      EXPECT_TRUE(rec["outcome"]["complete"].get<bool>());
      EXPECT_NE(rec["outcome"]["note"].get<std::string>().find("ended by a signal in the wind-up"),
                std::string::npos);
      continue;
    }
    EXPECT_FALSE(rec["outcome"]["complete"].get<bool>());
    EXPECT_EQ(rec["outcome"]["failure"]["reason"], "the station was ended by a signal");
    ASSERT_LT(made, 12u);
    // The pass it stopped in: the one after those it made.
    const results::Step& at = results::kRunOrder[made];
    EXPECT_EQ(rec["outcome"]["failure"]["block"], at.block);
    EXPECT_EQ(rec["outcome"]["failure"]["operation"], results::operation_name(at.op));
    EXPECT_EQ(rec["timed_dat"]["written"], false);
  }
}

// A server that stops answering or dies while a test runs through a URL: the
// test stops within bounded time with the protocol's error, as a mounted
// share's test does, exit 1, its record on standard output and the message
// that it could not be written on the server; no library log on the
// terminal. The server is resumed or started again for the tests after.
TEST_F(ShareUrlTest, AServerThatStopsEndsTheTestWithItsReason) {
  const std::string env_dir = KARVOLD_SHARE_ENV_DIR;
  struct Case {
    std::string name;
    int sig;             // to the server
    std::string reason;  // the protocol's error, where one is certain
    double bound_s;      // from the fault to the test's end
  };
  // The backends wait 10 s for an answer; a server taken for gone after two
  // requests timed out in a row (SMB's second is a new connection: two
  // timeouts of its own).
  const std::vector<Case> cases = {
      {"stopped", SIGSTOP, "Connection timed out", 45.0},
      {"killed", SIGKILL, "", 10.0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const auto test = start_test(c.name, 16, 0);
    ASSERT_TRUE(test->err_says("1/12 ", 1, std::chrono::seconds(30))) << test->err();
    std::this_thread::sleep_for(std::chrono::seconds(1));
    const std::vector<pid_t> server = server_processes();
    ASSERT_FALSE(server.empty());
    // However the test goes, the server serves again when this case ends.
    struct Restore {
      const Case& c;
      const std::vector<pid_t>& server;
      std::string env_dir, state;
      ~Restore() {
        if (c.sig == SIGSTOP)
          for (pid_t p : server) ::kill(p, SIGCONT);
        else
          EXPECT_EQ(run_program({env_dir + "/server-restart", state}).status, 0);
      }
    } restore{c, server, env_dir, std::getenv("KARVOLD_SHARE_STATE")};
    for (pid_t p : server) ::kill(p, c.sig);
    const auto fault = std::chrono::steady_clock::now();
    EXPECT_EQ(test->wait(std::chrono::seconds(90)), 1) << test->err();
    const double took = seconds_since(fault);
    std::printf("[ %s_url ] server %s: the test ended %.1f s later\n", smb_ ? "smb" : "nfs",
                c.name.c_str(), took);
    EXPECT_LT(took, c.bound_s);
    const std::string err = test->err();
    EXPECT_EQ(foreign_lines(err), std::vector<std::string>{});
    EXPECT_NE(err.find("karvold test: a transfer failed ("), std::string::npos) << err;
    if (!c.reason.empty()) {
      EXPECT_NE(err.find(c.reason), std::string::npos) << err;
    }
    // The record: on standard output, saying why; on the server only if it
    // still took it, and otherwise the message says it was not written.
    const nlohmann::json rec = nlohmann::json::parse(test->out());
    EXPECT_FALSE(rec["outcome"]["complete"].get<bool>());
    const std::string why = rec["outcome"]["failure"]["reason"].get<std::string>();
    EXPECT_FALSE(why.empty());
    EXPECT_NE(err.find(why), std::string::npos) << why << " / " << err;
    const std::string dir = server_dir() + "/" + c.name;
    if (fs::exists(dir + "/timed.jsonl"))
      EXPECT_EQ(nlohmann::json::parse(slurp(dir + "/timed.jsonl"))["outcome"]["failure"]["reason"],
                why);
    else
      EXPECT_NE(err.find(": the record was not written; it is on standard output"),
                std::string::npos)
          << err;
  }
  // And it serves: a test after it runs through.
  const auto after = start_test("after", 1, 0);
  EXPECT_EQ(after->wait(std::chrono::seconds(90)), 0) << after->err();
}

// A load station through an smbnetfs view of the same share and the test
// through the URL meet in one benchmark: the load starts at the URL
// station's flag.srt, stops at its flag.fin, and its record is in the test's.
TEST_F(ShareUrlTest, MeetsALoadStationThroughAMount) {
  if (!smb_) GTEST_SKIP() << "the NFS server has no mounted view on this machine (no NFS client)";
  const std::string view = env_["station1"] + "/" + dir_;
  ASSERT_TRUE(fs::is_directory(view)) << view;
  KarvoldRun load;
  std::thread loader([&] {
    load = run_karvold({"load", "network", "--runs", "1"}, view, std::chrono::seconds(120));
  });
  // The load station is waiting once its number is taken.
  for (int i = 0; i < 100 && !fs::exists(server_dir() + "/number.ini"); ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  std::this_thread::sleep_for(std::chrono::milliseconds(500));
  std::vector<std::string> args = share_args(url(dir_));
  args.insert(args.end(), {"--size", "8", "--fin-hold", "20"});
  const KarvoldRun r = run_karvold(
      [&] {
        std::vector<std::string> a{"test", "--json"};
        a.insert(a.end(), args.begin(), args.end());
        return a;
      }(),
      local_, std::chrono::seconds(120));
  loader.join();
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(load.status, 0) << load.err;
  const nlohmann::json rec = nlohmann::json::parse(r.out);
  ASSERT_EQ(rec["loads"].size(), 1u) << rec["loads"].dump();
  EXPECT_EQ(rec["loads"][0]["load"], "network");
  EXPECT_GT(rec["loads"][0]["rate"].get<double>(), 0.0);
  EXPECT_LT(std::abs(rec["loads"][0]["start_delay_s"].get<double>()), 5.0);
  EXPECT_LT(std::abs(rec["loads"][0]["stop_delay_s"].get<double>()), 5.0);
  for (const auto& v : rec["verdicts"]) EXPECT_NE(v["code"], "no-load");
}

}  // namespace
}  // namespace karvold::testing
