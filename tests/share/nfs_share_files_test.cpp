// The shared-file operations spoken over NFSv4 by libnfs, against the
// private NFS server of env/nfs-up: the backend suite, and what only a
// connection can get wrong (no such directory, no server, a server that
// does not answer, the library's own output, the mode of a file created).
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/stat.h>

#include <chrono>

#include "files/nfs_backend.hpp"
#include "files/share_url.hpp"
#include "share_files_suite.hpp"

namespace karvold::testing {
namespace {

// Runs the shared typed suite and a few connection tests against a private NFS server. NfsEnv
// holds the hooks for both: it takes the server's directory, port and run directory from one saved
// state map, builds URLs from them and connects through files::NfsShare. NfsConnect skips its
// tests when that state comes with a reason for not being usable. The tests make a ServerDir under
// the server's root, act on it over NFS and look at the outcome through the local file system.
struct NfsEnv {
  using Backend = files::NfsShare;
  static std::map<std::string, std::string>& state(std::string& why_not) {
    static std::string why;
    // The state is read once per process. why has to be declared before kv, because kv's
    // initialiser is handed it; later calls copy the saved reason.
    static std::map<std::string, std::string> kv = read_env_state(why);
    why_not = why;
    return kv;
  }
  static std::string root(std::string& why_not) { return state(why_not)["server_dir"]; }
  static std::string port() {
    std::string why;
    return state(why)["port"];
  }
  static std::string url(const std::string& dir_name) {
    std::string why;
    return "nfs://127.0.0.1/export/" + dir_name + "?nfsport=" + state(why)["port"];
  }
  // Null means either a URL that does not parse or a failed connection; only the second prints its
  // reason.
  static std::unique_ptr<Backend> connect(const std::string& dir_name,
                                          int timeout_ms = Backend::kDefaultTimeoutMs) {
    auto u = files::parse_share_url(url(dir_name));
    if (!u.url) return nullptr;
    std::string error;
    auto s = Backend::connect(*u.url, timeout_ms, error);
    if (!s) std::fprintf(stderr, "%s\n", error.c_str());
    return s;
  }
  // The private server's processes, to stop them.
  static std::vector<pid_t> server_pids() {
    std::string why;
    // The path of this run's configuration goes along with the name, since the name alone would
    // fit another ganesha.nfsd on the machine too.
    return processes_of("ganesha.nfsd", state(why)["run"] + "/ganesha.conf");
  }
};

INSTANTIATE_TYPED_TEST_SUITE_P(Nfs, ShareFilesTest, NfsEnv);
// Initialised ahead of main, so the call comes before gtest runs a test.
const bool kRaceChild = run_race_child_if_asked<NfsEnv>();

class NfsConnect : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string why_not;
    root_ = NfsEnv::root(why_not);
    if (!why_not.empty()) GTEST_SKIP() << why_not;
  }
  std::string root_;
};

// Files created through the library get 0666 less this process's umask, as
// through a mounted client: a record file of the owner's alone would refuse
// the appends of other users' stations.
TEST_F(NfsConnect, CreatedFilesTakeTheUmask) {
  for (const mode_t mask : {mode_t{022}, mode_t{077}}) {
    SCOPED_TRACE(mask);
    ServerDir dir(root_);
    // The umask belongs to the whole process, so it is put back before the first assertion, which
    // could leave the function early. The files are created after that: the modes expected below
    // therefore depend on the mask in force during connect.
    const mode_t before = ::umask(mask);
    auto s = NfsEnv::connect(dir.name());
    ::umask(before);
    ASSERT_TRUE(s);
    ASSERT_EQ(s->append_line("timed.jsonl", "{}"), 0);
    files::NfsShare::File f;
    ASSERT_EQ(s->open("timed.dat", files::ShareOpen::read_write_create, f), 0);
    ASSERT_EQ(s->close(f), 0);
    ASSERT_EQ(s->create_exclusive("getnum.hld"), files::Exclusive::created);
    for (const char* name : {"timed.jsonl", "timed.dat", "getnum.hld"}) {
      SCOPED_TRACE(name);
      struct stat sb {};
      ASSERT_EQ(::stat(dir.file(name).c_str(), &sb), 0);
      // 0666 less 022 is 0644, and less 077 it is 0600.
      EXPECT_EQ(sb.st_mode & 0777, 0666 & ~mask);
    }
  }
}

