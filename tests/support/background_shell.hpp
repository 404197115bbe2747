// tests/support/background_shell.hpp - `sh -c command` in the background, as
// a station started from cron or a fan-out tool runs: standard input closed,
// no TERM, its own process group (killed with it if the test leaves early).
#pragma once
#include <signal.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <string>
#include <thread>

namespace karvold::testing {

class BackgroundShell {
 public:
  explicit BackgroundShell(const std::string& command) {
    pid = ::fork();
    if (pid == 0) {
      ::close(0);
      ::unsetenv("TERM");
      ::setpgid(0, 0);
      ::execl("/bin/sh", "sh", "-c", command.c_str(), static_cast<char*>(nullptr));
      ::_exit(127);
    }
  }
  ~BackgroundShell() {
    if (pid > 0 && status < 0) {
      ::kill(-pid, SIGKILL);
      ::waitpid(pid, nullptr, 0);
    }
  }
  BackgroundShell(const BackgroundShell&) = delete;
  BackgroundShell& operator=(const BackgroundShell&) = delete;

  // The exit status (128 + N for signal N), or -1 if it has not ended within `limit`.
  int wait(std::chrono::seconds limit) {
    const auto end = std::chrono::steady_clock::now() + limit;
    for (int s = 0; std::chrono::steady_clock::now() < end;
         std::this_thread::sleep_for(std::chrono::milliseconds(10)))
      if (::waitpid(pid, &s, WNOHANG) == pid)
        return status = WIFEXITED(s) ? WEXITSTATUS(s) : 128 + WTERMSIG(s);
    return -1;
  }

  pid_t pid = -1;
  int status = -1;
};

}  // namespace karvold::testing
