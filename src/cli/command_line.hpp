// cli/command_line.hpp - `karvold` with arguments: the subcommands (test, load,
// check, report), their options and exit statuses. Needs no terminal; knows
// nothing of curses.
#pragma once

namespace CLI {
class App;
}

namespace karvold::cli {

// Parses argv and runs the subcommand; returns the exit status: 0 done (also
// --help and --version), 1 a failed run or findings not all ok, 2 bad usage
// (one line on standard error naming the option and what it takes).
int run_command_line(int argc, const char* const* argv);

}  // namespace karvold::cli
