// files/share_files.hpp - the operations a station performs on the shared
// directory's files, as a concept the engines take as a type parameter, so a
// timed loop calls one backend's member directly with nothing between the
// marks but the transfer. PosixShare is the backend over this machine's file
// system (a mount); SmbShare (smb_backend.hpp) and NfsShare (nfs_backend.hpp)
// speak the protocols themselves. Knows nothing of screens or settings.
//
// Names are relative to the shared directory and never hold a '/'. Every
// operation that can fail returns 0 or an errno value (negative counts for
// the transfers), and error_text() gives the reason with the client
// library's own words where it has them.
//
// Example:
//   if (share.create_exclusive("getnum.hld") == Exclusive::created) { ... }
//   typename B::File f;
//   if (share.open(name, ShareOpen::read_write_create, f) == 0) {
//     std::int64_t n = share.write_at(f, buf, 4096, 0);  // bytes, or -errno
//     share.commit(f);
//     share.close(f);
//   }
#pragma once
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <concepts>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "files/dos_files.hpp"

namespace karvold::files {

enum class ShareOpen {
  read,               // reading only
  read_write_create,  // reading and writing, created when absent, never truncated
};

struct ShareStat {
  std::int64_t size = 0;
  std::int64_t mtime_ns = 0;  // the server's modification time, ns since 1970 UTC
  bool regular = false;
};

template <class B>
concept ShareFiles = requires(B& b, const B& cb, typename B::File& f, const char* name, void* buf,
                              const void* cbuf, std::size_t n, std::int64_t off,
                              std::string_view line, std::int64_t* at, ShareStat& st,
                              std::vector<std::string>& names, int err) {
  // The lock files' meaning: exactly one of several stations racing for the
  // name gets `created`; the file is closed again, empty.
  { b.create_exclusive(name) } -> std::same_as<Exclusive>;
  // A handle only on a regular file (kNotRegularFile otherwise).
  { b.open(name, ShareOpen::read, f) } -> std::same_as<int>;
  { b.read_at(f, buf, n, off) } -> std::same_as<std::int64_t>;
  { b.write_at(f, cbuf, n, off) } -> std::same_as<std::int64_t>;
  // Data written so far reaches the server's storage, as far as the protocol
  // lets a client ask for that (see each backend's kCommitMethod).
  { b.commit(f) } -> std::same_as<int>;
  { b.close(f) } -> std::same_as<int>;
  // One JSON Lines record at the end of `name` (created when absent), on a
  // line of its own, as files::append_line does.
  { b.append_line(name, line, at) } -> std::same_as<int>;
  // One metadata look-up of the name; ENOENT when absent.
  { b.stat(name, st) } -> std::same_as<int>;
  { b.exists(name) } -> std::same_as<bool>;
  // ENOENT when absent.
  { b.unlink(name) } -> std::same_as<int>;
  // The names in the shared directory, without "." and "..", in no order.
  { b.list(names) } -> std::same_as<int>;
  { cb.error_text(err) } -> std::same_as<std::string>;
  { B::kCommitMethod } -> std::convertible_to<std::string_view>;
};

// The shared directory through this machine's file system: the calls the
// DOS-like services make (dos_files.hpp, append.hpp), behind the same faces.
// A mount keeps a file position, so it declares kKeepsPosition: the loads'
// seek and transfer are its lseek and read/write (see seek_to, read_next).
// The loads' calls also take a plain descriptor, for the private load file
// a HeldFile keeps open.
class PosixShare {
 public:
  using File = Fd;
  static constexpr std::string_view kCommitMethod = "dup and close (the file system's flush)";
  static constexpr bool kKeepsPosition = true;

  explicit PosixShare(SharedDir dir = SharedDir()) : dir_(dir) {}

  Exclusive create_exclusive(const char* name) { return try_create_exclusive(dir_, name); }
  int open(const char* name, ShareOpen mode, File& f);
  std::int64_t read_at(File& f, void* buf, std::size_t n, std::int64_t offset);
  std::int64_t write_at(File& f, const void* buf, std::size_t n, std::int64_t offset);
  int commit(File& f);
  int close(File& f);
  int append_line(const char* name, std::string_view line, std::int64_t* offset = nullptr);
  int stat(const char* name, ShareStat& st);
  bool exists(const char* name) { return files::exists(dir_, name); }
  int unlink(const char* name);
  int list(std::vector<std::string>& names);
  std::string error_text(int err) const { return files::error_text(err); }

  // The same calls on a descriptor, inline for the loads' loops.
  static std::int64_t read_at(int fd, void* buf, std::size_t n, std::int64_t offset) {
    const ssize_t got = ::pread(fd, buf, n, static_cast<off_t>(offset));
    return got >= 0 ? got : -errno;
  }
  static std::int64_t write_at(int fd, const void* buf, std::size_t n, std::int64_t offset) {
    const ssize_t put = ::pwrite(fd, buf, n, static_cast<off_t>(offset));
    return put >= 0 ? put : -errno;
  }
  static void seek(int fd, std::int64_t offset) {
    ::lseek(fd, static_cast<off_t>(offset), SEEK_SET);
  }
  static void seek(File& f, std::int64_t offset) { seek(f.get(), offset); }
  static std::int64_t read_next(int fd, void* buf, std::size_t n) {
    const ssize_t got = ::read(fd, buf, n);
    return got >= 0 ? got : -errno;
  }
  static std::int64_t write_next(int fd, const void* buf, std::size_t n) {
    const ssize_t put = ::write(fd, buf, n);
    return put >= 0 ? put : -errno;
  }
  static std::int64_t read_next(File& f, void* buf, std::size_t n) {
    return read_next(f.get(), buf, n);
  }
  static std::int64_t write_next(File& f, const void* buf, std::size_t n) {
    return write_next(f.get(), buf, n);
  }
  // One look-up of the name, its answer only: 0, or the errno (ENOENT when
  // absent). The directory load's call, inline for its loop.
  int lookup(const char* name) const {
    struct stat sb;
    return ::fstatat(dir_.fd(), name, &sb, AT_SYMLINK_NOFOLLOW) == 0 ? 0 : errno;
  }
  // dup + close as files::commit does, with the close's result kept: on a
  // network file system the flush's error arrives here.
  static int commit(int fd) {
    const int dup = ::dup(fd);
    if (dup < 0) return errno;
    return ::close(dup) == 0 ? 0 : errno;
  }

