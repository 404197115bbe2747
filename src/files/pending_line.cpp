// files/pending_line.cpp - two fixed buffers: the one the handler may read and
// the one being filled, swapped with signals blocked.
#include "files/pending_line.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstring>
#include <string>

namespace karvold::files {

namespace {

// Slot 0 of each buffer is kept for a '\n' that ends a damaged last line, so
// the handler's append is still one write.
std::string g_buffers[2];
volatile sig_atomic_t g_current = -1;  // the buffer the handler appends; -1: none
int g_dirfd = AT_FDCWD;
char g_name[256] = {};

class BlockSignals {
 public:
  BlockSignals() {
    sigset_t all;
    sigfillset(&all);
    sigprocmask(SIG_BLOCK, &all, &old_);
  }
  ~BlockSignals() { sigprocmask(SIG_SETMASK, &old_, nullptr); }

 private:
  sigset_t old_{};
};

}  // namespace

void hold_pending_line(int dirfd, const char* name, std::string_view line) {
  const int next = g_current == 0 ? 1 : 0;
  std::string& b = g_buffers[next];
  b.assign(1, '\n');
  b.append(line);
  if (b.back() != '\n') b += '\n';
  BlockSignals guard;
  g_dirfd = dirfd;
  std::strncpy(g_name, name, sizeof g_name - 1);
  g_current = next;
}

void release_pending_line() {
  BlockSignals guard;
  g_current = -1;
}

int append_pending_line() {
  const int current = g_current;
  if (current < 0) return 0;
  g_current = -1;
  const std::string& b = g_buffers[current];
  const int fd = ::openat(g_dirfd, g_name,
                          O_RDWR | O_APPEND | O_CREAT | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC, 0666);
  if (fd < 0) return errno;
  int error = 0;
  struct stat sb {};
  if (::fstat(fd, &sb) != 0) {
    error = errno;
  } else if (!S_ISREG(sb.st_mode)) {
    error = EINVAL;
  } else {
    std::size_t from = 1;
    char last = '\n';
    if (sb.st_size > 0 && ::pread(fd, &last, 1, sb.st_size - 1) == 1 && last != '\n') from = 0;
    const ssize_t got = ::write(fd, b.data() + from, b.size() - from);
    if (got < 0) error = errno;
  }
  ::close(fd);
  return error;
}

}  // namespace karvold::files
