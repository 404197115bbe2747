// `karvold test --share URL` against the private servers (env/smb-up,
// env/nfs-up; the state file says which): the test through the protocol's
// library with nothing written on this machine, its record, bad URLs and
// unreachable servers refused with nothing made on the server, and over SMB
// a load station through an smbnetfs view meeting the URL station. The
// check and the report through the URL likewise: the check's record cited
// by a later test, the report's figures those of the record.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <map>
#include <nlohmann/json.hpp>
#include <thread>

#include "results/records.hpp"
#include "share_files_suite.hpp"
#include "support/child_program.hpp"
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
      {share_args(silent_url), 1, "127.0.0.1"},
  };
  if (smb_) {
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
    EXPECT_TRUE(r.out.empty()) << r.out;
    EXPECT_EQ(names_in(server_dir()), std::vector<std::string>{"file.ini"}) << "nothing made";
    EXPECT_TRUE(names_in(local_).size() <= 1) << "nothing made here";
  }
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

// The findings of a check through the URL, as --json gives them, by probe.
std::map<std::string, nlohmann::json> by_probe(const nlohmann::json& check) {
  std::map<std::string, nlohmann::json> m;
  for (const auto& f : check["findings"]) m[f["probe"].get<std::string>()] = f;
  return m;
}

TEST_F(ShareUrlTest, ChecksThroughTheLibraryAndTheTestCitesIt) {
  std::vector<std::string> args{"check", "--size", "1", "--json"};
  for (const std::string& a : share_args(url(dir_))) args.push_back(a);
  const KarvoldRun r = run_karvold(args, local_, std::chrono::seconds(90));
  ASSERT_EQ(r.status, 0) << r.err << r.out;  // the loopback link's warning is no problem
  const nlohmann::json check = nlohmann::json::parse(r.out);
  EXPECT_EQ(check["directory"], url(dir_));
  const auto found = by_probe(check);
  for (const char* probe : {"url", "server", "not_applicable", "link", "direct_io", "access",
                            "round_trips", "exclusive_create", "clock", "estimate"}) {
    SCOPED_TRACE(probe);
    ASSERT_TRUE(found.count(probe)) << r.out;
    EXPECT_NE(found.at(probe)["level"], "problem") << found.at(probe);
  }
  for (const char* mount_probe : {"mount.shared", "mount.drive_root", "peer.write_behind"})
    EXPECT_FALSE(found.count(mount_probe)) << mount_probe << " has no meaning without a mount";
  EXPECT_NE(found.at("direct_io")["sentence"].get<std::string>().find("no client cache"),
            std::string::npos);
  const nlohmann::json race = found.at("exclusive_create")["figures"];
  EXPECT_EQ(race["one_won"], race["rounds"]) << race;
  EXPECT_EQ(race["both_won"], 0);
  EXPECT_GT(race["rounds"].get<int>(), 0);
  std::printf(
      "[ %s ] check --share: exclusive create, two processes: one won in %d of %d "
      "rounds, both %d, none %d; clock offset %.6f s (within %.6f s)\n",
      smb_ ? "smb" : "nfs", race["one_won"].get<int>(), race["rounds"].get<int>(),
      race["both_won"].get<int>(), race["none_won"].get<int>(),
      found.at("clock")["figures"]["offset_s"].get<double>(),
      found.at("clock")["figures"]["uncertainty_s"].get<double>());
  // The same machine's clock on both sides: well within a second.
  EXPECT_LT(std::abs(found.at("clock")["figures"]["offset_s"].get<double>()), 1.0);
  EXPECT_GT(found.at("estimate")["figures"]["estimate_s"].get<double>(), 0.0);

  // The record on the server, the check's probe files gone, nothing here.
  EXPECT_EQ(names_in(server_dir()), std::vector<std::string>{"check.jsonl"});
  EXPECT_TRUE(names_in(local_).empty());
  const std::string line = slurp(server_dir() + "/check.jsonl");
  ASSERT_EQ(std::count(line.begin(), line.end(), '\n'), 1) << line;
  const nlohmann::json rec = nlohmann::json::parse(line);
  EXPECT_EQ(rec["kind"], "check");
  EXPECT_EQ(rec["share"]["url"], url(dir_));
  EXPECT_EQ(rec["share"]["backend"], smb_ ? "libsmbclient" : "libnfs");
  EXPECT_EQ(rec["result"], check["result"]);

  // A later test through the same URL cites that check.
  const KarvoldRun t = test(share_args(url(dir_)));
  ASSERT_EQ(t.status, 0) << t.err;
  const nlohmann::json test_rec = nlohmann::json::parse(t.out);
  ASSERT_TRUE(test_rec.contains("check")) << t.out;
  EXPECT_EQ(test_rec["check"]["time"], rec["time"]);
  EXPECT_EQ(test_rec["check"]["result"], rec["result"]);
  bool race_cited = false;
  for (const auto& f : test_rec["check"]["findings"])
    race_cited |= f["probe"] == "exclusive_create";
  EXPECT_TRUE(race_cited) << test_rec["check"];
}

