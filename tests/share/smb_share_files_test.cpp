// The shared-file operations spoken over SMB by libsmbclient, against the
// private Samba server of env/smb-up: the backend suite, and what only a
// connection can get wrong (the user refused, no such directory, a server
// that does not answer, the library's own output).
#include <netinet/in.h>
#include <sys/socket.h>

#include <chrono>

#include "files/share_credentials.hpp"
#include "files/share_url.hpp"
#include "files/smb_backend.hpp"
#include "share_files_suite.hpp"

namespace karvold::testing {
namespace {

// Everything here is static and draws on one cached state map, so the typed suite and the
// SmbConnect tests below reach the same server with the same account.
struct SmbEnv {
  using Backend = files::SmbShare;
  // The function-local statics make the environment be read once per process, on the first call.
  // Later calls get the same map and the same reason, and a non-empty reason makes the tests skip.
  // Looking up a missing key with [] adds it with an empty string instead of failing.
  static std::map<std::string, std::string>& state(std::string& why_not) {
    static std::string why;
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
    return "smb://127.0.0.1:" + state(why)["port"] + "/share/" + dir_name;
  }
  // If no credentials could be read, the result is a default-constructed value, so the empty
  // optional is never dereferenced.
  static files::ShareCredentials credentials() {
    std::string why;
    auto r = files::read_credentials_file(state(why)["credentials"]);
    return r.credentials ? *r.credentials : files::ShareCredentials{};
  }
  // Returns null both when the URL does not parse and when the connection fails, so callers must
  // check before use. Only the failed connection prints its reason.
  static std::unique_ptr<Backend> connect(const std::string& dir_name,
                                          int timeout_ms = Backend::kDefaultTimeoutMs) {
    auto u = files::parse_share_url(url(dir_name));
    if (!u.url) return nullptr;
    std::string error;
    auto s = Backend::connect(*u.url, credentials(), timeout_ms, error);
    if (!s) std::fprintf(stderr, "%s\n", error.c_str());
    return s;
  }
  // The private server's processes, to stop them.
  static std::vector<pid_t> server_pids() {
    std::string why;
    return processes_of("smbd", state(why)["run"] + "/smb.conf");
  }
};

INSTANTIATE_TYPED_TEST_SUITE_P(Smb, ShareFilesTest, SmbEnv);
// The initializer matters here, not the value: it runs during static initialization, ahead of the
// tests, so a process started as a race child can act as one first.
const bool kRaceChild = run_race_child_if_asked<SmbEnv>();

class SmbConnect : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string why_not;
    root_ = SmbEnv::root(why_not);
    // A skip in SetUp keeps the test body from running, so the bodies can rely on root_.
    if (!why_not.empty()) GTEST_SKIP() << why_not;
  }
  std::string root_;
};

TEST_F(SmbConnect, RefusesWithAReasonThatNamesTheServerOrDirectory) {
  ServerDir dir(root_);
  auto good = SmbEnv::credentials();
  auto wrong = good;
  // Appending to the real password gives a wrong one whatever the real one is.
  wrong.password += "x";
  auto unknown = good;
  unknown.username = "nobody-here";
  struct Case {
    const char* name;
    std::string url;
    files::ShareCredentials creds;
    std::string error_part;
  };
  // The first two cases vary only the account on a directory that exists; the last two keep the
  // good account and vary only the path. Each refusal therefore has a single cause.
  const Case cases[] = {
      {"wrong password", SmbEnv::url(dir.name()), wrong, "server 127.0.0.1 port"},
      {"unknown user", SmbEnv::url(dir.name()), unknown, "server 127.0.0.1 port"},
      {"no such directory", SmbEnv::url(dir.name() + "/absent"), good,
       "the share or directory does not exist"},
      {"no such share", "smb://127.0.0.1:" + SmbEnv::port() + "/noshare/x", good,
       "the share or directory does not exist"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto u = files::parse_share_url(c.url);
    ASSERT_TRUE(u.url) << u.error;
    std::string error;
    ::testing::internal::CaptureStderr();
    ::testing::internal::CaptureStdout();
    auto s = files::SmbShare::connect(*u.url, c.creds, 5000, error);
    // Both streams are released before the first EXPECT, or its failure message would land in the
    // capture.
    const std::string out = ::testing::internal::GetCapturedStdout();
    const std::string err = ::testing::internal::GetCapturedStderr();
    EXPECT_FALSE(s);
    EXPECT_NE(error.find(c.error_part), std::string::npos) << error;
    // With a start position of 0, rfind can match only at the very beginning, so this is a prefix
    // test.
    EXPECT_EQ(error.rfind(u.url->text(), 0), 0u) << "starts with the URL: " << error;
    EXPECT_EQ(out + err, "") << "the library's output reached the terminal";
  }
  EXPECT_FALSE(std::filesystem::exists(dir.file("absent"))) << "nothing created";
}

TEST_F(SmbConnect, AServerThatDoesNotAnswerFailsInBoundedTime) {
  SilentServer silent;
  ASSERT_NE(silent.port(), 0);
  auto u = files::parse_share_url("smb://127.0.0.1:" + std::to_string(silent.port()) + "/share/x");
  ASSERT_TRUE(u.url);
  std::string error;
  const auto t0 = std::chrono::steady_clock::now();
  ::testing::internal::CaptureStderr();
  auto s = files::SmbShare::connect(*u.url, SmbEnv::credentials(), 2000, error);
  const std::string err = ::testing::internal::GetCapturedStderr();
  const double took = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
  EXPECT_FALSE(s);
  // The limit is five times the 2000 ms passed in: 4 s would pass, 10 s would not. It checks that
  // the wait ends, not that the timeout is kept exactly.
  EXPECT_LT(took, 10.0);
  std::printf("SMB connect to a silent server gave up after %.1f s: %s\n", took, error.c_str());
  EXPECT_NE(error.find("server 127.0.0.1 port " + std::to_string(silent.port())), std::string::npos)
      << error;
  EXPECT_EQ(err, "");
}

// The free space the check reports is the server's: as its own statvfs
// states it for the shared directory's file system.
TEST_F(SmbConnect, FreeSpaceIsTheServersOwn) {
  // The same directory is reached two ways: by name over SMB, and by path on the local file system
  // for the comparison.
  ServerDir dir(root_);
  auto share = SmbEnv::connect(dir.name());
  ASSERT_TRUE(share);
  std::int64_t bytes = 0;
  ASSERT_EQ(share->free_space(bytes), 0);
  expect_servers_free_space(bytes, dir.path());
}

}  // namespace
}  // namespace karvold::testing
