// Server I/O and the drive root: the direct-I/O choice holds for the sizes
// asked, nothing is opened through a link, and the drive root is the mount
// point or the highest writable directory under it.
#include "files/server_io.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <memory>
#include <vector>

#include "files/drive_root.hpp"
#include "support/mounted_fs.hpp"
#include "support/temp_dir.hpp"

namespace karvold::files {
namespace {

// Opens one file for each set of transfer sizes and then really transfers them, so a direct-I/O
// choice that does not suit one of the sizes shows up as a failed or short transfer.
TEST(ServerIo, DirectChoiceHoldsForTheSizesAsked) {
  struct Case {
    const char* name;
    std::vector<std::size_t> sizes;
  };
  // The names also serve as file names, so each case starts with a file of its own. 1 and 1025 are
  // sizes that block-aligned direct I/O cannot carry.
  const Case cases[] = {
      {"network speed load", {1}},
      {"disk load", {10240, 1025}},
      {"evaluation test", {512, 4096, 16384}},
  };
  testing::TempDir tmp;
  // As large as the largest size in the table; one buffer serves all the cases.
  void* buf = alloc_transfer_buffer(16384);
  ASSERT_NE(buf, nullptr);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ServerFile f;
    // The sizes are passed as a braced list, which cannot be built from a vector at run time,
    // hence one call for each length. A case with more than three sizes would need a branch of its
    // own, as the default passes just the first three.
    switch (c.sizes.size()) {
      case 1:
        f = open_server_file(tmp.dir(), c.name, {c.sizes[0]});
        break;
      case 2:
        f = open_server_file(tmp.dir(), c.name, {c.sizes[0], c.sizes[1]});
        break;
      default:
        f = open_server_file(tmp.dir(), c.name, {c.sizes[0], c.sizes[1], c.sizes[2]});
        break;
    }
    ASSERT_TRUE(f.fd.ok());
    const int fl = ::fcntl(f.fd.get(), F_GETFL);
#ifdef __linux__
    // The reported choice must match the flag really set on the descriptor.
    EXPECT_EQ((fl & O_DIRECT) != 0, f.direct);
#endif
    // Whatever was chosen, every transfer of these sizes at multiples of the
    // size goes through.
    for (std::size_t s : c.sizes) {
      // For 1025 bytes the offsets are 0, 1025 and 3075. The write comes first so that the read
      // finds a full block there; at k = 3 it lies beyond a gap that was never written.
      for (off_t k : {0, 1, 3}) {
        EXPECT_EQ(::pwrite(f.fd.get(), buf, s, k * static_cast<off_t>(s)), static_cast<ssize_t>(s));
        EXPECT_EQ(::pread(f.fd.get(), buf, s, k * static_cast<off_t>(s)), static_cast<ssize_t>(s));
      }
    }
  }
  free_transfer_buffer(buf);
}

#if defined(__linux__) && defined(STATX_DIOALIGN)
TEST(ServerIo, OneByteTransfersAreOrdinaryWhereTheFileSystemAlignsDirectIo) {
  testing::TempDir tmp;
  ServerFile f = open_server_file(tmp.dir(), "1", {1});
  ASSERT_TRUE(f.fd.ok());
  struct statx sx;
  // The empty path with AT_EMPTY_PATH asks about the open descriptor itself.
  ASSERT_EQ(::statx(f.fd.get(), "", AT_EMPTY_PATH, STATX_DIOALIGN, &sx), 0);
  if (!(sx.stx_mask & STATX_DIOALIGN)) GTEST_SKIP() << "file system states no alignment";
  // An alignment of 0 means that the file does not support direct I/O, and one above 1 rules out
  // single-byte offsets.
  if (sx.stx_dio_offset_align > 1 || sx.stx_dio_offset_align == 0) {
    EXPECT_FALSE(f.direct);
  }
}
#endif

TEST(ServerIo, CheckLeavesExistingDataAlone) {
  testing::TempDir tmp;
  // Shorter than both sizes asked, so a trial transfer that wrote, extended or truncated the file
  // would change what is read back.
  const std::string data(100, 'x');
  tmp.write("2", data);
  ServerFile f = open_server_file(tmp.dir(), "2", {512, 4096});
  ASSERT_TRUE(f.fd.ok());
  f.fd.close();
  EXPECT_EQ(tmp.read("2"), data);
}

TEST(ServerIo, NeverThroughALinkAndExclusiveWhenAsked) {
  testing::TempDir tmp;
  tmp.write("target", "keep");
  ASSERT_EQ(::symlink("target", tmp.file("2").c_str()), 0);
  // No O_EXCL here: the refusal must come from the link alone, and its target must stay untouched.
  ServerFile f = open_server_file(tmp.dir(), "2", {512});
  EXPECT_FALSE(f.fd.ok());
  EXPECT_EQ(tmp.read("target"), "keep");
  ServerFile g = open_server_file(tmp.dir(), "target", {512}, O_EXCL);
  EXPECT_FALSE(g.fd.ok());
  // errno must still hold the reason when open_server_file returns, whatever it cleans up on the
  // way out.
  EXPECT_EQ(errno, EEXIST);
}

TEST(ServerIo, BufferAlignedAndZeroed) {
  auto* p = static_cast<unsigned char*>(alloc_transfer_buffer(16384));
  ASSERT_NE(p, nullptr);
  EXPECT_EQ(reinterpret_cast<std::uintptr_t>(p) % kTransferAlignment, 0u);
  EXPECT_EQ(std::count(p, p + 16384, 0), 16384);
  free_transfer_buffer(p);
}

// Device and inode together identify a directory however it was reached; inode numbers alone
// repeat between file systems.
struct Id {
  dev_t dev;
  ino_t ino;
  bool operator==(const Id&) const = default;
};
Id id_of(int fd) {
  struct stat st;
  EXPECT_EQ(::fstat(fd, &st), 0);
  return {st.st_dev, st.st_ino};
}
Id id_of(const std::string& path) {
  struct stat st;
  EXPECT_EQ(::stat(path.c_str(), &st), 0);
  return {st.st_dev, st.st_ino};
}

TEST(DriveRoot, OnTheSameFileSystemAsTheSharedDirectory) {
  testing::TempDir tmp;
  Fd root = open_drive_root(tmp.dir());
  ASSERT_TRUE(root.ok());
  EXPECT_EQ(id_of(root.get()).dev, id_of(tmp.path()).dev);
  // Its parent is another file system, or it is "/" itself.
  Fd parent(::openat(root.get(), "..", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  ASSERT_TRUE(parent.ok());
  // The parent of "/" is "/" itself, so equal identities mean the top of the tree.
  const bool top = id_of(parent.get()) == id_of(root.get());
  const bool mount_point = id_of(parent.get()).dev != id_of(root.get()).dev;
  // A bind mount of the same file system keeps the device number, so comparing devices misses it;
  // the mount-root attribute shows it where the system offers it.
  bool bind_mount_point = false;
#if defined(__linux__) && defined(STATX_ATTR_MOUNT_ROOT)
  struct statx sx;
  if (::statx(root.get(), "", AT_EMPTY_PATH, 0, &sx) == 0)
    bind_mount_point = (sx.stx_attributes & STATX_ATTR_MOUNT_ROOT) != 0;
#endif
  EXPECT_TRUE(top || mount_point || bind_mount_point);
}

// A file system of our own (a small tmpfs, its mount point root's and 0755)
// with the directories a and a/b below it that anyone may write.
struct MountedTmpfs {
  // Must stay declared before fs: members are initialised in order of declaration, and make()
  // writes its reason here. In the same way mounted and mnt are derived from fs.
  std::string why;
  std::unique_ptr<testing::MountedFs> fs =
      testing::MountedFs::make(testing::MountedFs::Kind::tmpfs, 1, why);
  bool mounted = fs != nullptr;
  std::string mnt = mounted ? fs->path() : std::string();
  MountedTmpfs() {
    if (!mounted) return;
    // "a" comes before "a/b", which needs its parent. The explicit chmod gives 0777 whatever the
    // umask is.
    for (const char* d : {"a", "a/b"}) ::chmod(fs->make_dir(d).c_str(), 0777);
  }
};

TEST(DriveRoot, TheMountPointWhereWritable) {
  MountedTmpfs m;
  if (!m.mounted) GTEST_SKIP() << m.why;
  Fd b(::open((m.mnt + "/a/b").c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  Fd root = open_drive_root(SharedDir(b.get()));
  ASSERT_TRUE(root.ok());
  // The search starts two levels down and must not stop at "a", which is writable too.
  EXPECT_EQ(id_of(root.get()), id_of(m.mnt));
}

TEST(DriveRoot, HighestWritableDirectoryBelowAReadOnlyMountPoint) {
  MountedTmpfs m;
  if (!m.mounted) GTEST_SKIP() << m.why;
  Fd b(::open((m.mnt + "/a/b").c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  // Taken before the fork, like the descriptor b, so the child needs no path look-up of its own to
  // know the answer.
  const Id want = id_of(m.mnt + "/a");
  // As an ordinary user the mount point (root's, 0755) is not writable.
  const pid_t pid = ::fork();
  if (pid == 0) {
    // The group goes first: once the user is no longer root, the group could not be changed. The
    // child reports by exit code, 2 for no change of user, 3 for no drive root, 4 for a failed
    // fstat and 5 for another directory; _exit also leaves the destructor of m to the parent.
    if (::setgid(65534) != 0 || ::setuid(65534) != 0) ::_exit(2);
    Fd root = open_drive_root(SharedDir(b.get()));
    if (!root.ok()) ::_exit(3);
    struct stat st;
    if (::fstat(root.get(), &st) != 0) ::_exit(4);
    ::_exit(st.st_dev == want.dev && st.st_ino == want.ino ? 0 : 5);
  }
  int status = 0;
  ::waitpid(pid, &status, 0);
  ASSERT_TRUE(WIFEXITED(status));
  // Without the right to change user the case cannot be set up, so it is skipped, not failed.
  if (WEXITSTATUS(status) == 2) GTEST_SKIP() << "cannot change user";
  EXPECT_EQ(WEXITSTATUS(status), 0);
}

}  // namespace
}  // namespace karvold::files