TEST_F(ShareUrlTest, ReportsTheRecordsReadThroughTheLibrary) {
  const KarvoldRun t = test(share_args(url(dir_)));
  ASSERT_EQ(t.status, 0) << t.err;
  const nlohmann::json rec = nlohmann::json::parse(t.out);
  const std::string tmp = local_ + "/tmp";
  fs::create_directories(tmp);
  std::vector<std::string> args{"report", "--json"};
  for (const std::string& a : share_args(url(dir_))) args.push_back(a);
  ProgramOptions o(local_, {"TMPDIR=" + tmp});
  std::vector<std::string> argv{KARVOLD_BINARY};
  argv.insert(argv.end(), args.begin(), args.end());
  const KarvoldRun r = run_program(argv, o, std::chrono::seconds(60));
  ASSERT_EQ(r.status, 0) << r.err;
  const nlohmann::json shown = nlohmann::json::parse(r.out);
  ASSERT_EQ(shown.size(), 1u) << r.out;
  const nlohmann::json& about = shown[0]["report"];
  EXPECT_EQ(about["file"], url(dir_) + "/timed.jsonl") << "named by the URL, not the copy";
  EXPECT_EQ(r.out.find(tmp), std::string::npos);
  EXPECT_EQ(r.err.find(tmp), std::string::npos);
  // Every figure as the record has it.
  std::map<std::pair<int, std::string>, std::string> in_record;
  for (const auto& m : rec["measurements"])
    in_record[{m["block"].get<int>(), m["operation"].get<std::string>()}] =
        m["mbit_shown"].get<std::string>();
  ASSERT_EQ(about["figures"].size(), in_record.size());
  for (const auto& f : about["figures"]) {
    SCOPED_TRACE(f.dump());
    const std::pair<int, std::string> key{f["block"].get<int>(), f["operation"]};
    EXPECT_EQ(f["mbit_shown"], in_record[key]);
  }
  EXPECT_EQ(shown[0]["averages"], rec["averages"]);
  EXPECT_TRUE(names_in(tmp).empty()) << "the private copy removed";
}

