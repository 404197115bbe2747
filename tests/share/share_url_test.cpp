// `karvold test --share URL` and `karvold load KIND --share URL` against the
// private servers (env/smb-up, env/nfs-up; the state file says which): the
// test through the protocol's library with nothing written on this machine,
// its record, bad URLs and unreachable servers refused with nothing made on
// the server, load stations through the URL meeting the test, and over SMB
// stations through smbnetfs views and through the URL in one benchmark. The
// check and the report through the URL likewise: the check's record cited
// by a later test, the report's figures those of the record. A signal and
// a server that stops end the test as through a mount.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <csignal>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <nlohmann/json.hpp>
#include <set>
#include <sstream>
#include <thread>

#include "results/plan.hpp"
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

  // A station started in the background, in `dir` (this machine's own
  // directory unless a view is given).
  std::unique_ptr<ChildProgram> start(std::vector<std::string> args, const std::string& dir = {}) {
    args.insert(args.begin(), KARVOLD_BINARY);
    return std::make_unique<ChildProgram>(args, ProgramOptions(dir.empty() ? local_ : dir));
  }
  std::vector<std::string> with(std::vector<std::string> a, const std::vector<std::string>& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
  }
  // The records of the server's "loadN.jsonl".
  std::vector<nlohmann::json> load_lines(int n) {
    std::vector<nlohmann::json> out;
    std::istringstream lines(slurp(server_dir() + "/load" + std::to_string(n) + ".jsonl"));
    for (std::string line; std::getline(lines, line);) {
      const nlohmann::json j = nlohmann::json::parse(line);
      if (j["kind"] == "load") out.push_back(j);
    }
    return out;
  }

  // This test's directory on a server at another port of this machine.
  std::string url_on_port(int port) {
    return smb_ ? "smb://127.0.0.1:" + std::to_string(port) + "/share/" + dir_
                : "nfs://127.0.0.1" + env_["export"] + "/" + dir_ +
                      "?nfsport=" + std::to_string(port);
  }
  // A test in a directory of its own on the server, left running.
  std::unique_ptr<ChildProgram> start_test(const std::string& dir, int size_mb, int hold_s,
                                           const std::vector<std::string>& extra = {}) {
    fs::create_directories(server_dir() + "/" + dir);
    std::vector<std::string> argv{
        KARVOLD_BINARY,         "test",  "--size", std::to_string(size_mb), "--fin-hold",
        std::to_string(hold_s), "--json"};
    argv.insert(argv.end(), extra.begin(), extra.end());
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
  EXPECT_EQ(rec["io"]["flush_after_writes"], false);  // no flush after the passes
  EXPECT_EQ(rec["share"]["url"], url(dir_));
  EXPECT_EQ(rec["share"]["backend"], smb_ ? "libsmbclient" : "libnfs");
  EXPECT_NE(rec["share"]["commit_method"].get<std::string>(), "");
  EXPECT_EQ(rec["share"]["timeout_s"], 10) << "the default --timeout";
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

// --trials through the URL: one series, each trial its own block and record
// with its window on the server's clock, the flags gone at the end.
TEST_F(ShareUrlTest, RunsASeriesThroughTheLibrary) {
  std::vector<std::string> args = share_args(url(dir_));
  args.insert(args.end(), {"--trials", "3"});
  const KarvoldRun r = test(args);
  ASSERT_EQ(r.status, 0) << r.err;
  std::istringstream lines(r.out);
  std::vector<nlohmann::json> recs;
  for (std::string line; std::getline(lines, line);) recs.push_back(nlohmann::json::parse(line));
  ASSERT_EQ(recs.size(), 3u) << r.out;
  for (std::size_t i = 0; i < recs.size(); ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(recs[i]["series"]["id"], recs[0]["series"]["id"]);
    EXPECT_EQ(recs[i]["series"]["trial"], i + 1);
    EXPECT_EQ(recs[i]["series"]["trials"], 3);
    EXPECT_FALSE(recs[i]["series"].contains("side"));
    EXPECT_EQ(recs[i]["io"]["mode"], "protocol");
    EXPECT_TRUE(recs[i]["timed_dat"]["written"].get<bool>());
    const auto srt = results::parse_utc(recs[i]["flags"]["srt_server_utc"].get<std::string>());
    const auto fin = results::parse_utc(recs[i]["flags"]["fin_server_utc"].get<std::string>());
    ASSERT_TRUE(srt && fin);
    EXPECT_LE(*srt, *fin) << "the trial's own window";
    if (i > 0) {
      const auto before =
          results::parse_utc(recs[i - 1]["flags"]["fin_server_utc"].get<std::string>());
      EXPECT_LE(*before, *srt);
    }
  }
  EXPECT_EQ(names_in(server_dir()), (std::vector<std::string>{"timed.dat", "timed.jsonl"}));
  const std::string dat = slurp(server_dir() + "/timed.dat");
  std::size_t blocks = 0;
  const std::string tail = "ALL Times In Megabits per Second";
  for (std::size_t at = dat.find(tail); at != std::string::npos; at = dat.find(tail, at + 1))
    ++blocks;
  EXPECT_EQ(blocks, 3u) << "a block per trial";
}

TEST_F(ShareUrlTest, RefusesWhatCannotBeUsedAndMakesNothing) {
  spill(server_dir() + "/file.ini", "");
  const std::string scheme = smb_ ? "smb" : "nfs";
  const std::string hostport = smb_ ? "127.0.0.1:" + env_["port"] : "127.0.0.1";
  const std::string query = smb_ ? "" : "?nfsport=" + env_["port"];
  const std::string missing = url(dir_ + "/nowhere");
  SilentServer silent;
  const std::string silent_url = url_on_port(silent.port());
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
    ::chmod((local_ + "/wrong.cred").c_str(), 0600);
    cases.push_back(
        {{"--share", url(dir_), "--credentials", local_ + "/wrong.cred"}, 1, "Permission denied"});
    cases.push_back({{"--share", url(dir_)}, 2, "--credentials"});
  } else {
    cases.push_back({{"--share", url(dir_), "--credentials", "/dev/null"}, 2, "takes none"});
  }
  // A short timeout: the server that does not answer is given up in 2 s.
  for (Case& c : cases) {
    c.args.insert(c.args.end(), {"--timeout", "2"});
    std::string shown;
    for (const auto& a : c.args) shown += a + " ";
    SCOPED_TRACE(shown);
    const KarvoldRun r = test(c.args, std::chrono::seconds(40));
    EXPECT_EQ(r.status, c.status) << r.err;
    EXPECT_NE(r.err.find(c.said), std::string::npos) << r.err;
    EXPECT_EQ(r.err.find("secret"), std::string::npos) << "the password is never repeated";
    EXPECT_LT(r.seconds, 5.0) << "bounded by the timeout";
    EXPECT_EQ(foreign_lines(r.err), std::vector<std::string>{}) << "only karvold's own words";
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
  // The load station is waiting once it has written the clock line of its wait.
  const auto waiting = [&] {
    for (const std::string& n : names_in(server_dir()))
      if (n.rfind("load", 0) == 0 &&
          slurp(server_dir() + "/" + n).find("\"clock\"") != std::string::npos)
        return true;
    return false;
  };
  for (int i = 0; i < 300 && !waiting(); ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  ASSERT_TRUE(waiting()) << names_in(server_dir()).size();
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

// `--compare-client` in an smbnetfs view against the same directory's URL:
// refused before any trial where the URL is not this directory or the
// options do not fit; otherwise the two series interleaved, each record
// naming its side and its pair, and the report's client comparison giving
// per measurement the mount's figure over the URL's with its interval.
TEST_F(ShareUrlTest, ComparesTheMountWithTheServerItself) {
  if (!smb_) GTEST_SKIP() << "the NFS server has no mounted view on this machine (no NFS client)";
  const std::string view = env_["station1"] + "/" + dir_;
  ASSERT_TRUE(fs::is_directory(view)) << view;
  const std::string other = dir_ + "_other";
  ASSERT_TRUE(fs::create_directory(env_["server_dir"] + "/" + other));
  const std::vector<std::string> creds{"--credentials", env_["credentials"]};
  const auto compare_args = [&](const std::string& u, std::vector<std::string> extra) {
    std::vector<std::string> a{"test", "--size", "2", "--fin-hold", "0", "--compare-client", u};
    a.insert(a.end(), creds.begin(), creds.end());
    a.insert(a.end(), extra.begin(), extra.end());
    return a;
  };
  struct Refused {
    const char* name;
    std::vector<std::string> args;
    std::string said;
  };
  const Refused refused[] = {
      {"another directory", compare_args(url(other), {"--trials", "4"}),
       "is not seen through " + url(other) + ": the URL does not name this directory"},
      {"no --trials", compare_args(url(dir_), {}), "2..100"},
      {"--trials 101", compare_args(url(dir_), {"--trials", "101"}), "101"},
      {"with --dirs", compare_args(url(dir_), {"--trials", "4", "--dirs", ".,.."}), "--dirs"},
      {"with --share", compare_args(url(dir_), {"--trials", "4", "--share", url(dir_)}), "--share"},
  };
  for (const Refused& c : refused) {
    SCOPED_TRACE(c.name);
    const KarvoldRun r = run_karvold(c.args, view, std::chrono::seconds(40));
    EXPECT_EQ(r.status, 2) << r.err;
    EXPECT_NE(r.err.find(c.said), std::string::npos) << r.err;
    EXPECT_TRUE(names_in(server_dir()).empty()) << "no trial, no probe left";
    // The view answers as before: a file made through it reaches the server.
    const int fd = ::open((view + "/after.tmp").c_str(), O_RDWR | O_CREAT | O_EXCL, 0644);
    EXPECT_GE(fd, 0) << std::strerror(errno);
    if (fd >= 0) ::close(fd);
    EXPECT_TRUE(fs::exists(server_dir() + "/after.tmp"));
    EXPECT_EQ(::unlink((view + "/after.tmp").c_str()), 0) << std::strerror(errno);
  }
  fs::remove_all(env_["server_dir"] + "/" + other);

  const KarvoldRun run =
      run_karvold(compare_args(url(dir_), {"--trials", "4"}), view, std::chrono::seconds(240));
  ASSERT_EQ(run.status, 0) << run.err << run.out;
  std::ifstream in(server_dir() + "/timed.jsonl");
  std::vector<nlohmann::json> recs;
  for (std::string line; std::getline(in, line);) recs.push_back(nlohmann::json::parse(line));
  ASSERT_EQ(recs.size(), 8u);
  // Rounds of mount and URL, the order rotated each round.
  const char* order[] = {"mount", "url", "url", "mount", "mount", "url", "url", "mount"};
  std::map<std::string, std::string> id_of;
  for (std::size_t i = 0; i < recs.size(); ++i) {
    SCOPED_TRACE(i);
    const nlohmann::json& s = recs[i]["series"];
    EXPECT_EQ(s["side"], order[i]);
    EXPECT_EQ(s["trials"], 4);
    EXPECT_EQ(recs[i]["io"]["mode"] == "protocol", s["side"] == "url");
    EXPECT_TRUE(recs[i]["outcome"]["complete"].get<bool>());
    EXPECT_TRUE(recs[i]["timed_dat"]["written"].get<bool>());
    id_of[s["side"]] = s["id"];
  }
  for (const nlohmann::json& r : recs)
    EXPECT_EQ(r["series"]["paired_with"], id_of[r["series"]["side"] == "url" ? "mount" : "url"]);
  EXPECT_EQ(names_in(server_dir()), (std::vector<std::string>{"timed.dat", "timed.jsonl"}))
      << "no flag, no test file, no probe left";

  const KarvoldRun report = run_karvold({"report", "--client-effect"}, view);
  ASSERT_EQ(report.status, 0) << report.err;
  EXPECT_NE(report.out.find("A = series " + id_of["url"]), std::string::npos) << report.out;
  EXPECT_NE(report.out.find("B = series " + id_of["mount"]), std::string::npos) << report.out;
  EXPECT_NE(report.out.find("I/O mode: A protocol; B direct"), std::string::npos) << report.out;
  // Each measurement: B/A with its interval and level, and the client finding.
  std::size_t ratios = 0, findings = 0;
  std::istringstream lines(report.out);
  for (std::string line; std::getline(lines, line);) {
    if (line.rfind("  B/A ", 0) == 0 && line.find("..") != std::string::npos &&
        line.find("%") != std::string::npos)
      ++ratios;
    if (line.rfind("  client-effect: ", 0) == 0 || line.rfind("  the mount within 10%", 0) == 0 ||
        line.rfind("  no client-effect verdict: ", 0) == 0)
      ++findings;
  }
  EXPECT_EQ(ratios, 12u) << report.out;
  EXPECT_EQ(findings, 12u) << report.out;
  int faster = -1, slower = -1, within = -1, unshown = -1;
  const std::size_t at = report.out.find("Client effect, mount over URL beyond 10%: ");
  ASSERT_NE(at, std::string::npos) << report.out;
  ASSERT_EQ(std::sscanf(report.out.c_str() + at,
                        "Client effect, mount over URL beyond 10%%: faster in %d, slower in %d, "
                        "within in %d, not shown in %d",
                        &faster, &slower, &within, &unshown),
            4);
  EXPECT_EQ(faster + slower + within + unshown, 12);
  // The report names the pair by either side's identifier too.
  const KarvoldRun by_id = run_karvold({"report", "--client-effect", id_of["mount"]}, view);
  EXPECT_EQ(by_id.out, report.out);
}

// Two load stations through the URL take numbers 1 and 2 on the server, wait
// for the URL test's flag.srt, stop at its flag.fin, and their records (the
// share, its backend and what stands in for the commit; the network load's
// latencies) are in their loadN.jsonl and joined to the test's record.
TEST_F(ShareUrlTest, LoadStationsThroughTheUrlMeetTheTest) {
  const std::vector<std::string> share = share_args(url(dir_));
  auto net = start(with({"load", "network", "--runs", "1", "--latency"}, share));
  ASSERT_TRUE(
      net->err_says("station 1 network load: waiting for flag.srt", 1, std::chrono::seconds(30)))
      << net->err();
  auto disk = start(with({"load", "disk", "--runs", "1"}, share));
  ASSERT_TRUE(
      disk->err_says("station 2 disk load: waiting for flag.srt", 1, std::chrono::seconds(30)))
      << disk->err();
  const KarvoldRun r =
      run_karvold(with({"test", "--json", "--size", "4", "--fin-hold", "20"}, share), local_,
                  std::chrono::seconds(120));
  ASSERT_EQ(r.status, 0) << r.err;
  ASSERT_EQ(net->wait(std::chrono::seconds(30)), 0) << net->err();
  ASSERT_EQ(disk->wait(std::chrono::seconds(30)), 0) << disk->err();
  EXPECT_NE(net->out().find("station 1 network load: writes "), std::string::npos) << net->out();
  EXPECT_NE(disk->out().find("station 2 disk load: total "), std::string::npos) << disk->out();

  struct Want {
    int station;
    const char* load;
    const char* count;
  };
  const nlohmann::json rec = nlohmann::json::parse(r.out);
  ASSERT_EQ(rec["loads"].size(), 2u) << rec["loads"].dump();
  for (const Want& w : {Want{1, "network", "writes"}, Want{2, "disk", "total"}}) {
    SCOPED_TRACE(w.load);
    const std::vector<nlohmann::json> lines = load_lines(w.station);
    ASSERT_EQ(lines.size(), 1u);
    const nlohmann::json& l = lines[0];
    EXPECT_EQ(l["station"], w.station);
    EXPECT_EQ(l["load"], w.load);
    EXPECT_EQ(l["ended_by"], "finish_flag");
    EXPECT_EQ(l["failed_operations"], 0);
    EXPECT_GT(l["counts"][w.count].get<long>(), 0);
    EXPECT_EQ(l["share"]["url"], url(dir_));
    EXPECT_EQ(l["share"]["backend"], smb_ ? "libsmbclient" : "libnfs");
    EXPECT_NE(
        l["share"]["commit_method"].get<std::string>().find(smb_ ? "close and reopen" : "COMMIT"),
        std::string::npos)
        << l["share"];
    ASSERT_TRUE(l["clock"]["srt_seen_server_utc"].is_string()) << l["clock"];
    const nlohmann::json* joined = nullptr;
    for (const auto& e : rec["loads"])
      if (e["station"] == w.station) joined = &e;
    ASSERT_NE(joined, nullptr) << rec["loads"].dump();
    EXPECT_EQ((*joined)["load"], w.load);
    EXPECT_GT((*joined)["rate"].get<double>(), 0.0);
    EXPECT_LT(std::abs((*joined)["start_delay_s"].get<double>()), 2.0);
    EXPECT_LT(std::abs((*joined)["stop_delay_s"].get<double>()), 2.0);
  }
  const nlohmann::json latency = load_lines(1)[0]["latency"];
  EXPECT_EQ(latency["operations"], (nlohmann::json{"write", "read", "commit"}));
  EXPECT_FALSE(latency["seconds"].empty());
  // No private load file, flag or hold is left on the server; nothing here.
  EXPECT_EQ(names_in(server_dir()),
            (std::vector<std::string>{"load1.jsonl", "load2.jsonl", "number.ini", "timed.dat",
                                      "timed.jsonl"}));
  EXPECT_TRUE(names_in(local_).empty());
}

// A signal ends a URL load station's run as it ends a mount's: the result,
// the record ended by "signal", the private load file deleted, status 0.
TEST_F(ShareUrlTest, ASignalEndsAUrlLoadWithItsRecord) {
  auto load = start(with({"load", "directory", "--no-wait", "--runs", "0"}, share_args(url(dir_))));
  ASSERT_TRUE(load->err_says("station 1 directory load: running", 1, std::chrono::seconds(30)))
      << load->err();
  std::this_thread::sleep_for(std::chrono::milliseconds(500));
  load->signal(SIGTERM);
  ASSERT_EQ(load->wait(std::chrono::seconds(20)), 0) << load->err();
  EXPECT_NE(load->out().find("ended by a signal"), std::string::npos) << load->out();
  const std::vector<nlohmann::json> lines = load_lines(1);
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(lines[0]["ended_by"], "signal");
  EXPECT_GT(lines[0]["counts"]["total"].get<long>(), 0);
  EXPECT_EQ(names_in(server_dir()), (std::vector<std::string>{"load1.jsonl", "number.ini"}));
}

// Stations started in one instant race for "getnum.hld" through the
// library: the server's exclusive create lets one at a time count up
// "number.ini", so each takes its own number and no hold is left.
TEST_F(ShareUrlTest, UrlStationsStartedTogetherTakeNumbersOneByOne) {
  std::vector<std::unique_ptr<ChildProgram>> stations;
  for (int i = 0; i < 3; ++i)
    stations.push_back(start(with({"load", "directory", "--runs", "1"}, share_args(url(dir_)))));
  std::set<std::string> numbers;
  for (auto& s : stations) {
    ASSERT_TRUE(s->err_says("directory load: waiting for flag.srt", 1, std::chrono::seconds(30)))
        << s->err();
    const std::string err = s->err();
    const std::size_t at = err.find("station ");
    ASSERT_NE(at, std::string::npos) << err;
    numbers.insert(err.substr(at + 8, err.find(' ', at + 8) - at - 8));
  }
  EXPECT_EQ(numbers, (std::set<std::string>{"1", "2", "3"}));
  EXPECT_EQ(slurp(server_dir() + "/number.ini").substr(0, 2), std::string("3\0", 2));
  for (auto& s : stations) s->signal(SIGTERM);
  for (auto& s : stations) {
    EXPECT_EQ(s->wait(std::chrono::seconds(20)), 0) << s->err();
    EXPECT_NE(s->err().find("stopped while waiting for flag.srt; no run"), std::string::npos)
        << s->err();
  }
  EXPECT_EQ(names_in(server_dir()),
            (std::vector<std::string>{"load1.jsonl", "load2.jsonl", "load3.jsonl", "number.ini"}));
}

TEST_F(ShareUrlTest, RefusesALoadThatCannotRunAndMakesNothing) {
  spill(server_dir() + "/file.ini", "");
  const std::string hostport = smb_ ? "127.0.0.1:" + env_["port"] : "127.0.0.1";
  const std::string query = smb_ ? "" : "?nfsport=" + env_["port"];
  struct Case {
    std::vector<std::string> args;
    int status;
    std::string said;
  };
  std::vector<Case> cases = {
      {with({"load", "print"}, share_args(url(dir_))), 2, "no meaning through a URL"},
      {{"load", "network", "--share", "ftp://127.0.0.1/share/" + dir_}, 2, "unknown scheme"},
      {{"load", "disk", "--share",
        (smb_ ? "smb://" : "nfs://") + std::string("user:secret@") + hostport + "/share/" + dir_ +
            query},
       2,
       "no user or password"},
      {{"load", "network", "--credentials", "/dev/null"}, 2, "--share"},
      {with({"load", "network"}, share_args(url(dir_ + "/nowhere"))), 1, "does not exist"},
  };
  if (smb_)
    cases.push_back({{"load", "directory", "--share", url(dir_)}, 2, "--credentials"});
  else
    cases.push_back({{"load", "directory", "--share", url(dir_), "--credentials", "/dev/null"},
                     2,
                     "takes none"});
  for (const Case& c : cases) {
    std::string shown;
    for (const auto& a : c.args) shown += a + " ";
    SCOPED_TRACE(shown);
    const KarvoldRun r = run_karvold(c.args, local_, std::chrono::seconds(40));
    EXPECT_EQ(r.status, c.status) << r.err;
    EXPECT_NE(r.err.find(c.said), std::string::npos) << r.err;
    EXPECT_EQ(r.err.find("secret"), std::string::npos) << "the password is never repeated";
    EXPECT_TRUE(r.out.empty()) << r.out;
    EXPECT_EQ(names_in(server_dir()), std::vector<std::string>{"file.ini"}) << "nothing made";
    EXPECT_TRUE(names_in(local_).empty()) << "nothing made here";
  }
}

// The three-station run with one station through the URL: a network load
// through the URL, the timing station and a directory load through smbnetfs
// views of the same share, one benchmark with numbers 1 and 2, both loads in
// the test's record and each in its own file.
TEST_F(ShareUrlTest, ThreeStationsOneThroughTheUrl) {
  if (!smb_) GTEST_SKIP() << "the NFS server has no mounted view on this machine (no NFS client)";
  const std::string timing_view = env_["station1"] + "/" + dir_;
  const std::string load_view = env_["station2"] + "/" + dir_;
  ASSERT_TRUE(fs::is_directory(timing_view) && fs::is_directory(load_view));
  auto url_load = start(with({"load", "network", "--runs", "1"}, share_args(url(dir_))));
  ASSERT_TRUE(url_load->err_says("station 1 network load: waiting for flag.srt", 1,
                                 std::chrono::seconds(30)))
      << url_load->err();
  auto mount_load = start({"load", "directory", "--runs", "1"}, load_view);
  ASSERT_TRUE(mount_load->err_says("station 2 directory load: waiting for flag.srt", 1,
                                   std::chrono::seconds(30)))
      << mount_load->err();
  const KarvoldRun r = run_karvold({"test", "--json", "--size", "4", "--fin-hold", "30"},
                                   timing_view, std::chrono::seconds(120));
  ASSERT_EQ(r.status, 0) << r.err;
  ASSERT_EQ(url_load->wait(std::chrono::seconds(60)), 0) << url_load->err();
  ASSERT_EQ(mount_load->wait(std::chrono::seconds(60)), 0) << mount_load->err();

  const nlohmann::json rec = nlohmann::json::parse(r.out);
  EXPECT_NE(rec["io"]["mode"], "protocol") << "the timing station is the view's";
  ASSERT_EQ(rec["loads"].size(), 2u) << rec["loads"].dump();
  struct Want {
    int station;
    const char* load;
    bool through_url;
  };
  for (const Want& w : {Want{1, "network", true}, Want{2, "directory", false}}) {
    SCOPED_TRACE(w.load);
    const std::vector<nlohmann::json> lines = load_lines(w.station);
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0]["load"], w.load);
    EXPECT_EQ(lines[0].contains("share"), w.through_url) << lines[0].dump();
    EXPECT_NE(lines[0]["ended_by"], "signal");
    bool joined = false;
    for (const auto& e : rec["loads"]) {
      if (e["station"] != w.station) continue;
      joined = true;
      EXPECT_EQ(e["load"], w.load);
      EXPECT_GT(e["rate"].get<double>(), 0.0);
      EXPECT_LT(std::abs(e["start_delay_s"].get<double>()), 5.0);
    }
    EXPECT_TRUE(joined) << rec["loads"].dump();
  }
  for (const auto& v : rec["verdicts"]) EXPECT_NE(v["code"], "no-load");
  EXPECT_EQ(names_in(server_dir()),
            (std::vector<std::string>{"load1.jsonl", "load2.jsonl", "number.ini", "timed.dat",
                                      "timed.jsonl"}));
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
  const std::string started = bin + "/started";
  spill(bin + "/gnuplot", "#!/bin/sh\n: >" + started + "\nexec sleep 30\n");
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
  // The chart program started: its mark made.
  for (int i = 0; i < 400 && !fs::exists(started); ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  ASSERT_TRUE(fs::exists(started)) << p.err();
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
  std::vector<std::string> argv{KARVOLD_BINARY, "check", "--size", "1", "--timeout", "2"};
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
  // The race's own limit is the probe's 2 s and 20 s more.
  EXPECT_LT(p.seconds(), 30.0);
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
  const std::string silent_url = url_on_port(silent.port());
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
      args.insert(args.end(), {"--timeout", "2"});
      std::string shown;
      for (const auto& a : args) shown += a + " ";
      SCOPED_TRACE(shown);
      const KarvoldRun r = run_karvold(args, local_, std::chrono::seconds(40));
      EXPECT_EQ(r.status, c.status) << r.err << r.out;
      EXPECT_NE((r.err + r.out).find(c.said), std::string::npos) << r.err << r.out;
      EXPECT_LT(r.seconds, 5.0) << "bounded by the timeout";
      EXPECT_TRUE(names_in(server_dir()).empty()) << "nothing made on the server";
      EXPECT_TRUE(names_in(local_).empty()) << "nothing made here";
    }
  // A directory the server says is not there: the server answered, the size
  // given is the size, the directory is the problem.
  {
    std::vector<std::string> args{"check", "--size", "4", "--json", "--timeout", "2"};
    for (const std::string& a : share_args(url(dir_ + "/missing"))) args.push_back(a);
    const KarvoldRun r = run_karvold(args, local_, std::chrono::seconds(40));
    EXPECT_EQ(r.status, 1) << r.err;
    const nlohmann::json j = nlohmann::json::parse(r.out);
    EXPECT_EQ(j["size_mb"], 4);
    EXPECT_EQ(j["size_from"], "--size");
    std::map<std::string, nlohmann::json> by_probe;
    for (const nlohmann::json& f : j["findings"]) by_probe[f["probe"]] = f;
    EXPECT_EQ(by_probe["server"]["level"], "ok") << by_probe["server"];
    EXPECT_NE(by_probe["server"]["sentence"].get<std::string>().find("it answered"),
              std::string::npos)
        << by_probe["server"];
    EXPECT_EQ(by_probe["directory"]["level"], "problem") << r.out;
    EXPECT_NE(by_probe["directory"]["sentence"].get<std::string>().find("does not exist"),
              std::string::npos)
        << by_probe["directory"];
    EXPECT_TRUE(names_in(server_dir()).empty()) << "nothing made on the server";
  }
  // A peer is a second mount: the race of two connections stands in for it.
  std::vector<std::string> with_peer{"check", "--size", "1", "--peer", local_};
  for (const std::string& a : share_args(url(dir_))) with_peer.push_back(a);
  const KarvoldRun peer = run_karvold(with_peer, local_, std::chrono::seconds(40));
  EXPECT_EQ(peer.status, 2) << peer.err;
  EXPECT_NE(peer.err.find("--peer: not with --share"), std::string::npos) << peer.err;
  EXPECT_TRUE(names_in(server_dir()).empty());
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
      {"later, SIGPIPE", SIGPIPE, "5/12 ", false, 4, 11},
      {"hold, SIGPIPE", SIGPIPE, "12/12 ", true, 12, 12},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string dir = server_dir() + "/" + c.name;
    fs::create_directories(dir);
    // A run under way at a load station: the hold waits for its record.
    if (c.in_hold) spill(dir + "/load1.jsonl", "{\"kind\":\"clock\"}\n");
    const auto test = start_test(c.name, c.in_hold ? 1 : 4, c.in_hold ? 60 : 0);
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

// Standard error or output through the URL into a pipe whose reader goes
// away: the test ends as on SIGINT (its record so far, its test file and
// flag.srt deleted on the server) and the load's run stops and is recorded
// with its private file gone; the status is SIGPIPE's, and the closed output
// is said where standard error is still read.
TEST_F(ShareUrlTest, AClosedOutputEndsTheTestAndTheLoadWithTheirRecords) {
  std::string args;
  for (const std::string& a : share_args(url(dir_))) args += " '" + a + "'";
  const auto shell = [this](const std::string& script) {
    return run_program({"/bin/sh", "-c", script},
                       ProgramOptions(local_, {"K=" KARVOLD_BINARY, "D=" + server_dir()}),
                       std::chrono::seconds(120));
  };
  {
    SCOPED_TRACE("test, progress in a pipe that closes");
    const KarvoldRun r = shell("{ \"$K\" test --size 8 --fin-hold 0" + args +
                               " 2>&1; echo $? >status; } | head -c 20 >/dev/null; cat status");
    EXPECT_EQ(r.out, "141\n") << r.err;
    EXPECT_EQ(names_in(server_dir()), (std::vector<std::string>{"flag.fin", "timed.jsonl"}));
    const std::string line = slurp(server_dir() + "/timed.jsonl");
    ASSERT_EQ(std::count(line.begin(), line.end(), '\n'), 1) << line;
    const nlohmann::json rec = nlohmann::json::parse(line);
    EXPECT_FALSE(rec["outcome"]["complete"].get<bool>());
    EXPECT_EQ(rec["outcome"]["failure"]["reason"], "the station was ended by a signal");
    fs::remove(server_dir() + "/flag.fin");
    fs::remove(server_dir() + "/timed.jsonl");
  }
  {
    SCOPED_TRACE("load, the result into a closed pipe");
    const KarvoldRun r = shell("{ \"$K\" load network --no-wait" + args +
                               " 2>err; echo $? >status; } | true & i=0; "
                               "while ! grep -q running err 2>/dev/null && [ $i -lt 600 ]; do "
                               "sleep 0.05; i=$((i+1)); done; touch \"$D/flag.fin\"; wait; "
                               "cat status err");
    EXPECT_EQ(r.out.rfind("141\n", 0), 0u) << r.out << r.err;
    EXPECT_NE(r.out.find("karvold load: standard output was closed by its reader"),
              std::string::npos)
        << r.out;
    const std::vector<nlohmann::json> lines = load_lines(1);
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0]["ended_by"], "finish_flag");
    EXPECT_EQ(names_in(server_dir()),
              (std::vector<std::string>{"flag.fin", "load1.jsonl", "number.ini"}));
  }
  {
    // A reader already gone: a FIFO its only reader opened and closed.
    SCOPED_TRACE("report, into a closed pipe");
    fs::create_directories(local_ + "/tmp");
    const KarvoldRun r = shell(
        "mkfifo f; ( exec 3<f ) & exec 4>f; wait; TMPDIR=\"$PWD/tmp\" "
        "\"$K\" report -n 0 --json" +
        args + " >&4 2>err; echo $?; exec 4>&-; rm f; cat err");
    EXPECT_EQ(r.out.rfind("141\n", 0), 0u) << r.out << r.err;
    EXPECT_NE(r.out.find("karvold report: standard output was closed by its reader"),
              std::string::npos)
        << r.out;
    EXPECT_TRUE(fs::is_empty(local_ + "/tmp"));  // the private copy removed
  }
}

