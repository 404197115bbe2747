// tests/support/run_karvold.hpp - the built karvold run as a script or cron
// runs it (see child_program.hpp). KARVOLD_BINARY comes from the
// karvold_run_karvold target.
#pragma once
#include <chrono>
#include <functional>
#include <string>
#include <vector>

#include "support/child_program.hpp"

namespace karvold::testing {

using KarvoldRun = ProgramRun;

// KARVOLD_BINARY with `args` in `dir`, killed after `limit`; `entered` as in
// ProgramOptions.
inline KarvoldRun run_karvold(const std::vector<std::string>& args, const std::string& dir,
                              std::chrono::seconds limit = std::chrono::seconds(60),
                              const std::function<void()>& entered = {}) {
  std::vector<std::string> argv{KARVOLD_BINARY};
  argv.insert(argv.end(), args.begin(), args.end());
  ProgramOptions o(dir);
  o.entered = entered;
  return run_program(argv, o, limit);
}

}  // namespace karvold::testing
