// tests/share/share_files_suite.hpp - one set of tests for every backend of
// files::ShareFiles: each test binary names a backend's Env (how to reach a
// fresh directory of its server, and that directory as the server's own
// file system shows it) and instantiates the suite for it.
#pragma once
#include <fcntl.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "files/share_files.hpp"

namespace karvold::testing {

// key=value lines of an env script's state file (KARVOLD_SHARE_STATE).
inline std::map<std::string, std::string> read_env_state(std::string& why_not) {
  std::map<std::string, std::string> kv;
  const char* path = std::getenv("KARVOLD_SHARE_STATE");
  if (!path || !*path) {
    why_not = "KARVOLD_SHARE_STATE is not set (run through ctest, which brings up the server)";
    return kv;
  }
  std::ifstream in(path);
  for (std::string line; std::getline(in, line);) {
    auto eq = line.find('=');
    if (eq != std::string::npos) kv[line.substr(0, eq)] = line.substr(eq + 1);
  }
  if (kv.count("skip"))
    why_not = "server not available: " + kv["skip"];
  else if (kv["ready"] != "1")
    why_not = std::string("server did not come up (") + path + ")";
  return kv;
}

// A TCP port on loopback that takes connections and never answers: the
// kernel completes the handshake from the listen queue, nobody reads.
class SilentServer {
 public:
  SilentServer() {
    fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof a;
    if (::bind(fd_, reinterpret_cast<sockaddr*>(&a), len) == 0 && ::listen(fd_, 8) == 0 &&
        ::getsockname(fd_, reinterpret_cast<sockaddr*>(&a), &len) == 0)
      port_ = ntohs(a.sin_port);
  }
  ~SilentServer() { ::close(fd_); }
  int port() const { return port_; }