TEST_F(NfsConnect, RefusesWithAReasonThatNamesTheServerOrDirectory) {
  ServerDir dir(root_);
  // A port nothing listens on: bound, then closed again.
  int closed_port = 0;
  {
    SilentServer s;
    closed_port = s.port();
  }
  struct Case {
    const char* name;
    std::string url;
    std::string error_part;
  };
  // A missing directory and a missing export must give the same wording; a dead port must be named
  // together with its server.
  const Case cases[] = {
      {"no such directory", NfsEnv::url(dir.name() + "/absent"), "the directory does not exist"},
      {"no such export", "nfs://127.0.0.1/noexport/x?nfsport=" + NfsEnv::port(),
       "the directory does not exist"},
      {"nothing listening",
       "nfs://127.0.0.1/export/" + dir.name() + "?nfsport=" + std::to_string(closed_port),
       "server 127.0.0.1 port " + std::to_string(closed_port)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto u = files::parse_share_url(c.url);
    ASSERT_TRUE(u.url) << u.error;
    std::string error;
    ::testing::internal::CaptureStderr();
    ::testing::internal::CaptureStdout();
    auto s = files::NfsShare::connect(*u.url, 5000, error);
    // Both captures end before the assertions, so that failure messages still reach the terminal.
    const std::string out = ::testing::internal::GetCapturedStdout();
    const std::string err = ::testing::internal::GetCapturedStderr();
    EXPECT_FALSE(s);
    EXPECT_NE(error.find(c.error_part), std::string::npos) << error;
    // rfind from position 0 can match only at the start, so 0 means the message begins with the
    // URL.
    EXPECT_EQ(error.rfind(u.url->text(), 0), 0u) << "starts with the URL: " << error;
    EXPECT_EQ(out + err, "") << "the library's output reached the terminal";
  }
  EXPECT_FALSE(std::filesystem::exists(dir.file("absent"))) << "nothing created";
}

TEST_F(NfsConnect, AServerThatDoesNotAnswerFailsInBoundedTime) {
  SilentServer silent;
  ASSERT_NE(silent.port(), 0);
  auto u =
      files::parse_share_url("nfs://127.0.0.1/export/x?nfsport=" + std::to_string(silent.port()));
  ASSERT_TRUE(u.url);
  std::string error;
  const auto t0 = std::chrono::steady_clock::now();
  ::testing::internal::CaptureStderr();
  auto s = files::NfsShare::connect(*u.url, 2000, error);
  const std::string err = ::testing::internal::GetCapturedStderr();
  const double took = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
  EXPECT_FALSE(s);
  // Five times the 2 s given to connect: the wait has to be bounded, not exact.
  EXPECT_LT(took, 10.0);
  std::printf("NFS connect to a silent server gave up after %.1f s: %s\n", took, error.c_str());
  EXPECT_NE(error.find("server 127.0.0.1 port " + std::to_string(silent.port()) +
                       ": no answer within 2 s"),
            std::string::npos)
      << error;
  EXPECT_EQ(err, "");
}

// The free space the check reports is the server's: as its own statvfs
// states it for the shared directory's file system.
TEST_F(NfsConnect, FreeSpaceIsTheServersOwn) {
  ServerDir dir(root_);
  auto share = NfsEnv::connect(dir.name());
  ASSERT_TRUE(share);
  std::int64_t bytes = 0;
  ASSERT_EQ(share->free_space(bytes), 0);
  expect_servers_free_space(bytes, dir.path());
}

}  // namespace
}  // namespace karvold::testing
