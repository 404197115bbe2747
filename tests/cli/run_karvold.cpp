// cli/run_karvold.cpp - fork, close fd 0, drop TERM, exec; poll for the end.
#include "run_karvold.hpp"

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <sstream>

namespace karvold::testing {

namespace {
// Runs the built binary in a forked child and returns its exit status, output and run time. The
// child writes to files in a fresh temporary directory, and two pipes hold it between chdir and
// exec while the caller's callback runs. The parent then polls until the child ends or the limit
// passes, and reads both files before removing them.
std::string slurp(const std::string& path) {
  std::ifstream in(path);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}
}  // namespace

KarvoldRun run_karvold(const std::vector<std::string>& args, const std::string& dir,
                       std::chrono::seconds limit, const std::function<void()>& entered) {
  int ready[2], go[2];
  if (pipe(ready) != 0 || pipe(go) != 0) return {};
  char tmpl[] = "/tmp/karvold-cli-run.XXXXXX";
  const std::string io = mkdtemp(tmpl);
  const std::string out = io + "/out", err = io + "/err";
  std::vector<std::string> argv{KARVOLD_BINARY};
  argv.insert(argv.end(), args.begin(), args.end());
  auto t0 = std::chrono::steady_clock::now();
  const pid_t pid = fork();
  if (pid == 0) {
    const int o = open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    const int e = open(err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    dup2(o, 1);
    dup2(e, 2);
    close(o);
    close(e);
    close(0);
    unsetenv("TERM");
    if (chdir(dir.c_str()) != 0) _exit(126);
    char c = 'c';
    // The byte on ready tells the parent that chdir succeeded; the read then blocks until the
    // parent writes to go.
    if (write(ready[1], &c, 1) != 1 || read(go[0], &c, 1) != 1) _exit(125);
    std::vector<char*> a;
    for (auto& s : argv) a.push_back(s.data());
    a.push_back(nullptr);
    execv(a[0], a.data());
    _exit(127);
  }
  char c;
  if (read(ready[0], &c, 1) == 1 && entered) entered();
  if (write(go[1], "g", 1) != 1) {
  }
  for (int fd : {ready[0], ready[1], go[0], go[1]}) close(fd);
  // Restarted here so that time spent in entered counts neither towards limit nor in seconds.
  t0 = std::chrono::steady_clock::now();
  KarvoldRun r;
  int status = 0;
  for (;;) {
    if (waitpid(pid, &status, WNOHANG) == pid) break;
    if (std::chrono::steady_clock::now() - t0 > limit) {
      kill(pid, SIGKILL);
      waitpid(pid, &status, 0);
      break;
    }
    usleep(10'000);
  }
  r.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
  // A run killed at the limit gives 128 + 9 = 137; 125 to 127 can also come from the child's own
  // _exit calls.
  r.status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  r.out = slurp(out);
  r.err = slurp(err);
  unlink(out.c_str());
  unlink(err.c_str());
  rmdir(io.c_str());
  return r;
}

}  // namespace karvold::testing
