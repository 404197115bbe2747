// results/exit_status.hpp - the exit statuses every command gives, in one
// place for the command line and the report below it.
#pragma once

namespace karvold::results {

inline constexpr int kExitOk = 0;
inline constexpr int kExitFailure = 1;  // a failed run, a check's problem, nothing to show
inline constexpr int kExitUsage = 2;    // bad usage: nothing was done
// A run that SIGINT, SIGTERM or SIGHUP ended, as a shell shows it.
constexpr int exit_status_for_signal(int sig) {
  return 128 + sig;
}

}  // namespace karvold::results
