// The opens of shared files: never waiting, only regular files; and the whole
// append, whose failures come back with their reasons, on real file systems
// (a full tmpfs, a read-only remount, a file size limit).
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <fstream>
#include <functional>
#include <string>

#include "files/append.hpp"
#include "files/dos_files.hpp"
#include "support/child_process.hpp"
#include "support/mounted_fs.hpp"
#include "support/temp_dir.hpp"

namespace karvold::files {
namespace {

using testing::run_in_child;
using testing::TempDir;

// Puts a special file named `name` in `tmp`; false when this kind cannot be made here.
using Maker = std::function<bool(const TempDir&, const std::string&)>;
struct Special {
  const char* kind;
  Maker make;
  int error;  // what an open reports
};

bool make_fifo(const TempDir& t, const std::string& n) {
  return ::mkfifo(t.file(n).c_str(), 0666) == 0;
}
bool make_dir(const TempDir& t, const std::string& n) {
  return ::mkdir(t.file(n).c_str(), 0777) == 0;
}
bool make_null_device(const TempDir& t, const std::string& n) {
  return ::mknod(t.file(n).c_str(), S_IFCHR | 0666, makedev(1, 3)) == 0;
}
bool make_socket(const TempDir& t, const std::string& n) {
  const int s = ::socket(AF_UNIX, SOCK_STREAM, 0);
  sockaddr_un a{};
  a.sun_family = AF_UNIX;
  const std::string p = t.file(n);
  if (s < 0 || p.size() >= sizeof a.sun_path) return false;
  std::strcpy(a.sun_path, p.c_str());
  const bool ok = ::bind(s, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
  ::close(s);
  return ok;
}

const Special kSpecials[] = {
    {"FIFO without a writer", make_fifo, kNotRegularFile},
    {"directory", make_dir, EISDIR},
    {"character device", make_null_device, kNotRegularFile},
    {"socket", make_socket, ENXIO},  // the system refuses it itself
};

// errno of an open as text, or "ok".
std::string outcome(const Fd& fd, int err) {
  return fd.ok() ? std::string("ok") : std::string(error_text(err));
}

TEST(SharedOpen, SpecialFilesAreRefusedWithoutWaiting) {
  for (const Special& sp : kSpecials) {
    SCOPED_TRACE(sp.kind);
    TempDir tmp;
    if (!sp.make(tmp, "f")) {
      ADD_FAILURE() << "cannot make a " << sp.kind << ": " << std::strerror(errno);
      continue;
    }
    const std::string want = error_text(sp.error);
    // Each in a child: an open or read that waits ends as "<timeout>".
    const std::string got = run_in_child(
        [&] {
          std::string r;
          Fd a = open_read(tmp.dir(), "f");
          r += outcome(a, errno) + "|";
          Fd b = open_rw_create(tmp.dir(), "f");
          r += outcome(b, errno) + "|";
          const char data[] = "x";
          r += std::string(error_text(append_all(tmp.dir(), "f", std::string_view(data, 1))));
          return r;
        },
        5);
    EXPECT_EQ(got, want + "|" + want + "|" + want);
  }
}

TEST(SharedOpen, RegularFilesOpenForBlockingIo) {
  TempDir tmp;
  tmp.write("f", "abc");
  Fd fds[] = {open_read(tmp.dir(), "f"), open_rw_create(tmp.dir(), "f"),
              open_rw_create(tmp.dir(), "new")};
  for (const Fd& fd : fds) {
    ASSERT_TRUE(fd.ok());
    EXPECT_EQ(::fcntl(fd.get(), F_GETFL) & O_NONBLOCK, 0);
  }
  EXPECT_EQ(tmp.read("f"), "abc");  // never truncated
  EXPECT_EQ(error_text(kNotRegularFile), std::string("not a regular file"));
}

TEST(AppendAll, AppendsTheWholeBufferAtTheEnd) {
  TempDir tmp;
  const std::string big(200000, 'b');
  EXPECT_EQ(append_all(tmp.dir(), "r", "first\r\n"), 0);  // created when absent
  EXPECT_EQ(append_all(tmp.dir(), "r", big), 0);
  EXPECT_EQ(tmp.read("r"), "first\r\n" + big);
  // Never through a link: the link stays, its target untouched.
  TempDir outside;
  outside.write("t", "keep");
  ASSERT_EQ(::symlink(outside.file("t").c_str(), tmp.file("l").c_str()), 0);
  EXPECT_EQ(append_all(tmp.dir(), "l", "x"), ELOOP);
  EXPECT_EQ(outside.read("t"), "keep");
}

// Failures that need a file system of their own or a limit of the process.
TEST(AppendAll, FailedAppendsReturnTheSystemsReason) {
  std::string why;
  auto fs = testing::MountedFs::make(testing::MountedFs::Kind::tmpfs, 1, why);
  if (!fs) GTEST_SKIP() << why;
  struct Case {
    const char* name;
    std::function<void(const std::string& dir)> arrange;  // in the parent
    std::function<void()> in_child;                       // limits of the appending process
    int error;
  };
  const std::string block(4096, 'r');
  const Case cases[] = {
      {"full file system",
       [&](const std::string& dir) {
         std::ofstream(dir + "/filler", std::ios::binary) << std::string(1024 * 1024, 'f');
       },
       {},
       ENOSPC},
      {"file size limit",
       {},
       [] {
         ::signal(SIGXFSZ, SIG_IGN);
         rlimit lim{1024, 1024};
         ::setrlimit(RLIMIT_FSIZE, &lim);
       },
       EFBIG},
      {"read-only remount", [&](const std::string&) { ASSERT_TRUE(fs->remount(true)); }, {}, EROFS},
      {"shared directory removed",
       [&](const std::string& dir) { ASSERT_EQ(::rmdir(dir.c_str()), 0); },
       {},
       ENOENT},
  };
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_TRUE(fs->remount(false));
    const std::string dir = fs->make_dir("share" + std::to_string(n++));
    const int dirfd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    ASSERT_GE(dirfd, 0);
    if (c.arrange) c.arrange(dir);
    const std::string got = run_in_child([&] {
      if (c.in_child) c.in_child();
      return std::string(error_text(append_all(SharedDir(dirfd), "timed.dat", block)));
    });
    ::close(dirfd);
    EXPECT_EQ(got, error_text(c.error));
    ::unlink((dir + "/filler").c_str());
  }
  fs->remount(false);
}

}  // namespace
}  // namespace karvold::files
