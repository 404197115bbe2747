// cli/output_streams.cpp - the closed output's signal and the outputs'
// check at the command's end.
#include "cli/output_streams.hpp"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <iostream>

#include "cli/options.hpp"

namespace karvold::cli {

namespace {

const char* g_name = "karvold";
// The closed output's line, made before any handler can need it.
char g_closed_line[128];
std::size_t g_closed_length = 0;
// The errno of standard output's first failed flush (flush_stdout).
int g_stdout_error = 0;

constexpr std::size_t kStdoutBuffer = std::size_t{1} << 20;
constexpr const char* kClosed = "standard output was closed by its reader (Broken pipe)";

void make_closed_line() {
  const std::size_t name = std::strlen(g_name), text = std::strlen(kClosed);
  if (name + text + 4 > sizeof g_closed_line) return;
  std::memcpy(g_closed_line, g_name, name);
  std::memcpy(g_closed_line + name, ": ", 2);
  std::memcpy(g_closed_line + name + 2, kClosed, text);
  g_closed_line[name + 2 + text] = '\n';
  g_closed_length = name + text + 3;
}

extern "C" void say_and_end(int sig) {
  say_closed_output();
  ::signal(sig, SIG_DFL);
  ::raise(sig);  // taken as the handler returns: the process ends by SIGPIPE
}

struct Settled {
  bool failed = false;
  int error = 0;  // 0: not known
};

// `f` flushed and checked, and a copy of its descriptor closed: a file
// system that writes at close (NFS) reports a lost write there.
Settled settle(std::FILE* f, int fd) {
  Settled s;
  errno = 0;
  if (std::fflush(f) != 0) {
    s.failed = true;
    s.error = errno;
  }
  if (std::ferror(f) != 0) s.failed = true;
  if (!s.failed) {
    const int copy = ::fcntl(fd, F_DUPFD_CLOEXEC, 0);
    if (copy >= 0 && ::close(copy) != 0 && errno != EINTR) {
      s.failed = true;
      s.error = errno;
    }
  }
  if (s.failed && s.error == 0 && fd == STDOUT_FILENO) s.error = g_stdout_error;
  if (s.failed && (s.error == 0 || s.error == EPIPE) && output_closed(fd)) s.error = EPIPE;
  return s;
}

}  // namespace

void start_outputs(const char* name) {
  g_name = name;
  make_closed_line();
  struct sigaction sa {};
  sa.sa_handler = say_and_end;
  sigemptyset(&sa.sa_mask);
  ::sigaction(SIGPIPE, &sa, nullptr);
  // glibc takes a size only with a buffer of the caller's.
  static char buffer[kStdoutBuffer];
  if (::isatty(STDOUT_FILENO) != 1) std::setvbuf(stdout, buffer, _IOFBF, sizeof buffer);
}

bool output_closed(int fd) {
  pollfd p{fd, POLLOUT, 0};
  return ::poll(&p, 1, 0) == 1 && (p.revents & (POLLERR | POLLHUP)) != 0;
}

void say_closed_output() {
  if (g_closed_length == 0 || !output_closed(STDOUT_FILENO) || output_closed(STDERR_FILENO)) return;
  (void)!::write(STDERR_FILENO, g_closed_line, g_closed_length);
}

void stop_if_closed(std::FILE* f) {
  if (std::ferror(f) != 0 && output_closed(::fileno(f))) ::kill(::getpid(), SIGPIPE);
}

void flush_stdout() {
  errno = 0;
  if (std::fflush(stdout) != 0 && g_stdout_error == 0) g_stdout_error = errno;
}

int finish_outputs(int status) {
  // std::cout writes through stdout's buffer: flushed here first, so that
  // its flush cannot give up the buffer (and the errno) unseen.
  Settled out = settle(stdout, STDOUT_FILENO);
  std::cout.flush();
  std::cerr.flush();
  if (std::cout.bad()) out.failed = true;
  const Settled err = settle(stderr, STDERR_FILENO);
  if (!out.failed && !err.failed) return status;
  const bool closed = (out.failed && out.error == EPIPE) || (err.failed && err.error == EPIPE);
  if (out.failed && !err.failed) {
    if (out.error == EPIPE)
      std::fprintf(stderr, "%s: %s\n", g_name, kClosed);
    else
      std::fprintf(stderr, "%s: standard output: %s; what it holds is incomplete\n", g_name,
                   out.error != 0 ? std::strerror(out.error) : "a write failed");
    std::fflush(stderr);
  }
  if (closed) return status >= 128 ? status : exit_status_for_signal(SIGPIPE);
  return status == kExitOk ? kExitFailure : status;
}

}  // namespace karvold::cli
