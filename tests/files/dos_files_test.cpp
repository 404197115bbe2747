// DOS-like file services: the text-mode read and the line reader, the
// write-all loop, and the held temporary file.
#include "files/dos_files.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <string>
#include <vector>

#include "files/held_file.hpp"
#include "files/temp_files.hpp"
#include "support/temp_dir.hpp"

namespace karvold::files {
namespace {

TEST(TextRead, TranslatesOneRead) {
  struct Case {
    const char* name;
    std::string file;
    std::size_t n;
    // May be shorter than n even when the file is not: "ab\r\ncd" read with n = 6 stores 5 bytes,
    // as the pair becomes one LF.
    std::string stored;  // bytes the read stored
    // Shows where the read left the file position. With n = 4, "abc\r\nz" has its CR as the fourth
    // byte; the LF after it is taken too, the pair is stored as one LF, and "z" comes next. In
    // "abc\rz" the byte after the CR is no LF, so it must still be there for the next read.
    std::string next;    // what a following raw read of the file gives
  } cases[] = {
      {"plain", "abcdef", 4, "abcd", "ef"},
      {"CR LF pair", "ab\r\ncd", 6, "ab\ncd", ""},
      {"lone CR stays", "ab\rcd", 5, "ab\rcd", ""},
      {"CR CR LF", "\r\r\n", 3, "\r\n", ""},
      {"LF alone stays", "a\nb", 3, "a\nb", ""},
      {"Ctrl-Z ends the data",
       std::string("ab\x1a"
                   "cd",
                   5),
       5, "ab", ""},
      {"Ctrl-Z first",
       std::string("\x1a"
                   "abc",
                   4),
       4, "", ""},
      {"CR last, LF next in the file", "abc\r\nz", 4, "abc\n", "z"},
      {"CR last, other byte next", "abc\rz", 4, "abc\r", "z"},
      {"CR last, end of file", "abc\r", 4, "abc\r", ""},
      {"shorter file", "ab", 400, "ab", ""},
      {"empty file", "", 400, "", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    testing::TempDir tmp;
    tmp.write("t", c.file);
    Fd fd = open_read(tmp.dir(), "t");
    ASSERT_TRUE(fd.ok());
    // One byte more than the read may fill, all set to 'm', so that a store past the returned
    // count shows up. This covers the room freed by translation as well: when 6 raw bytes give 5,
    // the sixth must still be 'm'.
    std::string buf(c.n + 1, 'm');
    const std::size_t k = text_read(fd.get(), buf.data(), c.n);
    EXPECT_EQ(buf.substr(0, k), c.stored);
    EXPECT_EQ(buf.substr(k), std::string(c.n + 1 - k, 'm'));  // untouched beyond
    std::string rest(64, '\0');
    const ssize_t r = ::read(fd.get(), rest.data(), rest.size());
    ASSERT_GE(r, 0);
    EXPECT_EQ(rest.substr(0, static_cast<std::size_t>(r)), c.next);
  }
}

TEST(TextReader, LinesEndAtLfAtTheLimitOrAtTheEndOfTheData) {
  struct Case {
    const char* name;
    std::string file;
    std::size_t max;
    // A line keeps its LF, with CR LF reduced to it. A piece without LF was either cut at max or
    // is the last of the data, so a caller can tell a whole line from a part by its final byte.
    std::vector<std::string> lines;
  } cases[] = {
      {"CR LF lines", "one\r\ntwo\r\n", 80, {"one\n", "two\n"}},
      {"last line without LF", "one\r\ntwo", 80, {"one\n", "two"}},
      {"lone CR stays inside a line", "a\rb\r\n", 80, {"a\rb\n"}},
      {"CR at the very end stays", "a\r", 80, {"a\r"}},
      {"a long line comes in pieces of max", "abcdefg\n", 3, {"abc", "def", "g\n"}},
      {"Ctrl-Z ends the data",
       std::string("a\r\nb\x1a"
                   "c\r\n"),
       80,
       {"a\n", "b"}},
      {"empty file", "", 80, {}},
      // Longer than the reader's 4096-byte buffer, a CR LF across its edge.
      {"pair across the buffer's edge",
       std::string(4095, 'x') + "\r\ny",
       8192,
       {std::string(4095, 'x') + "\n", "y"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    testing::TempDir tmp;
    tmp.write("t", c.file);
    Fd fd = open_read(tmp.dir(), "t");
    ASSERT_TRUE(fd.ok());
    TextReader reader(fd.get());
    std::vector<std::string> got;
    std::string line;
    while (reader.read_line(line, c.max)) got.push_back(line);
    // An empty file must give no line at all, not one empty line, since the loop runs on
    // read_line's result alone.
    EXPECT_EQ(got, c.lines);
    // In the Ctrl-Z case the file still has "c\r\n" after the mark, and none of it may come out
    // here.
    EXPECT_EQ(reader.get(), -1);  // and stays at the end
  }
}

TEST(WriteAll, WritesEverythingOrSaysWhy) {
  testing::TempDir tmp;
  Fd fd = open_rw_create(tmp.dir(), "w");
  ASSERT_TRUE(fd.ok());
  const std::string big(1 << 20, 'q');
  EXPECT_EQ(write_all(fd.get(), big.data(), big.size()), 0);
  EXPECT_EQ(tmp.read("w"), big);
  // The result is the errno value itself, not -1 with errno set.
  EXPECT_EQ(write_all(-1, "x", 1), EBADF);
  int p[2];
  // With the read end closed, a write raises SIGPIPE, whose default action would kill the test
  // process before EPIPE could be returned; hence the signal is ignored around the call.
  ASSERT_EQ(::pipe(p), 0);
  ::close(p[0]);
  ::signal(SIGPIPE, SIG_IGN);
  EXPECT_EQ(write_all(p[1], "x", 1), EPIPE);
  ::signal(SIGPIPE, SIG_DFL);
  ::close(p[1]);
}

TEST(HeldFile, OpensHoldsAndDeletesOnlyWhatItOpened) {
  testing::TempDir tmp;
  {
    HeldFile f;
    ASSERT_TRUE(f.open(tmp.dir().fd(), "12", {1}, O_EXCL));
    EXPECT_TRUE(tmp.has("12"));
    EXPECT_STREQ(f.name(), "12");
    // Exclusive: a second open of the name fails, leaving the first alone.
    HeldFile again;
    // The failed open must leave "again" owning nothing: its close_and_delete below may not remove
    // the file that f holds under the same name.
    EXPECT_FALSE(again.open(tmp.dir().fd(), "12", {1}, O_EXCL));
    EXPECT_EQ(errno, EEXIST);
    again.close_and_delete();
    EXPECT_TRUE(tmp.has("12"));
    // Held: what a signal handler removes.
    remove_held_temp_files();
    EXPECT_FALSE(tmp.has("12"));
    // The file is already gone here, so the call has only to drop the name from the held ones. If
    // it stayed there, the next remove_held_temp_files would delete the file written in between.
    f.close_and_delete();  // released: a later removal leaves a new file alone
    tmp.write("12", "another run's");
    remove_held_temp_files();
    EXPECT_TRUE(tmp.has("12"));
  }
  ::unlink(tmp.file("12").c_str());
  {
    HeldFile f;
    ASSERT_TRUE(f.open(tmp.dir().fd(), "13", {1}));
  }
  EXPECT_FALSE(tmp.has("13"));  // the destructor deletes it
  HeldFile f;
  // The name has 17 characters, well below the usual file system limit of 255, so the refusal
  // comes from HeldFile's own limit on names.
  EXPECT_FALSE(f.open(tmp.dir().fd(), "a-name-of-sixteen", {1}));
  EXPECT_EQ(errno, ENAMETOOLONG);
  // The refused open created nothing, and "12" and "13" were removed above.
  EXPECT_TRUE(tmp.names().empty());
}

}  // namespace
}  // namespace karvold::files
