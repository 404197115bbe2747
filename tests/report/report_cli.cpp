// tests/report/report_cli.cpp - a stand-in for the program's main: `report`
// as the only subcommand, registered as the program registers it, so that
// the end-to-end tests run the real option parsing (cli/report_command) and
// its usage errors in the program's words. Bad usage exits 2.
#include <CLI/CLI.hpp>
#include <cstdio>

#include "cli/report_command.hpp"
#include "cli/table_options.hpp"

int main(int argc, char** argv) {
  int status = 0;
  CLI::App app{"karvold"};
  app.require_subcommand(1);
  karvold::cli::add_report_command(app, status);
  try {
    app.parse(argc, argv);
  } catch (const CLI::Success& e) {
    return app.exit(e);
  } catch (const CLI::ParseError& e) {
    const std::string line = karvold::cli::usage_words(e, karvold::cli::command_spec("report"));
    std::fprintf(stderr, "karvold report: %s\n", line.c_str());
    return 2;
  }
  return status;
}
