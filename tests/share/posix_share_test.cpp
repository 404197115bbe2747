// The shared-file operations through this machine's file system, on a
// local directory: the reference the protocol backends are held to.
#include "files/share_files.hpp"
#include "share_files_suite.hpp"

namespace karvold::testing {
namespace {

struct PosixEnv {
  using Backend = files::PosixShare;
  static std::string& base() {
    static std::string b = [] {
      // A racer started from this binary works in its parent's directory.
      if (const char* inherited = std::getenv("KARVOLD_POSIX_SHARE_BASE"))
        return std::string(inherited);
      std::string t = "/tmp/karvold-posix-share-XXXXXX";
      if (!::mkdtemp(t.data())) return std::string();
      ::setenv("KARVOLD_POSIX_SHARE_BASE", t.c_str(), 1);
      std::atexit([] {
        std::error_code ec;
        std::filesystem::remove_all(base(), ec);
      });
      return t;
    }();
    return b;
  }
  static std::string root(std::string& why_not) {
    if (base().empty()) why_not = "no temporary directory";
    return base();
  }
  static std::unique_ptr<Backend> connect(const std::string& dir_name) {
    files::Fd fd = files::open_directory((base() + "/" + dir_name).c_str());
    if (!fd.ok()) return nullptr;
    // The directory handle lives as long as the process: the test's share.
    return std::make_unique<Backend>(files::SharedDir(fd.release()));
  }
};

INSTANTIATE_TYPED_TEST_SUITE_P(Posix, ShareFilesTest, PosixEnv);
const bool kRaceChild = run_race_child_if_asked<PosixEnv>();

}  // namespace
}  // namespace karvold::testing
