// tests/report/report_cli.cpp - a stand-in for the program's main: `report`
// as the only subcommand, registered as the program registers it, so that
// the end-to-end tests run the real option parsing (cli/report_command). Bad
// usage exits 2.
#include <CLI/CLI.hpp>

#include "cli/report_command.hpp"

int main(int argc, char** argv) {
  int status = 0;
  CLI::App app{"karvold"};
  app.require_subcommand(1);
  karvold::cli::add_report_command(app, status);
  try {
    app.parse(argc, argv);
  } catch (const CLI::ParseError& e) {
    return app.exit(e) == 0 ? 0 : 2;
  }
  return status;
}
