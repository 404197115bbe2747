// files/append.cpp - the whole-buffer append.
#include "files/append.hpp"

#include <unistd.h>

#include <cerrno>

namespace karvold::files {

int append_all(const SharedDir& dir, const char* name, const void* data, std::size_t n) {
  Fd fd = keep_if_regular(Fd(::openat(
      dir.fd(), name, O_RDWR | O_APPEND | O_CREAT | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC, 0666)));
  if (!fd.ok()) return errno;
  const auto* p = static_cast<const unsigned char*>(data);
  while (n > 0) {
    const ssize_t w = ::write(fd.get(), p, n);
    if (w < 0 && errno == EINTR) continue;
    if (w < 0) return errno;
    if (w == 0) return EIO;
    p += w;
    n -= static_cast<std::size_t>(w);
  }
  if (::close(fd.release()) != 0 && errno != EINTR) return errno;
  return 0;
}

}  // namespace karvold::files
