// main.cpp - karvold: one station of the file server benchmark, working in the
// current directory (the shared directory on the server). Without arguments,
// the interactive station on this terminal; with arguments, the command line.
#include <csignal>
#include <cstring>

#include "app/main_menu.hpp"
#include "cli/command_line.hpp"
#include "cli/output_streams.hpp"
#include "screen/terminal/terminal_console.hpp"

int main(int argc, char** argv) {
  // A write past a file size limit (ulimit -f) then fails with EFBIG, which
  // the test reports like a full disk, instead of killing the station.
  std::signal(SIGXFSZ, SIG_IGN);
  if (argc > 1) {
    // The messages about a closed or failed output name the subcommand.
    static constexpr const char* kCommands[] = {"karvold test", "karvold load", "karvold check",
                                                "karvold report"};
    const char* name = "karvold";
    for (const char* command : kCommands)
      if (std::strcmp(command + 8, argv[1]) == 0) name = command;
    karvold::cli::start_outputs(name);
    return karvold::cli::finish_outputs(karvold::cli::run_command_line(argc, argv));
  }
  return karvold::screen::terminal::run_in_terminal([](karvold::screen::Console& con) {
    karvold::app::Program program(con);
    return karvold::app::run_program(program);
  });
}
