// main.cpp - karvold: one station of the file server benchmark, working in the
// current directory (the shared directory on the server). Without arguments,
// the interactive station on this terminal; with arguments, the command line.
#include <csignal>
#include <string>

#include "app/main_menu.hpp"
#include "cli/command_line.hpp"
#include "cli/command_table.hpp"
#include "cli/output_streams.hpp"
#include "screen/terminal/terminal_console.hpp"

int main(int argc, char** argv) {
  // A write past a file size limit (ulimit -f) then fails with EFBIG, which
  // the test reports like a full disk, instead of killing the station.
  std::signal(SIGXFSZ, SIG_IGN);
  if (argc > 1) {
    // The messages about a closed or failed output name the subcommand, as
    // the command table names it.
    static std::string name = "karvold";
    for (const karvold::cli::CommandSpec& command : karvold::cli::subcommand_specs())
      if (command.name == argv[1]) name += " " + std::string(command.name);
    karvold::cli::start_outputs(name.c_str());
    return karvold::cli::finish_outputs(karvold::cli::run_command_line(argc, argv));
  }
  return karvold::screen::terminal::run_in_terminal([](karvold::screen::Console& con) {
    karvold::app::Program program(con);
    return karvold::app::run_program(program);
  });
}
