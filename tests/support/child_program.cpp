// tests/support/child_program.cpp - fork, enter the directory, close fd 0,
// drop TERM, exec; poll for the end.
#include "support/child_program.hpp"

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <thread>

namespace karvold::testing {

// Starts a program in two steps, then watches it by polling. The child prepares its surroundings,
// reports on the `ready` pipe and blocks on `go`, so the `entered` hook runs in the test before
// the exec. wait() stores the end in status_, which signal() and the destructor consult so that a
// reaped pid, perhaps reused by then, is not signalled. run_program() and run_shell() wrap one
// whole run.
ChildProgram::ChildProgram(std::vector<std::string> argv, const ProgramOptions& o)
    : own_group_(o.own_group) {
  int ready[2], go[2];
  // On this return pid_ stays -1, which makes wait() give -1 and turns signal() and the destructor
  // into no-ops.
  if (::pipe(ready) != 0) return;
  if (::pipe(go) != 0) {
    ::close(ready[0]);
    ::close(ready[1]);
    return;
  }
  const std::string out = io_.file("out"), err = io_.file("err");
  pid_ = ::fork();
  if (pid_ == 0) {
    if (o.capture) {
      const int fo = ::open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
      const int fe = ::open(err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
      ::dup2(fo, 1);
      ::dup2(fe, 2);
      ::close(fo);
      ::close(fe);
    }
    ::close(0);
    ::unsetenv("TERM");
    for (const std::string& e : o.env) {
      // Split at the first '=', so "A=b=c" sets A to "b=c".
      const std::size_t eq = e.find('=');
      ::setenv(e.substr(0, eq).c_str(), e.substr(eq + 1).c_str(), 1);
    }
    // Done before the ready byte is sent, so the group exists by the time the parent may signal
    // -pid_.
    if (o.own_group) ::setpgid(0, 0);
    if (!o.dir.empty() && ::chdir(o.dir.c_str()) != 0) ::_exit(126);
    char c = 'r';
    if (::write(ready[1], &c, 1) != 1 || ::read(go[0], &c, 1) != 1) ::_exit(125);
    std::vector<char*> a;
    for (auto& s : argv) a.push_back(s.data());
    // execvp needs the closing null pointer. It returns only on failure, and the child then exits
    // with 127, as a shell does for a command not found.
    a.push_back(nullptr);
    ::execvp(a[0], a.data());
    ::_exit(127);
  }
  char c;
  if (pid_ > 0 && ::read(ready[0], &c, 1) == 1 && o.entered) o.entered();
  // Taken after the hook, so its time does not count in seconds().
  started_ = std::chrono::steady_clock::now();
  if (pid_ > 0 && ::write(go[1], "g", 1) != 1) {
    // The child is gone already; wait() reports how it ended.
  }
  for (int fd : {ready[0], ready[1], go[0], go[1]}) ::close(fd);
}

ChildProgram::~ChildProgram() {
  // A negative status_ means the child has not been reaped: it may still run or be a zombie, and
  // the kill and wait settle both.
  if (pid_ > 0 && status_ < 0) {
    ::kill(own_group_ ? -pid_ : pid_, SIGKILL);
    ::waitpid(pid_, nullptr, 0);
  }
}

std::string ChildProgram::out() const {
  // With capture off the child creates no files, and the result is empty.
  return io_.has("out") ? io_.read("out") : std::string();
}

std::string ChildProgram::err() const {
  return io_.has("err") ? io_.read("err") : std::string();
}

bool ChildProgram::err_says(const std::string& text, int times, std::chrono::seconds limit) const {
  const auto end = std::chrono::steady_clock::now() + limit;
  do {
    const std::string e = err();
    int n = 0;
    // Matches may overlap: "aa" is found twice in "aaa".
    for (std::size_t p = e.find(text); p != std::string::npos; p = e.find(text, p + 1)) ++n;
    if (n >= times) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  } while (std::chrono::steady_clock::now() < end);
  return false;
}

int ChildProgram::wait(std::chrono::seconds limit) {
  // A second waitpid on a reaped child would fail, so the stored status is returned again.
  if (status_ >= 0 || pid_ <= 0) return status_;
  const auto end = std::chrono::steady_clock::now() + limit;
  for (;;) {
    int s = 0;
    if (::waitpid(pid_, &s, WNOHANG) == pid_) {
      seconds_ = std::chrono::duration<double>(std::chrono::steady_clock::now() - started_).count();
      // exit(3) gives 3, death by SIGKILL gives 128 + 9 = 137.
      return status_ = WIFEXITED(s) ? WEXITSTATUS(s) : 128 + WTERMSIG(s);
    }
    if (std::chrono::steady_clock::now() >= end) return -1;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
}

void ChildProgram::signal(int sig) const {
  if (pid_ > 0 && status_ < 0) ::kill(own_group_ ? -pid_ : pid_, sig);
}

ProgramRun run_program(const std::vector<std::string>& argv, const ProgramOptions& o,
                       std::chrono::seconds limit) {
  ChildProgram child(argv, o);
  ProgramRun r;
  r.status = child.wait(limit);
  // Also reached when the program never started; both calls then do nothing and the status stays
  // -1. After a timeout the second wait reaps the killed child, normally giving 137.
  if (r.status < 0) {
    child.signal(SIGKILL);
    r.status = child.wait(std::chrono::seconds(10));
  }
  r.seconds = child.seconds();
  r.out = child.out();
  r.err = child.err();
  return r;
}

ProgramRun run_shell(const std::string& script, const ProgramOptions& o,
                     std::chrono::seconds limit) {
  return run_program({"/bin/sh", "-c", script}, o, limit);
}

}  // namespace karvold::testing
