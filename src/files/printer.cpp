// files/printer.cpp - a print job as a pipe into `lp -o raw`.
#include "files/printer.hpp"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <thread>

#include "files/dos_files.hpp"

extern char** environ;

namespace karvold::files {

namespace {

// Longest error line kept from lp: it must fit one screen line with its prefix.
constexpr std::size_t kErrorLineMax = 60;

void set_cloexec(int fd) {
  ::fcntl(fd, F_SETFD, FD_CLOEXEC);
}

// An unlinked temporary file for a child's output; -1 if none.
int open_unlinked_temp() {
  char name[] = "/tmp/karvold-lp-XXXXXX";
  int fd = ::mkstemp(name);
  if (fd < 0) return -1;
  ::unlink(name);
  set_cloexec(fd);
  return fd;
}

// Runs `argv` (searched on PATH, no shell) with its standard output into an
// unlinked temporary file and waits for it; the output, or nothing when it
// could not run or failed.
std::string run_for_output(char* const argv[]) {
  int out = open_unlinked_temp();
  if (out < 0) return {};
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_adddup2(&actions, out, 1);
  posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
  pid_t pid = -1;
  int rc = ::posix_spawnp(&pid, argv[0], &actions, nullptr, argv, environ);
  posix_spawn_file_actions_destroy(&actions);
  std::string text;
  if (rc == 0) {
    int status = 0;
    pid_t r;
    do {
      r = ::waitpid(pid, &status, 0);
    } while (r < 0 && errno == EINTR);
    if (r == pid && WIFEXITED(status) && WEXITSTATUS(status) == 0) {
      char buf[4096];
      ssize_t n;
      off_t at = 0;
      while ((n = ::pread(out, buf, sizeof buf, at)) > 0 && text.size() < 65536) {
        text.append(buf, static_cast<std::size_t>(n));
        at += n;
      }
    }
  }
  ::close(out);
  return text;
}

// Whether the spooler still lists job `id` as not completed; false when it
// cannot be asked.
bool job_pending(const std::string& id) {
  char arg0[] = "lpstat", arg1[] = "-W", arg2[] = "not-completed", arg3[] = "-o";
  char* argv[] = {arg0, arg1, arg2, arg3, nullptr};
  const std::string list = run_for_output(argv);
  for (std::size_t at = 0; at < list.size();) {
    std::size_t end = list.find('\n', at);
    if (end == std::string::npos) end = list.size();
    if (list.compare(at, id.size(), id) == 0 &&
        (at + id.size() == end || list[at + id.size()] == ' '))
      return true;
    at = end + 1;
  }
  return false;
}

}  // namespace

PrinterDevice::~PrinterDevice() {
  if (opened_) commit();
}

bool PrinterDevice::open() {
  result_ = PrintResult{};
  opened_ = true;
  int fds[2];
  if (::pipe(fds) != 0) {
    result_ = {PrintStatus::spawn_failed, errno, {}, {}};
    return false;
  }
  set_cloexec(fds[0]);
  set_cloexec(fds[1]);
  err_fd_ = open_unlinked_temp();
  out_fd_ = open_unlinked_temp();

  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, fds[0], 0);
  if (out_fd_ >= 0) {
    posix_spawn_file_actions_adddup2(&actions, out_fd_, 1);
  } else {
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
  }
  if (err_fd_ >= 0) {
    posix_spawn_file_actions_adddup2(&actions, err_fd_, 2);
  } else {
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
  }

  // lp starts with an empty signal mask and default dispositions, whatever
  // this program blocks or ignores.
  posix_spawnattr_t attr;
  posix_spawnattr_init(&attr);
  sigset_t none, all;
  sigemptyset(&none);
  sigfillset(&all);
  sigdelset(&all, SIGKILL);
  sigdelset(&all, SIGSTOP);
  posix_spawnattr_setsigmask(&attr, &none);
  posix_spawnattr_setsigdefault(&attr, &all);
  posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);

  // A fixed argument list, searched on PATH; no shell ever sees it.
  char arg0[] = "lp", arg1[] = "-o", arg2[] = "raw";
  char* argv[] = {arg0, arg1, arg2, nullptr};
  pid_t pid = -1;
  int rc = ::posix_spawnp(&pid, "lp", &actions, &attr, argv, environ);
  posix_spawn_file_actions_destroy(&actions);
  posix_spawnattr_destroy(&attr);
  ::close(fds[0]);
  if (rc != 0) {
    ::close(fds[1]);
    result_ = {rc == ENOENT ? PrintStatus::no_lp : PrintStatus::spawn_failed, rc, {}, {}};
    return false;
  }
  pid_ = pid;
  pipe_fd_ = fds[1];
  return true;
}

