// files/server_io.cpp - the direct-I/O check and aligned buffers.
// The check runs once per open, before anything is timed: the file system's
// own answer (statx STATX_DIOALIGN) where it gives one, otherwise one probe
// transfer per size with direct I/O switched on.
#include "files/server_io.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

namespace karvold::files {

namespace {

enum class Answer { yes, no, unknown };

bool all_multiples(std::initializer_list<std::size_t> sizes, std::size_t align) {
  if (align == 0) return false;
  for (std::size_t s : sizes)
    if (s == 0 || s % align != 0) return false;
  return true;
}

// What the file system says of direct I/O at these sizes, at offsets that are
// multiples of each size, from a buffer aligned to kTransferAlignment.
Answer ask_file_system(int fd, std::initializer_list<std::size_t> sizes) {
#if defined(__linux__) && defined(STATX_DIOALIGN)
  struct statx sx;
  if (::statx(fd, "", AT_EMPTY_PATH, STATX_DIOALIGN, &sx) != 0) return Answer::unknown;
  if (!(sx.stx_mask & STATX_DIOALIGN)) return Answer::unknown;
  // An offset alignment of 0 is the file system saying "no direct I/O here".
  if (sx.stx_dio_offset_align == 0 || sx.stx_dio_mem_align == 0) return Answer::no;
  if (kTransferAlignment % sx.stx_dio_mem_align != 0) return Answer::no;
  return all_multiples(sizes, sx.stx_dio_offset_align) ? Answer::yes : Answer::no;
#else
  (void)fd;
  (void)sizes;
  return Answer::unknown;
#endif
}

#if defined(__linux__)
bool set_direct(int fd, bool on) {
  int fl = ::fcntl(fd, F_GETFL);
  if (fl < 0) return false;
  fl = on ? (fl | O_DIRECT) : (fl & ~O_DIRECT);
  return ::fcntl(fd, F_SETFL, fl) == 0;
}

// One transfer of each size at offset 0 with direct I/O on. Existing data is
// only read; a file too short for the size gets a write that is cut off again.
bool probe(int fd, std::initializer_list<std::size_t> sizes) {
  std::size_t largest = 0;
  for (std::size_t s : sizes) largest = s > largest ? s : largest;
  if (largest == 0) return false;
  void* buf = alloc_transfer_buffer(largest);
  if (!buf) return false;
  struct stat st;
  bool ok = ::fstat(fd, &st) == 0;
  for (std::size_t s : sizes) {
    if (!ok) break;
    const auto want = static_cast<ssize_t>(s);
    if (st.st_size >= static_cast<off_t>(s)) {
      ok = ::pread(fd, buf, s, 0) == want;
    } else {
      ok = ::pwrite(fd, buf, s, 0) == want;
      if (::ftruncate(fd, st.st_size) != 0) ok = false;
    }
  }
  free_transfer_buffer(buf);
  return ok;
}
#endif

bool switch_on_direct(int fd, std::initializer_list<std::size_t> sizes) {
#if defined(__linux__)
  const Answer a = ask_file_system(fd, sizes);
  if (a == Answer::no) return false;
  if (!set_direct(fd, true)) return false;
  if (a == Answer::yes) return true;
  if (probe(fd, sizes)) return true;
  set_direct(fd, false);
  return false;
#elif defined(__APPLE__)
  // F_NOCACHE takes any size and offset; it only stops caching.
  (void)sizes;
  return ::fcntl(fd, F_NOCACHE, 1) == 0;
#else
  (void)fd;
  (void)sizes;
  return false;
#endif
}

}  // namespace

ServerFile open_server_file(const SharedDir& dir, const char* name,
                            std::initializer_list<std::size_t> sizes, int extra_flags) {
  ServerFile f;
  f.fd = open_rw_create(dir, name, extra_flags);
  if (!f.fd.ok()) return f;
  const int saved = errno;
  f.direct = switch_on_direct(f.fd.get(), sizes);
  errno = saved;
  return f;
}

bool direct_io_available(const SharedDir& dir, const char* name,
                         std::initializer_list<std::size_t> sizes) {
  ServerFile f = open_server_file(dir, name, sizes, O_EXCL);
  if (!f.fd.ok()) return false;
  f.fd.close();
  ::unlinkat(dir.fd(), name, 0);
  return f.direct;
}

void* alloc_transfer_buffer(std::size_t size) {
  std::size_t rounded = (size + kTransferAlignment - 1) / kTransferAlignment * kTransferAlignment;
  if (rounded == 0) rounded = kTransferAlignment;
  void* p = std::aligned_alloc(kTransferAlignment, rounded);
  if (p) std::memset(p, 0, rounded);
  return p;
}

void free_transfer_buffer(void* p) {
  std::free(p);
}

}  // namespace karvold::files
