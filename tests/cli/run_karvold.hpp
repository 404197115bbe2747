// cli/run_karvold.hpp - runs the built karvold as a script or cron would:
// standard input closed, no TERM, output collected through files, the exit
// status and the wall time kept.
#pragma once
#include <chrono>
#include <functional>
#include <string>
#include <vector>

namespace karvold::testing {

struct KarvoldRun {
  int status = -1;  // exit status, or 128 + signal
  std::string out, err;
  double seconds = 0;  // from the program's start to its end
};

// Starts KARVOLD_BINARY with `args` in `dir`; kills it after `limit`. The
// child enters `dir` first and waits; `entered` (when given) runs in the
// caller then, before the program starts (to stop a share's server between).
KarvoldRun run_karvold(const std::vector<std::string>& args, const std::string& dir,
                       std::chrono::seconds limit = std::chrono::seconds(60),
                       const std::function<void()>& entered = {});

}  // namespace karvold::testing
