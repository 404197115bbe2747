// tests/support/child_process.cpp - a bounded child for one piece of a test.
#include "support/child_process.hpp"

#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <exception>

namespace karvold::testing {

// Runs a function in a forked child and brings its string back through a pipe, with the time limit
// kept by the parent. The child writes what guarded() returns and exits; the parent reads to the
// end of the pipe or the deadline, then kills the child if it is late and reaps it in either case.
void write_all(int fd, const std::string& s) {
  std::size_t off = 0;
  while (off < s.size()) {
    const ssize_t w = ::write(fd, s.data() + off, s.size() - off);
    if (w < 0 && errno == EINTR) continue;
    if (w <= 0) return;
    off += static_cast<std::size_t>(w);
  }
}

bool read_until_end(int fd, std::string& out, std::chrono::steady_clock::time_point deadline) {
  char buf[4096];
  for (;;) {
    // Recomputed on each pass, so neither a signal nor a slow trickle of data extends the
    // deadline. Less than a whole millisecond left rounds to 0 and counts as expired.
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                          deadline - std::chrono::steady_clock::now())
                          .count();
    if (left <= 0) return false;
    pollfd p{fd, POLLIN, 0};
    const int r = ::poll(&p, 1, static_cast<int>(left));
    if (r < 0 && errno == EINTR) continue;
    if (r <= 0) return false;
    const ssize_t n = ::read(fd, buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    // A read error ends the text just as end of file does.
    if (n <= 0) return true;
    out.append(buf, static_cast<std::size_t>(n));
  }
}

std::string guarded(const std::function<std::string()>& body) {
  try {
    return body();
  } catch (const std::exception& e) {
    return std::string("<exception: ") + e.what() + ">";
  } catch (...) {
    return "<exception>";
  }
}

std::string run_in_child(const std::function<std::string()>& body, int timeout_s) {
  int out[2];
  if (::pipe(out) != 0) return "<pipe failed>";
  const pid_t pid = ::fork();
  if (pid == 0) {
    ::close(out[0]);
    // An exception must not unwind into the child's copy of the test, and _exit keeps inherited
    // stdio buffers from being flushed twice.
    write_all(out[1], guarded(body));
    ::_exit(0);
  }
  ::close(out[1]);
  if (pid < 0) {
    ::close(out[0]);
    return "<fork failed>";
  }
  std::string text;
  // End of file comes only when no write end is open, hence the parent's close of out[1] before
  // this.
  const bool done = read_until_end(
      out[0], text, std::chrono::steady_clock::now() + std::chrono::seconds(timeout_s));
  ::close(out[0]);
  // Without the kill, waitpid would block on the stuck child.
  if (!done) ::kill(pid, SIGKILL);
  int status = 0;
  ::waitpid(pid, &status, 0);
  if (!done) return "<timeout>";
  // The number shown is the raw wait status: a body that calls exit(3) gives "<died 768>".
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0)
    return "<died " + std::to_string(status) + ">" + text;
  return text;
}

}  // namespace karvold::testing
