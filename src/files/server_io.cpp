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
#include <iterator>

namespace karvold::files {

namespace {

enum class Answer { yes, no, unknown };

struct Stated {
  Answer answer = Answer::unknown;
  std::size_t alignment = 0;
  DirectRefusal refused = DirectRefusal::none;
};

using Sizes = std::span<const std::size_t>;

bool all_multiples(Sizes sizes, std::size_t align) {
  if (align == 0) return false;
  for (std::size_t s : sizes)
    if (s == 0 || s % align != 0) return false;
  return true;
}

// What the file system says of direct I/O at these sizes, at offsets that are
// multiples of each size, from a buffer aligned to kTransferAlignment.
Stated ask_file_system(int fd, Sizes sizes) {
#if defined(__linux__) && defined(STATX_DIOALIGN)
  struct statx sx;
  if (::statx(fd, "", AT_EMPTY_PATH, STATX_DIOALIGN, &sx) != 0) return {};
  if (!(sx.stx_mask & STATX_DIOALIGN)) return {};
  // An offset alignment of 0 is the file system saying "no direct I/O here".
  if (sx.stx_dio_offset_align == 0 || sx.stx_dio_mem_align == 0)
    return {Answer::no, 0, DirectRefusal::not_offered};
  const std::size_t align = sx.stx_dio_offset_align;
  if (kTransferAlignment % sx.stx_dio_mem_align != 0)
    return {Answer::no, align, DirectRefusal::sizes_misaligned};
  if (!all_multiples(sizes, align)) return {Answer::no, align, DirectRefusal::sizes_misaligned};
  return {Answer::yes, align, DirectRefusal::none};
#else
  (void)fd;
  (void)sizes;
  return {};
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
bool probe(int fd, Sizes sizes) {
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

// Decides for `fd` and leaves direct I/O on where it is chosen.
void switch_on_direct(int fd, ServerFile& f, Sizes sizes) {
#if defined(__linux__)
  const Stated a = ask_file_system(fd, sizes);
  f.alignment = a.alignment;
  f.refused = a.refused;
  if (a.answer == Answer::no) return;
  if (!set_direct(fd, true)) {
    f.refused = DirectRefusal::flag_refused;
    return;
  }
  if (a.answer == Answer::yes) {
    f.direct = true;
    return;
  }
  if (probe(fd, sizes)) {
    std::size_t smallest = 0;
    for (std::size_t s : sizes) smallest = smallest == 0 || s < smallest ? s : smallest;
    f.direct = true;
    f.alignment = smallest;
    return;
  }
  set_direct(fd, false);
  f.refused = DirectRefusal::probe_failed;
#elif defined(__APPLE__)
  // F_NOCACHE takes any size and offset; it only stops caching.
  (void)sizes;
  f.direct = ::fcntl(fd, F_NOCACHE, 1) == 0;
  f.alignment = f.direct ? 1 : 0;
  f.refused = f.direct ? DirectRefusal::none : DirectRefusal::flag_refused;
#else
  (void)sizes;
  f.refused = DirectRefusal::unsupported;
#endif
}

}  // namespace

const char* refusal_text(DirectRefusal r) {
  // In the order of DirectRefusal.
  constexpr const char* kTexts[] = {
      "",
      "the file system offers no direct I/O",
      "a transfer size is not a multiple of the file system's alignment",
      "the system would not switch direct I/O on",
      "a probe transfer with direct I/O failed",
      "no direct I/O on this system",
  };
  const auto i = static_cast<std::size_t>(r);
  return i < std::size(kTexts) ? kTexts[i] : "";
}

ServerFile open_server_file(const SharedDir& dir, const char* name,
                            std::span<const std::size_t> sizes, int extra_flags) {
  ServerFile f;
  f.fd = open_rw_create(dir, name, extra_flags);
  if (!f.fd.ok()) return f;
  const int saved = errno;
  switch_on_direct(f.fd.get(), f, sizes);
  errno = saved;
  return f;
}

std::vector<ServerFile> direct_by_size(int fd, std::span<const std::size_t> sizes) {
  std::vector<ServerFile> out(sizes.size());
#if defined(__linux__)
  const int fl = ::fcntl(fd, F_GETFL);
  for (std::size_t i = 0; i < sizes.size(); ++i) {
    switch_on_direct(fd, out[i], sizes.subspan(i, 1));
    if (fl >= 0) ::fcntl(fd, F_SETFL, fl);
  }
#else
  for (std::size_t i = 0; i < sizes.size(); ++i) switch_on_direct(fd, out[i], sizes.subspan(i, 1));
#endif
  return out;
}

bool set_direct_io(int fd, bool on) {
#if defined(__linux__)
  return set_direct(fd, on);
#elif defined(__APPLE__)
  return ::fcntl(fd, F_NOCACHE, on ? 1 : 0) == 0;
#else
  (void)fd;
  return !on;
#endif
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

RetryResult retry_without_direct(int fd, void* buf, std::size_t n, off_t offset, bool write) {
  RetryResult r;
#ifdef O_DIRECT
  const int fl = ::fcntl(fd, F_GETFL);
  if (fl < 0 || !(fl & O_DIRECT) || ::fcntl(fd, F_SETFL, fl & ~O_DIRECT) != 0) return r;
  r.tried = true;
  r.got = write ? ::pwrite(fd, buf, n, offset) : ::pread(fd, buf, n, offset);
  if (r.got < 0) r.error = errno;
#else
  (void)fd, (void)buf, (void)n, (void)offset, (void)write;
#endif
  return r;
}

}  // namespace karvold::files
