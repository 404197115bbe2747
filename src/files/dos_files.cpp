// files/dos_files.cpp - file services over POSIX calls relative to a directory.
#include "files/dos_files.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <vector>

namespace karvold::files {

Fd& Fd::operator=(Fd&& o) noexcept {
  // Without this test a self-move would close the descriptor, and release() would then hand back
  // -1.
  if (this != &o) {
    close();
    fd_ = o.release();
  }
  return *this;
}

void Fd::close() {
  if (fd_ >= 0) ::close(fd_);
  // The reset makes a second close() do nothing, so the destructor after an explicit close cannot
  // hit a number the system has since given to another file.
  fd_ = -1;
}

const char* error_text(int err) {
  if (err == kNotRegularFile) return "not a regular file";
  return std::strerror(err);
}

Fd keep_if_regular(Fd fd) {
  if (!fd.ok()) return fd;
  struct stat st;
  if (::fstat(fd.get(), &st) != 0) {
    // close() may change errno, so the reason fstat gave is kept across it for the caller.
    const int e = errno;
    fd.close();
    errno = e;
    return fd;
  }
  if (!S_ISREG(st.st_mode)) {
    fd.close();
    // A read-only open of a directory succeeds, so EISDIR has to be supplied here, and after the
    // close, which could overwrite it.
    errno = S_ISDIR(st.st_mode) ? EISDIR : kNotRegularFile;
    return fd;
  }
  const int fl = ::fcntl(fd.get(), F_GETFL);
  // Clears the one bit and leaves the other status flags, such as those passed as extra_flags, as
  // they were.
  if (fl >= 0 && (fl & O_NONBLOCK)) ::fcntl(fd.get(), F_SETFL, fl & ~O_NONBLOCK);
  return fd;
}

Fd open_read(const SharedDir& dir, const char* name) {
  // O_NOFOLLOW is absent: a link is followed for reading, and the regular-file test then applies
  // to its target.
  return keep_if_regular(Fd(::openat(dir.fd(), name, O_RDONLY | O_NONBLOCK | O_CLOEXEC)));
}

Fd open_rw_create(const SharedDir& dir, const char* name, int extra_flags) {
  return keep_if_regular(Fd(::openat(
      dir.fd(), name, O_RDWR | O_CREAT | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC | extra_flags, 0666)));
}

Exclusive try_create_exclusive(const SharedDir& dir, const char* name) {
  // O_EXCL makes the test and the creation one step, so of two stations racing for a name only one
  // gets a descriptor.
  int fd = ::openat(dir.fd(), name, O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
  if (fd >= 0) {
    ::close(fd);
    return Exclusive::created;
  }
  // Some systems report a read-only directory before an existing name; a
  // look-up settles which it was.
  if (errno == EEXIST || exists(dir, name)) return Exclusive::present;
  return Exclusive::failed;
}

Fd open_directory(const char* path) {
  return Fd(::open(path, O_RDONLY | O_DIRECTORY | O_CLOEXEC));
}

bool is_shared_dir(int dirfd, const SharedDir& dir) {
  struct stat a, b;
  // Looking up "." also works when dir.fd() is AT_FDCWD, which fstat would refuse.
  return ::fstat(dirfd, &a) == 0 && ::fstatat(dir.fd(), ".", &b, 0) == 0 && a.st_dev == b.st_dev &&
         a.st_ino == b.st_ino;
}

std::string directory_path(int dirfd) {
  if (dirfd == AT_FDCWD) {
    char buf[4096];
    return ::getcwd(buf, sizeof buf) ? std::string(buf) : std::string();
  }
  const std::string link = "/proc/self/fd/" + std::to_string(dirfd);
  char buf[4096];
  const ssize_t n = ::readlink(link.c_str(), buf, sizeof buf);
  // readlink cuts a long path silently and adds no terminator, so a full buffer counts as unknown
  // and the length is passed on explicitly.
  if (n <= 0 || static_cast<std::size_t>(n) >= sizeof buf) return {};
  return std::string(buf, static_cast<std::size_t>(n));
}

bool exists(const SharedDir& dir, const char* name) {
  struct stat st;
  return ::fstatat(dir.fd(), name, &st, AT_SYMLINK_NOFOLLOW) == 0;
}

void remove_if_exists(const SharedDir& dir, const char* name) {
  if (exists(dir, name)) ::unlinkat(dir.fd(), name, 0);
}

void commit(int fd) {
  int dup = ::dup(fd);
  if (dup >= 0) ::close(dup);
}

int write_all(int fd, const void* data, std::size_t n) {
  const auto* p = static_cast<const unsigned char*>(data);
  while (n > 0) {
    ssize_t w = ::write(fd, p, n);
    if (w < 0 && errno == EINTR) continue;
    // Retrying a write that moved nothing could loop without end, and errno holds no reason for
    // it, hence EIO.
    if (w <= 0) return w < 0 ? errno : EIO;
    p += w;
    n -= static_cast<std::size_t>(w);
  }
  return 0;
}

bool text_write(int fd, const void* data, std::size_t n) {
  const auto* p = static_cast<const unsigned char*>(data);
  unsigned char out[1024];
  std::size_t k = 0;
  bool ok = true;
  for (std::size_t i = 0; i < n; ++i) {
    // An LF needs two places, so room for two is tested before each byte: at k = 1022 the pair
    // still fits, at k = 1023 the buffer is flushed first.
    if (k + 2 > sizeof out) {
      // write_all stands before ok so that later blocks are still tried after a failure, while the
      // earlier false is kept.
      ok = write_all(fd, out, k) == 0 && ok;
      k = 0;
    }
    if (p[i] == '\n') out[k++] = '\r';
    out[k++] = p[i];
  }
  return write_all(fd, out, k) == 0 && ok;
}

namespace {
// Reads until `n` bytes, the end of the file or an error, as one DOS read.
std::size_t read_raw(int fd, unsigned char* p, std::size_t n) {
  std::size_t got = 0;
  while (got < n) {
    ssize_t r = ::read(fd, p + got, n - got);
    if (r < 0 && errno == EINTR) continue;
    // An error ends the loop like the end of the file does; the caller sees only a short count.
    if (r <= 0) break;
    got += static_cast<std::size_t>(r);
  }
  return got;
}
}  // namespace

std::size_t text_read(int fd, void* data, std::size_t n) {
  if (n == 0) return 0;
  // The raw bytes go to a buffer of our own first: the caller's bytes past
  // the translated count must keep what they held.
  std::vector<unsigned char> raw(n);
  const std::size_t got = read_raw(fd, raw.data(), n);
  auto* out = static_cast<unsigned char*>(data);
  std::size_t k = 0;
  for (std::size_t i = 0; i < got; ++i) {
    const unsigned char c = raw[i];
    if (c == 26) break;
    if (c == '\r') {
      // For a file "AB\r\nC", n = 4 reads the pair whole and n = 3 stops at the CR and fetches one
      // byte more; both store A, B, LF and return 3.
      if (i + 1 < got) {
        if (raw[i + 1] == '\n') {
          out[k++] = '\n';
          ++i;
          continue;
        }
      } else {
        unsigned char next = 0;
        if (read_raw(fd, &next, 1) == 1) {
          if (next == '\n') {
            out[k++] = '\n';
            break;
          }
          ::lseek(fd, -1, SEEK_CUR);  // not ours: the next read starts with it
        }
      }
    }
    out[k++] = c;
  }
  return k;
}

int TextReader::raw() {
  if (pos_ == len_) {
    // Once ended_ is set the descriptor is not read again, so the end of the data is final.
    if (ended_) return -1;
    ssize_t r;
    do {
      r = ::read(fd_, buf_, sizeof buf_);
    } while (r < 0 && errno == EINTR);
    if (r <= 0) {
      ended_ = true;
      return -1;
    }
    pos_ = 0;
    len_ = static_cast<std::size_t>(r);
  }
  return buf_[pos_++];
}

int TextReader::get() {
  int c;
  // The byte taken from behind a lone CR passes through the same tests as a fresh one, so CR CR LF
  // gives CR, then LF.
  if (pushed_ >= 0) {
    c = pushed_;
    pushed_ = -1;
  } else {
    c = raw();
  }
  if (c == 26) {
    ended_ = true;
    // Drops what is still buffered behind byte 26; with ended_ set, raw() then returns -1 from
    // here on.
    pos_ = len_;
    return -1;
  }
  if (c == '\r') {
    int next = raw();
    if (next == '\n') return '\n';
    pushed_ = next;  // a lone CR stays; -1 when the data ended behind it
  }
  return c;
}

bool TextReader::read_line(std::string& out, std::size_t max) {
  out.clear();
  // A line longer than `max` comes in pieces, the next call going on where this one stopped.
  while (out.size() < max) {
    int c = get();
    if (c < 0) break;
    out.push_back(static_cast<char>(c));
    if (c == '\n') break;
  }
  // A last line without an LF still counts as a line; false follows on the next call.
  return !out.empty();
}

}  // namespace karvold::files