// A signal while the report runs (here: a chart program that does not end)
// still finds the private copy removed; the copy was private while it lived.
TEST_F(ShareUrlTest, ReportRemovesItsCopyOnASignal) {
  ASSERT_EQ(test(share_args(url(dir_))).status, 0);
  const std::string tmp = local_ + "/tmp", bin = local_ + "/bin";
  fs::create_directories(tmp);
  fs::create_directories(bin);
  spill(bin + "/gnuplot", "#!/bin/sh\nexec sleep 30\n");
  fs::permissions(bin + "/gnuplot", fs::perms::owner_all);
  std::vector<std::string> argv{KARVOLD_BINARY, "report", "--chart", local_ + "/c.svg"};
  for (const std::string& a : share_args(url(dir_))) argv.push_back(a);
  ProgramOptions o(local_, {"TMPDIR=" + tmp, "PATH=" + bin + ":/usr/bin:/bin"});
  o.own_group = true;
  ChildProgram p(argv, o);
  std::string copy;
  for (int i = 0; i < 100 && copy.empty(); ++i) {
    for (const auto& e : fs::directory_iterator(tmp)) copy = e.path();
    if (copy.empty()) std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  ASSERT_FALSE(copy.empty()) << p.err();
  EXPECT_EQ(fs::status(copy).permissions() & fs::perms::all, fs::perms::owner_all);
  for (int i = 0; i < 100 && !fs::exists(copy + "/timed.jsonl"); ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  std::this_thread::sleep_for(std::chrono::milliseconds(300));  // the chart program started
  p.signal(SIGTERM);
  EXPECT_EQ(p.wait(std::chrono::seconds(20)), 128 + SIGTERM) << p.err();
  EXPECT_TRUE(names_in(tmp).empty()) << "the private copy removed";
}

// The server's processes, found by the private configuration they run with.
std::vector<pid_t> server_pids(const std::map<std::string, std::string>& env) {
  std::vector<pid_t> pids;
  if (env.at("kind") == "nfs") {
    const std::string pid = slurp(env.at("run") + "/ganesha.pid");
    if (!pid.empty()) pids.push_back(static_cast<pid_t>(std::stol(pid)));
    return pids;
  }
  for (const auto& e : fs::directory_iterator("/proc")) {
    const std::string n = e.path().filename();
    if (n.find_first_not_of("0123456789") != std::string::npos) continue;
    const std::string cmd = slurp(e.path() / "cmdline");
    if (cmd.rfind("/usr/sbin/smbd", 0) == 0 &&
        cmd.find(env.at("run") + "/smb.conf") != std::string::npos)
      pids.push_back(static_cast<pid_t>(std::stol(n)));
  }
  return pids;
}

// A server that stops answering in the middle of a check: the probe that
// met it says so, the later ones are not run, no record is written, and the
// check ends in bounded time.
TEST_F(ShareUrlTest, CheckStopsWhereTheServerStops) {
  ASSERT_FALSE(server_pids(env_).empty());
  std::vector<std::string> argv{KARVOLD_BINARY, "check", "--size", "1"};
  for (const std::string& a : share_args(url(dir_))) argv.push_back(a);
  ChildProgram p(argv, ProgramOptions(local_));
  // Stopped while the exclusive-create race runs.
  bool racing = false;
  for (int i = 0; i < 2000 && !racing; ++i) {
    for (const auto& e : fs::directory_iterator(server_dir()))
      racing |= e.path().filename().string().find(".race.") != std::string::npos;
    if (!racing) std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  ASSERT_TRUE(racing) << p.out() << p.err();
  // With the servers of the check's connections, forked since it started.
  const std::vector<pid_t> server = server_pids(env_);
  for (pid_t pid : server) ::kill(pid, SIGSTOP);
  const int status = p.wait(std::chrono::seconds(90));
  for (pid_t pid : server) ::kill(pid, SIGCONT);
  std::printf("[ %s ] server stopped in the race: the check ended %.1f s after its start\n",
              smb_ ? "smb" : "nfs", p.seconds());
  EXPECT_EQ(status, 1) << p.out() << p.err();
  EXPECT_LT(p.seconds(), 60.0);
  const std::string out = p.out();
  EXPECT_NE(out.find("problem  exclusive_create"), std::string::npos) << out;
  EXPECT_NE(out.find("not run: the server stopped answering in the exclusive_create probe"),
            std::string::npos)
      << out;
  EXPECT_NE(out.find("check.jsonl not written"), std::string::npos) << out;
  EXPECT_FALSE(fs::exists(server_dir() + "/check.jsonl"));
}

// Bad input to check and report through a URL: refused or failed with the
// reason, bounded, nothing created on the server or here.
TEST_F(ShareUrlTest, CheckAndReportRefuseWhatCannotBeUsed) {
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
      {share_args(url(dir_ + "/nowhere")), 1, "does not exist"},
      {share_args(silent_url), 1, "127.0.0.1"},
  };
  if (smb_) cases.push_back({{"--share", url(dir_)}, 2, "--credentials"});
  for (const char* command : {"check", "report"})
    for (const Case& c : cases) {
      std::vector<std::string> args{command, "--size", "1"};
      if (std::string(command) == "report") args.pop_back(), args.pop_back();
      args.insert(args.end(), c.args.begin(), c.args.end());
      std::string shown;
      for (const auto& a : args) shown += a + " ";
      SCOPED_TRACE(shown);
      const KarvoldRun r = run_karvold(args, local_, std::chrono::seconds(40));
      EXPECT_EQ(r.status, c.status) << r.err << r.out;
      EXPECT_NE((r.err + r.out).find(c.said), std::string::npos) << r.err << r.out;
      EXPECT_LT(r.seconds, 30.0) << "bounded";
      EXPECT_TRUE(names_in(server_dir()).empty()) << "nothing made on the server";
      EXPECT_TRUE(names_in(local_).empty()) << "nothing made here";
    }
  // A peer is a second mount: the race of two connections stands in for it.
  std::vector<std::string> with_peer{"check", "--size", "1", "--peer", local_};
  for (const std::string& a : share_args(url(dir_))) with_peer.push_back(a);
  const KarvoldRun peer = run_karvold(with_peer, local_, std::chrono::seconds(40));
  EXPECT_EQ(peer.status, 2) << peer.err;
  EXPECT_NE(peer.err.find("--peer: not with --share"), std::string::npos) << peer.err;
  EXPECT_TRUE(names_in(server_dir()).empty());
}

}  // namespace
}  // namespace karvold::testing