// A signal in a trial of a series through the URL ends that trial as it ends
// a single test through the URL: its record so far appended after the
// records of the trials done, its test file and "flag.srt" deleted on the
// server, "flag.fin" raised and left for the loads, the note saying what it
// left, the shell's status for the signal. With --compare-client the same
// in a trial through the URL; in one through the mount the series' handler
// ends it so.
TEST_F(ShareUrlTest, ASignalEndsASeriesTrialThroughTheUrlWithItsRecord) {
  const std::string view = smb_ ? env_["station1"] + "/" + dir_ : std::string();
  struct Case {
    std::string name;
    int sig;
    bool compare;         // --compare-client in the smbnetfs view, else --share
    std::string started;  // on standard error before the signal
    std::size_t done;     // complete trials before the cut one
    std::string cut;      // the note's name of the cut trial and the trials done
  };
  const std::vector<Case> cases = {
      {"first", SIGINT, false, "trial 1/3: 2/12 ", 0,
       "trial 1/3: timed.jsonl holds the records "
       "of the trials done (0)"},
      {"second", SIGTERM, false, "trial 2/3: 5/12 ", 1,
       "trial 2/3: timed.jsonl holds the records "
       "of the trials done (1)"},
      {"last", SIGHUP, false, "trial 3/3: 3/12 ", 2,
       "trial 3/3: timed.jsonl holds the records "
       "of the trials done (2)"},
      {"compare url", SIGTERM, true, "trial 1/2 through the URL: 3/12 ", 1,
       "trial 1/2 through the URL: timed.jsonl holds the records of the trials done (1 through "
       "the mount, 0 through the URL)"},
      {"compare mount", SIGINT, true, "trial 1/2 through the mount: 3/12 ", 0,
       "trial 1/2 through the mount: timed.jsonl holds the records of the trials done (0 through "
       "the mount, 0 through the URL)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    if (c.compare && !smb_) continue;  // the NFS server has no mounted view on this machine
    const std::string sub = c.compare ? c.name.substr(8) : c.name;
    const std::string dir = server_dir() + "/" + sub;
    fs::create_directories(dir);
    std::vector<std::string> args{
        "test", "--size", "2", "--fin-hold", "0", "--trials", c.compare ? "2" : "3"};
    if (c.compare) {
      args.insert(args.end(), {"--compare-client", url(dir_ + "/" + sub)});
      args.insert(args.end(), {"--credentials", env_["credentials"]});
    } else {
      args = with(args, share_args(url(dir_ + "/" + sub)));
    }
    const auto test = start(args, c.compare ? view + "/" + sub : std::string());
    ASSERT_TRUE(test->err_says(c.started, 1, std::chrono::seconds(120))) << test->err();
    test->signal(c.sig);
    const auto signalled = std::chrono::steady_clock::now();
    EXPECT_EQ(test->wait(std::chrono::seconds(30)), 128 + c.sig) << test->err();
    std::printf("[ %s_url ] %s: ended %.1f s after the signal\n", smb_ ? "smb" : "nfs",
                c.name.c_str(), seconds_since(signalled));
    EXPECT_LT(seconds_since(signalled), 5.0);
    const std::string err = test->err();
    EXPECT_NE(err.find("karvold test: the series was ended by a signal in " + c.cut +
                       " and that trial's record so far\n"),
              std::string::npos)
        << err;
    // No test file and no flag.srt left; flag.fin left for the loads.
    std::vector<std::string> left{"flag.fin", "timed.jsonl"};
    if (c.done > 0) left = {"flag.fin", "timed.dat", "timed.jsonl"};
    EXPECT_EQ(names_in(dir), left);
    std::vector<nlohmann::json> recs;
    std::istringstream lines(slurp(dir + "/timed.jsonl"));
    for (std::string line; std::getline(lines, line);) recs.push_back(nlohmann::json::parse(line));
    ASSERT_EQ(recs.size(), c.done + 1);
    // The trials done: of the same series, or with --compare-client of its pair.
    for (std::size_t i = 0; i < c.done; ++i) {
      EXPECT_TRUE(recs[i]["outcome"]["complete"].get<bool>()) << i;
      EXPECT_EQ(recs[i]["series"][c.compare ? "paired_with" : "id"], recs[c.done]["series"]["id"]);
    }
    const nlohmann::json& rec = recs[c.done];
    if (c.compare)
      EXPECT_EQ(rec["series"]["side"], c.name == "compare url" ? "url" : "mount");
    else
      EXPECT_EQ(rec["series"]["trial"], c.done + 1);
    EXPECT_EQ(rec["io"]["mode"] == "protocol", !c.compare || c.name == "compare url");
    EXPECT_FALSE(rec["outcome"]["complete"].get<bool>());
    EXPECT_EQ(rec["outcome"]["failure"]["reason"], "the station was ended by a signal");
    const std::size_t made = rec["measurements"].size();
    ASSERT_LT(made, 12u);
    EXPECT_EQ(rec["outcome"]["failure"]["operation"],
              results::operation_name(results::kRunOrder[made].op));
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
  // The backends wait 2 s (--timeout) for an answer; a server taken for gone
  // after two requests timed out in a row (SMB's second is a new connection:
  // two timeouts of its own), so three timeouts and the wind-up at most.
  const std::vector<Case> cases = {
      {"stopped", SIGSTOP, "Connection timed out", 12.0},
      {"killed", SIGKILL, "", 6.0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const auto test = start_test(c.name, 16, 0, {"--timeout", "2"});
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
    EXPECT_EQ(rec["share"]["timeout_s"], 2);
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

}  // namespace
}  // namespace karvold::testing