  const SharedDir& dir() const { return dir_; }

 private:
  SharedDir dir_;
};

static_assert(ShareFiles<PosixShare>);

// Whether the backend keeps a file position of its own (declares
// kKeepsPosition): a mount does, a protocol's client library does not here.
template <class B>
inline constexpr bool keeps_position = requires {
  requires B::kKeepsPosition;
};

// A file handle as the loads hold it: a descriptor by value, or a pointer
// to a backend's File.
template <class H>
constexpr H& file_of(H& h) {
  return h;
}
template <class F>
constexpr F& file_of(F* h) {
  return *h;
}

// One look-up of a name whose answer alone counts: the backend's lookup
// where it has one, else its stat.
template <ShareFiles B>
[[gnu::always_inline]] inline int look_up(B& b, const char* name) {
  if constexpr (requires { b.lookup(name); }) {
    return b.lookup(name);
  } else {
    ShareStat st;
    return b.stat(name, st);
  }
}

// Transfers at an offset the caller tracks, in the form the backend's own
// loads use: on a backend that keeps a position, seek_to moves it and the
// next transfer is a plain read or write from there (the offset unused); on
// any other seek_to does nothing and the transfer is the positioned one.
template <ShareFiles B, class H>
[[gnu::always_inline]] inline void seek_to(B& b, H h, std::int64_t offset) {
  if constexpr (keeps_position<B>) b.seek(file_of(h), offset);
  (void)b;
  (void)h;
  (void)offset;
}
template <ShareFiles B, class H>
[[gnu::always_inline]] inline std::int64_t read_next(B& b, H h, void* buf, std::size_t n,
                                                     std::int64_t offset) {
  if constexpr (keeps_position<B>)
    return b.read_next(file_of(h), buf, n);
  else
    return b.read_at(file_of(h), buf, n, offset);
}
template <ShareFiles B, class H>
[[gnu::always_inline]] inline std::int64_t write_next(B& b, H h, const void* buf, std::size_t n,
                                                      std::int64_t offset) {
  if constexpr (keeps_position<B>)
    return b.write_next(file_of(h), buf, n);
  else
    return b.write_at(file_of(h), buf, n, offset);
}

// The shared directory for the work around a timed loop (the load record's
// appends and clock probe, the end watch's look at "timed.jsonl"), whatever
// the backend: calls made a few times a second at most, so one virtual call
// each is nothing beside the request.
class ShareAccess {
 public:
  virtual ~ShareAccess() = default;
  virtual bool exists(const char* name) = 0;
  virtual int stat(const char* name, ShareStat& st) = 0;
  virtual int append_line(const char* name, std::string_view line) = 0;
  // Up to `n` bytes of a regular file from `offset` (opened and closed again):
  // the count, 0 at its end, or -errno.
  virtual std::int64_t read_from(const char* name, std::int64_t offset, void* buf,
                                 std::size_t n) = 0;
  virtual std::string error_text(int err) const = 0;
};

// ShareAccess over a backend the caller keeps.
template <ShareFiles B>
class ShareAccessOf final : public ShareAccess {
 public:
  explicit ShareAccessOf(B& share) : share_(share) {}
  bool exists(const char* name) override { return share_.exists(name); }
  int stat(const char* name, ShareStat& st) override { return share_.stat(name, st); }
  int append_line(const char* name, std::string_view line) override {
    return share_.append_line(name, line, nullptr);
  }
  std::int64_t read_from(const char* name, std::int64_t offset, void* buf, std::size_t n) override {
    typename B::File f;
    if (const int e = share_.open(name, ShareOpen::read, f); e != 0) return -e;
    const std::int64_t got = share_.read_at(f, buf, n, offset);
    share_.close(f);
    return got;
  }
  std::string error_text(int err) const override { return share_.error_text(err); }

 private:
  B& share_;
};

// ShareAccess over a directory of this machine's file system, owning its
// PosixShare.
class PosixAccess final : public ShareAccess {
 public:
  explicit PosixAccess(SharedDir dir = SharedDir()) : share_(dir), access_(share_) {}
  PosixAccess(const PosixAccess& o) : share_(o.share_), access_(share_) {}
  PosixAccess& operator=(const PosixAccess& o) {
    share_ = o.share_;
    return *this;
  }
  bool exists(const char* name) override { return access_.exists(name); }
  int stat(const char* name, ShareStat& st) override { return access_.stat(name, st); }
  int append_line(const char* name, std::string_view line) override {
    return access_.append_line(name, line);
  }
  std::int64_t read_from(const char* name, std::int64_t offset, void* buf, std::size_t n) override {
    return access_.read_from(name, offset, buf, n);
  }
  std::string error_text(int err) const override { return access_.error_text(err); }
  const SharedDir& dir() const { return share_.dir(); }

 private:
  PosixShare share_;
  ShareAccessOf<PosixShare> access_;
};

}  // namespace karvold::files
