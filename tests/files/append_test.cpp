// The append primitive: whole data in one write, only to a regular file,
// never through a link, never waiting; each failure gives its errno.
#include "files/append.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <string>

#include "support/mounted_fs.hpp"
#include "support/temp_dir.hpp"

namespace karvold::files {
namespace {

TEST(Append, AddsToTheEndAndCreates) {
  testing::TempDir tmp;
  // Starts at -2 so that the 0 expected below can only be there if the call stored it.
  std::int64_t at = -2;
  EXPECT_EQ(append_all(tmp.dir(), "f", "one\r\n", &at), 0);
  EXPECT_EQ(at, 0);
  EXPECT_EQ(append_all(tmp.dir(), "f", "two", &at), 0);
  // The offset is where the new data begin, not where they end: "one\r\n" takes bytes 0 to 4, so
  // "two" starts at 5.
  EXPECT_EQ(at, 5);
  EXPECT_EQ(tmp.read("f"), "one\r\ntwo");
  // The file now holds 8 bytes and ends in "two" without a line end, so one goes in at offset 8
  // and the record itself starts at 9.
  EXPECT_EQ(append_line(tmp.dir(), "f", "{}", &at), 0);  // after the mending line end
  EXPECT_EQ(at, 9);
  tmp.write("g", "kept");
  EXPECT_EQ(append_all(tmp.dir(), "g", ""), 0);
  EXPECT_EQ(tmp.read("g"), "kept");
}

TEST(Append, TextModeIsTextWritesOwn) {
  testing::TempDir tmp;
  const std::string block =
      "\nWed Mar 06 09:05:07 1991\n\nEvaluator :A\r\n" + std::string(1500, 'x') + "\n";
  {
    // text_write's own output is the reference, so the expected bytes are not spelled out. The
    // block mixes bare LFs, a CR LF and a long run without line ends.
    Fd fd(::openat(tmp.dir().fd(), "by_text_write", O_RDWR | O_CREAT, 0600));
    ASSERT_TRUE(text_write(fd.get(), block.data(), block.size()));
  }
  ASSERT_EQ(append_all(tmp.dir(), "by_append", text_mode(block)), 0);
  EXPECT_EQ(tmp.read("by_append"), tmp.read("by_text_write"));
}

TEST(Append, LineStartsOnALineOfItsOwn) {
  testing::TempDir tmp;
  struct Case {
    const char* before;
    const char* line;
    const char* after;
  };
  for (const Case& c :
       {Case{"", "{\"a\":1}", "{\"a\":1}\n"},
        Case{"{\"a\":1}\n", "{\"b\":2}\n", "{\"a\":1}\n{\"b\":2}\n"},
        // a writer died mid-line: the new record is not glued to it
        Case{"{\"a\":1}\n{\"b\":", "{\"c\":3}", "{\"a\":1}\n{\"b\":\n{\"c\":3}\n"}}) {
    SCOPED_TRACE(c.before);
    tmp.write("r.jsonl", c.before);
    // Without this the first case would append to an empty file; removing it makes append_line
    // create the file.
    if (!*c.before) ::unlink(tmp.file("r.jsonl").c_str());
    EXPECT_EQ(append_line(tmp.dir(), "r.jsonl", c.line), 0);
    EXPECT_EQ(tmp.read("r.jsonl"), c.after);
  }
}

TEST(Append, RefusesWhatIsNotARegularFile) {
  testing::TempDir tmp;
  tmp.write("target", "safe");
  ASSERT_EQ(::symlink("target", tmp.file("link").c_str()), 0);
  // An open that followed this link with O_CREAT would create "absent"; the last check of the test
  // looks for that.
  ASSERT_EQ(::symlink("absent", tmp.file("dangling").c_str()), 0);
  ASSERT_EQ(::mkfifo(tmp.file("fifo").c_str(), 0666), 0);
  ASSERT_EQ(::mkdir(tmp.file("dir").c_str(), 0777), 0);
  struct Case {
    const char* name;
    int error;
  };
  for (const Case& c : {Case{"link", ELOOP}, Case{"dangling", ELOOP}, Case{"fifo", kNotRegularFile},
                        Case{"dir", EISDIR}}) {
    SCOPED_TRACE(c.name);
    // A plain write-only open of a FIFO blocks until a reader comes, so the two calls are timed
    // together.
    const auto t0 = std::chrono::steady_clock::now();
    EXPECT_EQ(append_all(tmp.dir(), c.name, "x\n"), c.error);
    EXPECT_EQ(append_line(tmp.dir(), c.name, "x"), c.error);
    EXPECT_LT(std::chrono::steady_clock::now() - t0, std::chrono::seconds(2));  // no wait
    EXPECT_FALSE(append_error_text(c.error).empty());
  }
  EXPECT_EQ(tmp.read("target"), "safe");
  EXPECT_FALSE(tmp.has("absent"));
}

TEST(Append, ReadOnlyFileGivesItsError) {
  // The directory gets mode 0755 so that the unprivileged child below can search it, and the file
  // turns read-only only after its data are in.
  testing::TempDir tmp;
  ::chmod(tmp.path().c_str(), 0755);
  tmp.write("ro", "data\n");
  ::chmod(tmp.file("ro").c_str(), 0444);
  if (::geteuid() != 0) {
    EXPECT_EQ(append_all(tmp.dir(), "ro", "x"), EACCES);
  } else {
    // Root may write any file: the append runs as an unprivileged user.
    const pid_t pid = ::fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
      // The group goes first, because after setuid the process may no longer change it. Status 100
      // tells a failed switch of user from a wrong append result, which is 1. _exit runs no
      // destructors, so the child's copy of tmp does nothing to the directory the parent still
      // uses.
      if (::setgid(65534) != 0 || ::setuid(65534) != 0) ::_exit(100);
      ::_exit(append_all(tmp.dir(), "ro", "x") == EACCES ? 0 : 1);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(pid, &status, 0), pid);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0);
  }
  EXPECT_EQ(tmp.read("ro"), "data\n");
}

