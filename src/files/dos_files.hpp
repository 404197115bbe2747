// files/dos_files.hpp - the DOS-like file services on the shared directory:
// names relative to one directory, create without truncation, text mode,
// commit, existence test. Files the program writes are never opened through
// a symbolic link. Knows nothing of screens or settings.
#pragma once
#include <fcntl.h>

#include <cstddef>
#include <string>
#include <string_view>

namespace karvold::files {

// The shared directory that every relative name refers to. The program uses
// the current directory; tests may give each station a directory of its own.
class SharedDir {
 public:
  SharedDir() = default;  // the current directory
  explicit SharedDir(int dirfd) : fd_(dirfd) {}
  int fd() const { return fd_; }

 private:
  int fd_ = AT_FDCWD;
};

// An owned file descriptor; closes on destruction. -1 when the open failed.
class Fd {
 public:
  Fd() = default;
  explicit Fd(int fd) : fd_(fd) {}
  Fd(Fd&& o) noexcept : fd_(o.release()) {}
  Fd& operator=(Fd&& o) noexcept;
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  ~Fd() { close(); }
  int get() const { return fd_; }
  bool ok() const { return fd_ >= 0; }
  int release() {
    int f = fd_;
    fd_ = -1;
    return f;
  }
  void close();

 private:
  int fd_ = -1;
};

// What a failed open of a shared file leaves in errno when the name exists but
// is no regular file (a FIFO, a device, a socket). Not a system error number:
// error_text() gives its text.
inline constexpr int kNotRegularFile = 0x4B56;
// The reason for errno value `err` as a short English text: the system's text,
// or "not a regular file" for kNotRegularFile.
const char* error_text(int err);

// Every open of a shared file below never waits (O_NONBLOCK, dropped again
// once the file is known to be regular) and gives a handle only on a regular
// file: a directory of that name fails as the system says (EISDIR), anything
// else with kNotRegularFile. A FIFO or device planted under a shared name so
// cannot hold a station for good.
//
// Open for reading only.
Fd open_read(const SharedDir& dir, const char* name);
// Open for reading and writing, created (mode 0666 less umask) when absent,
// never truncated, not exclusive, not through a symbolic link.
Fd open_rw_create(const SharedDir& dir, const char* name, int extra_flags = 0);
// `fd` (from an open with O_NONBLOCK) when it is a regular file, switched back
// to blocking I/O; otherwise closed, with errno set as above.
Fd keep_if_regular(Fd fd);
// Exclusive create: fails when the name exists in any form (a symbolic link
// included). The safe form of a lock's test-then-create.
enum class Exclusive {
  created,  // this call created the file
  present,  // the name exists: somebody else holds it
  failed,   // the name is absent but cannot be created (read-only directory, ...)
};
Exclusive try_create_exclusive(const SharedDir& dir, const char* name);
// Opens a directory by its path, as a handle for names relative to it.
Fd open_directory(const char* path);
// Whether `dirfd` is the shared directory itself (same device and inode).
bool is_shared_dir(int dirfd, const SharedDir& dir);
// The path of an open directory as the system names it; empty when unknown.
std::string directory_path(int dirfd);
// Existence test: one metadata look-up of the name, links not followed.
bool exists(const SharedDir& dir, const char* name);
// Deletes the name when it exists (a link is removed, never its target).
void remove_if_exists(const SharedDir& dir, const char* name);
// Commit a handle: duplicate it and close the duplicate. The close runs the
// file system's flush, which on network file systems writes through to the server.
void commit(int fd);

// Writes all `n` bytes, again after an interruption. Returns 0, or the error
// (EIO for a write that moved nothing). Async-signal-safe: a signal handler
// may use it to restore the terminal.
int write_all(int fd, const void* data, std::size_t n);

// Text mode. Writing turns each LF into CR LF; reading turns CR LF into LF and
// ends the data at byte 26.
// Writes `n` bytes in text mode; returns false when the system refused any.
bool text_write(int fd, const void* data, std::size_t n);
// One read of a DOS text-mode handle: reads up to `n` bytes from the file,
// then translates them in place, so each CR LF pair read costs one byte of the
// `n` (a file holding CR LF pairs fills fewer than `n` bytes; the rest of
// `data` is left as it was). A CR that is the last byte read is paired with
// the file's next byte when that is an LF. Stops at byte 26. Returns how many
// bytes were stored.
std::size_t text_read(int fd, void* data, std::size_t n);

// A buffered text-mode reader for line-by-line reading.
class TextReader {
 public:
  explicit TextReader(int fd) : fd_(fd) {}
  // Reads at most `max` bytes up to and including the next LF into `out`;
  // false at the end of the data (byte 26, end of file, or a read error).
  bool read_line(std::string& out, std::size_t max);
  int get();  // next translated byte, or -1 at the end of the data

 private:
  int raw();
  int fd_;
  unsigned char buf_[4096];
  std::size_t pos_ = 0, len_ = 0;
  bool ended_ = false;
  int pushed_ = -1;
};

}  // namespace karvold::files
