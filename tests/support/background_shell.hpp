// tests/support/background_shell.hpp - `sh -c command` in the background, as
// a station started from cron or a fan-out tool runs: standard input closed,
// no TERM, its own process group (killed with it if the test leaves early),
// its output the test's own.
#pragma once
#include <string>

#include "support/child_program.hpp"

namespace karvold::testing {

class BackgroundShell : public ChildProgram {
 public:
  explicit BackgroundShell(const std::string& command)
      : ChildProgram({"/bin/sh", "-c", command}, options()) {}

 private:
  static ProgramOptions options() {
    ProgramOptions o;
    o.own_group = true;
    o.capture = false;
    return o;
  }
};

}  // namespace karvold::testing