// A small tmpfs of this test's own: full, then read-only.
TEST(Append, FullAndReadOnlyFileSystem) {
  std::string why;
  const auto fs = testing::MountedFs::make(testing::MountedFs::Kind::tmpfs, 1, why);
  if (!fs) GTEST_SKIP() << why;
  Fd dir(::open(fs->path().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  ASSERT_TRUE(dir.ok());
  const SharedDir share(dir.get());
  // Written while there is still room: 11 characters and the line end make the 12 bytes checked
  // below.
  ASSERT_EQ(append_line(share, "r.jsonl", "{\"first\":1}"), 0);
  {  // fill the file system
    Fd fill(::openat(dir.get(), "fill", O_WRONLY | O_CREAT, 0600));
    const std::string block(4096, 'z');
    // A short write still counts as progress; the loop stops only when a write stores nothing.
    while (::write(fill.get(), block.data(), block.size()) > 0) {
    }
  }
  // With 4096-byte pages, the page holding the first line still has 4084 bytes free on the full
  // file system. A line of 8192 bytes can therefore be stored in part before space runs out, and
  // the size check shows that no such part stays in the file.
  const std::string big(8192, 'x');
  EXPECT_EQ(append_line(share, "r.jsonl", big), ENOSPC);
  EXPECT_EQ(append_all(share, "new", big), ENOSPC);
  struct stat sb {};
  ASSERT_EQ(::fstatat(dir.get(), "r.jsonl", &sb, 0), 0);
  EXPECT_EQ(sb.st_size, 12);  // the first line only
  // Linux refuses a read-only remount while a file is open for writing, so the descriptor of
  // "fill" has to be closed by the end of its block.
  ASSERT_TRUE(fs->remount(true));
  EXPECT_EQ(append_line(share, "r.jsonl", "{}"), EROFS);
}

}  // namespace
}  // namespace karvold::files
