// files/append.cpp - the whole-buffer append.
#include "files/append.hpp"

#include <unistd.h>

#include <cerrno>

namespace karvold::files {

int append_all(const SharedDir& dir, const char* name, const void* data, std::size_t n) {
  Fd fd = keep_if_regular(Fd(::openat(
      dir.fd(), name, O_RDWR | O_APPEND | O_CREAT | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC, 0666)));
  if (!fd.ok()) return errno;
  if (const int err = write_all(fd.get(), data, n); err != 0) return err;
  if (::close(fd.release()) != 0 && errno != EINTR) return errno;
  return 0;
}

}  // namespace karvold::files
