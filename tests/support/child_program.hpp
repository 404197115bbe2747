// tests/support/child_program.hpp - another program run as a script or cron
// runs it: standard input closed, no TERM, standard output and error kept in
// files the test reads, bounded in time and killed if the test leaves early.
// Every test that starts a program (karvold, the report, sh, python3) comes
// through here; a piece of the test itself in a child is child_process.hpp.
#pragma once
#include <sys/types.h>

#include <chrono>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "support/temp_dir.hpp"

namespace karvold::testing {

struct ProgramOptions {
  explicit ProgramOptions(std::string in_dir = {}, std::vector<std::string> set_env = {})
      : dir(std::move(in_dir)), env(std::move(set_env)) {}
  std::string dir;               // the child's working directory; empty: the test's
  std::vector<std::string> env;  // "NAME=value" set in the child
  bool own_group = false;        // a process group of its own, killed as one
  bool capture = true;           // false: the output goes to the test's own
  // Runs in the test once the child has entered `dir`, before the program
  // starts (to stop a share's server in between).
  std::function<void()> entered;
};

class ChildProgram {
 public:
  // `argv[0]` is looked up on PATH.
  ChildProgram(std::vector<std::string> argv, const ProgramOptions& o = ProgramOptions());
  ~ChildProgram();
  ChildProgram(const ChildProgram&) = delete;
  ChildProgram& operator=(const ChildProgram&) = delete;

  pid_t pid() const { return pid_; }
  std::string out() const;
  std::string err() const;
  // Waits until standard error holds `text` `times` times; false after `limit`.
  bool err_says(const std::string& text, int times = 1,
                std::chrono::seconds limit = std::chrono::seconds(10)) const;
  // The exit status (128 + N for signal N), or -1 when it has not ended
  // within `limit` (it keeps running).
  int wait(std::chrono::seconds limit = std::chrono::seconds(10));
  // Sends `sig` to the program (to its group when it has one of its own).
  void signal(int sig) const;
  // Seconds from the program's start to the end wait() saw.
  double seconds() const { return seconds_; }

 private:
  TempDir io_;
  pid_t pid_ = -1;
  int status_ = -1;
  bool own_group_ = false;
  std::chrono::steady_clock::time_point started_;
  double seconds_ = 0;
};

struct ProgramRun {
  int status = -1;  // exit status, or 128 + signal (killed at the limit: 128 + SIGKILL)
  std::string out, err;
  double seconds = 0;  // from the program's start to its end
};

// Runs the program to its end, killed after `limit`.
ProgramRun run_program(const std::vector<std::string>& argv,
                       const ProgramOptions& o = ProgramOptions(),
                       std::chrono::seconds limit = std::chrono::seconds(60));

// `sh -c script`, as run_program runs a program.
ProgramRun run_shell(const std::string& script, const ProgramOptions& o = ProgramOptions(),
                     std::chrono::seconds limit = std::chrono::seconds(60));

}  // namespace karvold::testing
