// cli/bounded_probe.cpp - fork, a pipe for the reply, poll with a deadline,
// SIGKILL on timeout. A child stuck in an uninterruptible wait may outlive
// the kill; it is reaped when it can be and never waited for.
#include "cli/bounded_probe.hpp"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <exception>

namespace karvold::cli {

namespace {

double since(std::chrono::steady_clock::time_point t0) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
}

void write_all(int fd, const char* p, std::size_t n) {
  while (n > 0) {
    const ssize_t w = ::write(fd, p, n);
    if (w < 0 && errno == EINTR) continue;
    if (w <= 0) return;
    p += w;
    n -= static_cast<std::size_t>(w);
  }
}

}  // namespace

ProbeOutcome run_bounded(std::chrono::milliseconds limit,
                         const std::function<void(ProbeReply&)>& body) {
  ProbeOutcome out;
  const auto t0 = std::chrono::steady_clock::now();
  int fds[2];
  if (::pipe2(fds, O_CLOEXEC) != 0) return out;
  std::fflush(nullptr);  // nothing buffered is written twice
  const pid_t pid = ::fork();
  if (pid < 0) {
    ::close(fds[0]);
    ::close(fds[1]);
    return out;
  }
  if (pid == 0) {
    ::close(fds[0]);
    ProbeReply reply;
    try {
      body(reply);
    } catch (const std::exception& e) {
      reply.ok = false;
      reply.text = e.what();
    }
    if (reply.text.size() > ProbeReply::kMaxReply) reply.text.resize(ProbeReply::kMaxReply);
    const char flag = reply.ok ? '1' : '0';
    write_all(fds[1], &flag, 1);
    write_all(fds[1], reply.text.data(), reply.text.size());
    ::_exit(0);
  }
  ::close(fds[1]);
  std::string got;
  bool eof = false;
  const auto deadline = t0 + limit;
  while (!eof) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) break;
    pollfd p{fds[0], POLLIN, 0};
    const int r = ::poll(&p, 1, static_cast<int>(left.count()) + 1);
    if (r < 0 && errno == EINTR) continue;
    if (r <= 0) continue;
    char buf[4096];
    const ssize_t n = ::read(fds[0], buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      eof = true;
    } else {
      got.append(buf, static_cast<std::size_t>(n));
    }
  }
  ::close(fds[0]);
  out.seconds = since(t0);
  if (!eof) {
    ::kill(pid, SIGKILL);
    // A child blocked in the file system may not die at once; reap it if it
    // has, leave it otherwise.
    for (int i = 0; i < 20 && ::waitpid(pid, nullptr, WNOHANG) == 0; ++i) ::usleep(10'000);
    out.state = ProbeOutcome::kHung;
    return out;
  }
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  if (got.empty() || !WIFEXITED(status)) return out;  // kCrashed
  out.state = ProbeOutcome::kDone;
  out.reply.ok = got[0] == '1';
  out.reply.text = got.substr(1);
  return out;
}

}  // namespace karvold::cli