 private:
  int fd_ = -1;
  int port_ = 0;
};

inline std::string slurp(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

inline void spill(const std::string& path, const std::string& bytes) {
  std::ofstream(path, std::ios::binary) << bytes;
}

// The running processes of `program` whose command line names `conf` (a
// private server: smbd forks one per client).
inline std::vector<pid_t> processes_of(const std::string& program, const std::string& conf) {
  std::vector<pid_t> pids;
  for (const auto& e : std::filesystem::directory_iterator("/proc")) {
    const std::string n = e.path().filename();
    if (n.empty() || !std::all_of(n.begin(), n.end(), ::isdigit)) continue;
    std::string comm = slurp(e.path() / "comm");
    if (!comm.empty() && comm.back() == '\n') comm.pop_back();
    if (comm == program && slurp(e.path() / "cmdline").find(conf) != std::string::npos)
      pids.push_back(static_cast<pid_t>(std::stol(n)));
  }
  return pids;
}

// A fresh directory on the server for one test: created through the
// server's own file system, removed with everything in it afterwards.
class ServerDir {
 public:
  explicit ServerDir(const std::string& root) {
    static int n = 0;
    name_ = "backend-" + std::to_string(::getpid()) + "-" + std::to_string(++n);
    path_ = root + "/" + name_;
    std::filesystem::create_directories(path_);
  }
  ~ServerDir() {
    std::error_code ec;
    std::filesystem::remove_all(path_, ec);
  }
  const std::string& name() const { return name_; }
  std::string file(const std::string& f) const { return path_ + "/" + f; }
  const std::string& path() const { return path_; }

 private:
  std::string name_, path_;
};

// The bytes free to an unprivileged user on the file system under `path`, as
// this machine, the private servers' host, states them: what a backend's
// free_space must say of a directory there.
inline std::int64_t local_free_bytes(const std::string& path) {
  struct statvfs sv {};
  if (::statvfs(path.c_str(), &sv) != 0) return -1;
  return static_cast<std::int64_t>(sv.f_bavail) * static_cast<std::int64_t>(sv.f_frsize);
}

// A backend's free space against the server's own: within 1% or 64 MiB (the
// disk is shared with the other tests; the server may round to its units).
inline void expect_servers_free_space(std::int64_t stated, const std::string& path) {
  const std::int64_t local = local_free_bytes(path);
  ASSERT_GT(local, 0) << path;
  std::printf("free space: %lld bytes stated, %lld by the server's statvfs\n",
              static_cast<long long>(stated), static_cast<long long>(local));
  const double allowed = std::max(0.01 * static_cast<double>(local), 64.0 * 1024 * 1024);
  EXPECT_NEAR(static_cast<double>(stated), static_cast<double>(local), allowed);
}

struct RaceTally {
  int rounds = 0;
  int one_winner = 0;   // exactly one created, the other present
  int two_winners = 0;  // both created: the lock did not exclude
  int none = 0;         // neither created (both present or failed)
  std::string fault;    // a child that could not connect or did not answer
};

inline std::int64_t realtime_ms() {
  timespec ts;
  ::clock_gettime(CLOCK_REALTIME, &ts);
  return static_cast<std::int64_t>(ts.tv_sec) * 1000 + ts.tv_nsec / 1000000;
}

inline constexpr int kRaceSpacingMs = 50;  // between rounds

// Waits for the real-time clock's millisecond `at_ms`: asleep until 2 ms
// before it, then spinning, so that two racers leave within microseconds of
// each other without either holding a core for the whole wait.
inline void until_realtime_ms(std::int64_t at_ms) {
  const std::int64_t wake = at_ms - 2;
  const timespec ts{static_cast<time_t>(wake / 1000), static_cast<long>(wake % 1000) * 1000000};
  while (::clock_nanosleep(CLOCK_REALTIME, TIMER_ABSTIME, &ts, nullptr) == EINTR) {
  }
  while (realtime_ms() < at_ms) {
  }
}

// The racer's side, run before main() when the test binary is started as
// one (KARVOLD_RACE_CHILD="FD GO_FD DIR ROUNDS"): connects through Env,
// writes R to FD, reads the start START_MS (8 bytes) from GO_FD, then in
// round r at START_MS + r * kRaceSpacingMs (this machine's real-time clock,
// which both racers share) creates "raceNN.hld" exclusively and writes C, P
// or F to FD. Each test file calls it from a static initializer.
template <class Env>
bool run_race_child_if_asked() {
  const char* request = std::getenv("KARVOLD_RACE_CHILD");
  if (!request) return false;
  int fd = -1, go = -1, rounds = 0;
  char dir[256] = {};
  if (std::sscanf(request, "%d %d %255s %d", &fd, &go, dir, &rounds) != 4) ::_exit(2);
  auto share = Env::connect(dir);
  char buf = share ? 'R' : 'X';
  if (::write(fd, &buf, 1) != 1 || !share) ::_exit(1);
  std::int64_t start = 0;
  if (::read(go, &start, sizeof start) != sizeof start) ::_exit(1);
  for (int r = 0; r < rounds; ++r) {
    char name[32];
    std::snprintf(name, sizeof name, "race%02d.hld", r % 100);
    until_realtime_ms(start + r * kRaceSpacingMs);
    const auto e = share->create_exclusive(name);
    buf = e == files::Exclusive::created ? 'C' : e == files::Exclusive::present ? 'P' : 'F';
    if (::write(fd, &buf, 1) != 1) ::_exit(1);
  }
  share.reset();
  ::_exit(0);
}

// Two racers, each this test binary started afresh (no client library state
// shared with this process or each other, as two stations have none), race
// for "raceNN.hld" in `rounds` rounds released at the same millisecond, the
// first 20 ms after both have connected. Bounded: 60 s in all.
inline RaceTally race_exclusive(const std::string& dir, int rounds) {
  RaceTally t;
  t.rounds = rounds;
  int pipes[2][2], go[2][2] = {{-1, -1}, {-1, -1}};
  pid_t pids[2] = {-1, -1};
  for (int c = 0; c < 2; ++c) {
    if (::pipe(pipes[c]) != 0) break;
    if (::pipe(go[c]) != 0) {
      ::close(pipes[c][0]);
      ::close(pipes[c][1]);
      go[c][0] = go[c][1] = -1;
      break;
    }
    pids[c] = ::fork();
    if (pids[c] == 0) {
      ::close(pipes[c][0]);
      ::close(go[c][1]);
      const std::string request = std::to_string(pipes[c][1]) + " " + std::to_string(go[c][0]) +
                                  " " + dir + " " + std::to_string(rounds);
      ::setenv("KARVOLD_RACE_CHILD", request.c_str(), 1);
      const int devnull = ::open("/dev/null", O_WRONLY);
      if (devnull >= 0) ::dup2(devnull, 1);
      char self[] = "/proc/self/exe";
      char* argv[] = {self, nullptr};
      ::execv(self, argv);
      ::_exit(127);
    }
    ::close(pipes[c][1]);
    ::close(go[c][0]);
  }
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  auto read_one = [&](int c, char& out) {
    while (std::chrono::steady_clock::now() < deadline) {
      const ssize_t n = ::read(pipes[c][0], &out, 1);
      if (n == 1) return true;
      if (n == 0) return false;
    }
    return false;
  };
  for (int c = 0; c < 2; ++c) {
    char ready = 0;
    if (pids[c] <= 0 || !read_one(c, ready) || ready != 'R') t.fault = "a racer could not connect";
  }
  const std::int64_t start = realtime_ms() + 20;
  for (int c = 0; c < 2 && t.fault.empty(); ++c)
    if (::write(go[c][1], &start, sizeof start) != sizeof start) t.fault = "a racer left";
  for (int c = 0; c < 2; ++c)
    if (go[c][1] >= 0) ::close(go[c][1]);
  for (int r = 0; r < rounds && t.fault.empty(); ++r) {
    int created = 0;
    for (int c = 0; c < 2 && t.fault.empty(); ++c) {
      char res = 0;
      if (!read_one(c, res)) t.fault = "a racer stopped in round " + std::to_string(r);
      created += res == 'C';
    }
    if (!t.fault.empty()) break;
    if (created == 1)
      ++t.one_winner;
    else if (created == 2)
      ++t.two_winners;
    else
      ++t.none;
  }
  for (int c = 0; c < 2; ++c) {
    if (pids[c] <= 0) continue;
    if (!t.fault.empty()) ::kill(pids[c], SIGKILL);
    ::close(pipes[c][0]);
    int st = 0;
    ::waitpid(pids[c], &st, 0);
  }
  return t;
}

// Env: a backend and how to reach it.
//   using Backend = ...;
//   static std::string root(std::string& why_not);  // the server's directory
//                                                   // holding test dirs
//   static std::unique_ptr<Backend> connect(const std::string& dir_name);
template <class Env>
class ShareFilesTest : public ::testing::Test {
 protected:
  using B = typename Env::Backend;
  void SetUp() override {
    std::string why_not;
    root_ = Env::root(why_not);
    if (!why_not.empty()) GTEST_SKIP() << why_not;
    dir_ = std::make_unique<ServerDir>(root_);
    share_ = Env::connect(dir_->name());
    ASSERT_TRUE(share_) << "cannot reach the test directory";
  }
  std::string on_server(const std::string& name) const { return dir_->file(name); }

  std::string root_;
  std::unique_ptr<ServerDir> dir_;
  std::unique_ptr<B> share_;
};

TYPED_TEST_SUITE_P(ShareFilesTest);

TYPED_TEST_P(ShareFilesTest, ExclusiveCreateTakesAFreeNameOnce) {
  auto& s = *this->share_;
  EXPECT_EQ(s.create_exclusive("getnum.hld"), files::Exclusive::created);
  struct stat sb {};
  ASSERT_EQ(::stat(this->on_server("getnum.hld").c_str(), &sb), 0) << "created on the server";
  EXPECT_EQ(sb.st_size, 0);
  EXPECT_EQ(s.create_exclusive("getnum.hld"), files::Exclusive::present);
  std::filesystem::create_directory(this->on_server("flag.use"));
  EXPECT_EQ(s.create_exclusive("flag.use"), files::Exclusive::present)
      << "a directory of that name";
}

TYPED_TEST_P(ShareFilesTest, TransfersMoveTheBytesAtTheirOffsets) {
  auto& s = *this->share_;
  typename TestFixture::B::File f;
  ASSERT_EQ(s.open("test.dat", files::ShareOpen::read_write_create, f), 0);
  const std::string a(4096, 'a'), b(512, 'b');
  EXPECT_EQ(s.write_at(f, a.data(), a.size(), 0), 4096);
  EXPECT_EQ(s.write_at(f, b.data(), b.size(), 8192), 512);
  EXPECT_EQ(s.commit(f), 0);
  const std::string disk = slurp(this->on_server("test.dat"));
  ASSERT_EQ(disk.size(), 8704u);
  EXPECT_TRUE(disk.substr(0, 4096) == a);
  EXPECT_TRUE(disk.substr(4096, 4096) == std::string(4096, '\0')) << "the hole reads as zeros";
  EXPECT_TRUE(disk.substr(8192) == b);

  spill(this->on_server("test.dat"), "0123456789");  // changed behind the handle
  char buf[16] = {};
  EXPECT_EQ(s.read_at(f, buf, 4, 3), 4);
  EXPECT_EQ(std::string(buf, 4), "3456") << "read from the server, not a cache";
  EXPECT_EQ(s.read_at(f, buf, 16, 6), 4) << "short at the end";
  EXPECT_EQ(s.read_at(f, buf, 16, 10), 0);
  EXPECT_EQ(s.close(f), 0);
}

TYPED_TEST_P(ShareFilesTest, CommitLeavesTheHandleWorking) {
  auto& s = *this->share_;
  typename TestFixture::B::File f;
  ASSERT_EQ(s.open("flag.use", files::ShareOpen::read_write_create, f), 0);
  EXPECT_EQ(s.write_at(f, "12", 2, 0), 2);
  EXPECT_EQ(s.commit(f), 0);
  EXPECT_EQ(s.write_at(f, "34", 2, 2), 2);
  EXPECT_EQ(s.commit(f), 0);
  char buf[4];
  EXPECT_EQ(s.read_at(f, buf, 4, 0), 4);
  EXPECT_EQ(std::string(buf, 4), "1234");
  EXPECT_EQ(s.close(f), 0);
  EXPECT_EQ(slurp(this->on_server("flag.use")), "1234");
}

// A station holds its test file open while it raises and lowers the flags
// and reads other files: refused opens on the way must spoil nothing, and a
// flag made by an open carries the server's time of now.
TYPED_TEST_P(ShareFilesTest, OtherFilesComeAndGoWhileOneIsOpen) {
  auto& s = *this->share_;
  typename TestFixture::B::File held;
  ASSERT_EQ(s.create_exclusive("1001"), files::Exclusive::created);
  ASSERT_EQ(s.open("1001", files::ShareOpen::read_write_create, held), 0);
  typename TestFixture::B::File other;
  EXPECT_EQ(s.open("file.ini", files::ShareOpen::read, other), ENOENT);
  EXPECT_EQ(s.create_exclusive("1001"), files::Exclusive::present);
  ASSERT_EQ(s.open("flag.srt", files::ShareOpen::read_write_create, other), 0);
  EXPECT_EQ(s.close(other), 0);
  EXPECT_EQ(s.append_line("timed.jsonl", "{}"), 0);
  EXPECT_EQ(s.write_at(held, "abcd", 4, 0), 4);
  EXPECT_EQ(s.unlink("flag.srt"), 0);
  EXPECT_EQ(s.close(held), 0);
  EXPECT_EQ(s.unlink("1001"), 0);
  ASSERT_EQ(s.open("flag.fin", files::ShareOpen::read_write_create, other), 0);
  EXPECT_EQ(s.close(other), 0);
  files::ShareStat st;
  ASSERT_EQ(s.stat("flag.fin", st), 0);
  const auto now = std::chrono::duration_cast<std::chrono::nanoseconds>(
                       std::chrono::system_clock::now().time_since_epoch())
                       .count();
  EXPECT_LT(std::llabs(now - st.mtime_ns), 3600LL * 1'000'000'000) << "the server's time of now";
  EXPECT_EQ(slurp(this->on_server("timed.jsonl")), "{}\n");
}

TYPED_TEST_P(ShareFilesTest, OpensOnlyRegularFiles) {
  auto& s = *this->share_;
  typename TestFixture::B::File f;
  EXPECT_EQ(s.open("absent.ini", files::ShareOpen::read, f), ENOENT);
  EXPECT_FALSE(std::filesystem::exists(this->on_server("absent.ini"))) << "read creates nothing";
  std::filesystem::create_directory(this->on_server("file.ini"));
  for (auto mode : {files::ShareOpen::read, files::ShareOpen::read_write_create}) {
    SCOPED_TRACE(mode == files::ShareOpen::read ? "read" : "read_write_create");
    const int e = s.open("file.ini", mode, f);
    EXPECT_TRUE(e == EISDIR || e == files::kNotRegularFile) << s.error_text(e);
  }
}

TYPED_TEST_P(ShareFilesTest, AppendedRecordsStartOnLinesOfTheirOwn) {
  auto& s = *this->share_;
  spill(this->on_server("results.jsonl"), "{\"cut\":");  // a writer that died mid-line
  std::int64_t at = -1;
  EXPECT_EQ(s.append_line("results.jsonl", "{\"a\":1}", &at), 0);
  EXPECT_EQ(at, 8);
  EXPECT_EQ(s.append_line("results.jsonl", "{\"b\":2}\n", &at), 0);
  EXPECT_EQ(at, 16);
  EXPECT_EQ(slurp(this->on_server("results.jsonl")), "{\"cut\":\n{\"a\":1}\n{\"b\":2}\n");
  EXPECT_EQ(s.append_line("new.jsonl", "{}", &at), 0);
  EXPECT_EQ(at, 0);
  EXPECT_EQ(slurp(this->on_server("new.jsonl")), "{}\n");
}

TYPED_TEST_P(ShareFilesTest, LooksUpListsAndRemovesNames) {
  auto& s = *this->share_;
  spill(this->on_server("flag.srt"), "xyz");
  files::ShareStat st;
  ASSERT_EQ(s.stat("flag.srt", st), 0);
  EXPECT_EQ(st.size, 3);
  EXPECT_TRUE(st.regular);
  struct stat sb {};
  ASSERT_EQ(::stat(this->on_server("flag.srt").c_str(), &sb), 0);
  const std::int64_t server_ns =
      static_cast<std::int64_t>(sb.st_mtim.tv_sec) * 1'000'000'000 + sb.st_mtim.tv_nsec;
  // SMB carries times in 100 ns units.
  EXPECT_LT(std::abs(st.mtime_ns - server_ns), 100) << "the server's own time stamp";
  EXPECT_TRUE(s.exists("flag.srt"));
  EXPECT_FALSE(s.exists("flag.fin"));
  EXPECT_EQ(s.stat("flag.fin", st), ENOENT);

  spill(this->on_server("timed.dat"), "");
  std::filesystem::create_directory(this->on_server("sub"));
  std::vector<std::string> names;
  ASSERT_EQ(s.list(names), 0);
  std::sort(names.begin(), names.end());
  EXPECT_EQ(names, (std::vector<std::string>{"flag.srt", "sub", "timed.dat"}));

  EXPECT_EQ(s.unlink("flag.srt"), 0);
  EXPECT_FALSE(std::filesystem::exists(this->on_server("flag.srt")));
  EXPECT_FALSE(s.exists("flag.srt")) << "no cached answer";
  EXPECT_EQ(s.unlink("flag.srt"), ENOENT);
}

TYPED_TEST_P(ShareFilesTest, OneOfTwoRacingConnectionsWinsEachName) {
  const std::string dir = this->dir_->name();
  const auto t = race_exclusive(dir, 30);
  ASSERT_EQ(t.fault, "");
  std::printf(
      "exclusive create, two connections racing: one winner in %d of %d rounds, "
      "two winners in %d, none in %d\n",
      t.one_winner, t.rounds, t.two_winners, t.none);
  ::testing::Test::RecordProperty("one_winner", t.one_winner);
  ::testing::Test::RecordProperty("two_winners", t.two_winners);
  EXPECT_EQ(t.one_winner, 30);
  EXPECT_EQ(t.two_winners, 0);
}

// Whether every thread of every process in `pids` has stopped (a stop signal
// takes effect some time after kill() returns).
inline bool all_stopped(const std::vector<pid_t>& pids) {
  for (pid_t p : pids) {
    const std::string tasks = "/proc/" + std::to_string(p) + "/task";
    std::error_code ec;
    for (const auto& t : std::filesystem::directory_iterator(tasks, ec)) {
      const std::string stat = slurp(t.path() / "stat");
      const std::size_t close = stat.rfind(')');
      if (close == std::string::npos || close + 2 >= stat.size()) return false;
      if (stat[close + 2] != 'T' && stat[close + 2] != 't') return false;
    }
  }
  return true;
}

// A server that stops answering (SIGSTOP): each request ends by the
// connection's timeout, and once two in a row timed out the backend takes the
// server for gone and fails the rest at once, so a wind-up does not wait a
// timeout per request. A mount's client decides this for itself.
TYPED_TEST_P(ShareFilesTest, AServerThatStopsAnsweringIsGivenUpAfterTwoTimeouts) {
  using Env = TypeParam;
  if constexpr (!requires { Env::server_pids(); }) {
    GTEST_SKIP() << "no server of its own: the file system's client decides how long it waits";
  } else {
    constexpr int kTimeoutMs = 1000;
    auto s = Env::connect(this->dir_->name(), kTimeoutMs);
    ASSERT_TRUE(s);
    typename TestFixture::B::File f;
    ASSERT_EQ(s->open("test.dat", files::ShareOpen::read_write_create, f), 0);
    const std::vector<pid_t> server = Env::server_pids();
    ASSERT_FALSE(server.empty());
    struct Resume {
      const std::vector<pid_t>& pids;
      ~Resume() {
        for (pid_t p : pids) ::kill(p, SIGCONT);
      }
    } resume{server};
    for (pid_t p : server) ::kill(p, SIGSTOP);
    for (int i = 0; i < 200 && !all_stopped(server); ++i)
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    ASSERT_TRUE(all_stopped(server));
    const auto since = [](std::chrono::steady_clock::time_point t) {
      return std::chrono::duration<double>(std::chrono::steady_clock::now() - t).count();
    };
    const auto stopped = std::chrono::steady_clock::now();
    const char block[512] = {};
    EXPECT_EQ(s->write_at(f, block, sizeof block, 0), -ETIMEDOUT);
    EXPECT_FALSE(s->gone()) << "one timeout: asked again";
    files::ShareStat st;
    EXPECT_EQ(s->stat("test.dat", st), ETIMEDOUT);
    EXPECT_TRUE(s->gone());
    // SMB's second request is a new connection: a timeout for it and one for its first request.
    const double two = since(stopped);
    std::printf("[ backend ] two requests timed out in %.1f s (timeout %d ms)\n", two, kTimeoutMs);
    EXPECT_LT(two, 3.0 * kTimeoutMs / 1000 + 2.0);
    const auto given_up = std::chrono::steady_clock::now();
    std::vector<std::string> names;
    EXPECT_EQ(s->list(names), ETIMEDOUT);
    EXPECT_EQ(s->unlink("test.dat"), ETIMEDOUT);
    EXPECT_EQ(s->append_line("timed.jsonl", "{}"), ETIMEDOUT);
    EXPECT_EQ(s->create_exclusive("getnum.hld"), files::Exclusive::failed);
    EXPECT_FALSE(s->exists("test.dat"));
    EXPECT_EQ(s->commit(f), ETIMEDOUT);
    EXPECT_EQ(s->close(f), ETIMEDOUT);
    EXPECT_LT(since(given_up), 0.2) << "a server given up is not asked";
  }
}

REGISTER_TYPED_TEST_SUITE_P(ShareFilesTest, ExclusiveCreateTakesAFreeNameOnce,
                            TransfersMoveTheBytesAtTheirOffsets, CommitLeavesTheHandleWorking,
                            OpensOnlyRegularFiles, OtherFilesComeAndGoWhileOneIsOpen,
                            AppendedRecordsStartOnLinesOfTheirOwn, LooksUpListsAndRemovesNames,
                            OneOfTwoRacingConnectionsWinsEachName,
                            AServerThatStopsAnsweringIsGivenUpAfterTwoTimeouts);

}  // namespace karvold::testing