bool PrinterDevice::write(const void* data, std::size_t n) {
  if (pipe_fd_ < 0 || !result_.ok()) return false;
  // SIGPIPE is held back while writing, so a queue that stops reading gives
  // EPIPE instead of ending the program; a SIGPIPE raised here is taken off.
  sigset_t pipe_set, old;
  sigemptyset(&pipe_set);
  sigaddset(&pipe_set, SIGPIPE);
  ::sigprocmask(SIG_BLOCK, &pipe_set, &old);
  const int error = write_all(pipe_fd_, data, n);
  if (error == EPIPE && !sigismember(&old, SIGPIPE)) {
    sigset_t pending;
    sigpending(&pending);
    int sig;
    if (sigismember(&pending, SIGPIPE)) sigwait(&pipe_set, &sig);
  }
  ::sigprocmask(SIG_SETMASK, &old, nullptr);
  if (error != 0) result_ = {PrintStatus::data_refused, error, {}, {}};
  return error == 0;
}

void PrinterDevice::read_error_line() {
  if (err_fd_ < 0) return;
  char buf[256];
  ssize_t n = ::pread(err_fd_, buf, sizeof buf, 0);
  ::close(err_fd_);
  err_fd_ = -1;
  std::string line;
  for (ssize_t i = 0; i < n && line.size() < kErrorLineMax; ++i) {
    auto c = static_cast<unsigned char>(buf[i]);
    if (c == '\n' || c == '\r') break;
    // lp's text reaches the screen: only printable ASCII passes.
    line.push_back(c >= 32 && c < 127 ? static_cast<char>(c) : '?');
  }
  result_.error = line;
}

void PrinterDevice::read_request_id() {
  if (out_fd_ < 0) return;
  char buf[256];
  ssize_t n = ::pread(out_fd_, buf, sizeof buf - 1, 0);
  ::close(out_fd_);
  out_fd_ = -1;
  if (n <= 0) return;
  buf[n] = '\0';
  // "request id is lp-12 (1 file(s))"
  static constexpr char kPrefix[] = "request id is ";
  const char* p = std::strstr(buf, kPrefix);
  if (!p) return;
  p += sizeof kPrefix - 1;
  std::string id;
  for (; *p && id.size() < 60; ++p) {
    auto c = static_cast<unsigned char>(*p);
    if (c <= 32 || c >= 127) break;  // the name ends at a blank; nothing else reaches the screen
    id.push_back(static_cast<char>(c));
  }
  result_.request_id = id;
}

PrintResult PrinterDevice::commit() {
  if (!opened_) return result_;
  opened_ = false;
  if (pipe_fd_ >= 0) {
    ::close(pipe_fd_);
    pipe_fd_ = -1;
  }
  if (pid_ > 0) {
    int status = 0;
    pid_t r;
    do {
      r = ::waitpid(pid_, &status, 0);
    } while (r < 0 && errno == EINTR);
    pid_ = -1;
    // No status to be had (the child was reaped elsewhere): nothing is known
    // against the job, so the result stands as the writes left it.
    int exit_status = 0;
    if (r < 0) {
      exit_status = 0;
    } else if (WIFEXITED(status)) {
      exit_status = WEXITSTATUS(status);
    } else if (WIFSIGNALED(status)) {
      exit_status = 128 + WTERMSIG(status);
    }
    // A queue that refused the job says more than the broken pipe it caused.
    if (exit_status != 0) result_ = {PrintStatus::queue_failed, exit_status, {}, {}};
  }
  read_error_line();
  read_request_id();
  if (result_.ok() && !result_.request_id.empty()) {
    using namespace std::chrono;
    const auto limit = steady_clock::now() + milliseconds(kHeldWaitMs);
    bool pending = job_pending(result_.request_id);
    while (pending && steady_clock::now() < limit) {
      std::this_thread::sleep_for(milliseconds(50));
      pending = job_pending(result_.request_id);
    }
    if (pending) result_.status = PrintStatus::queued;
  }
  return result_;
}

}  // namespace karvold::files
