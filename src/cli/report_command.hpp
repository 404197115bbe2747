// cli/report_command.hpp - `karvold report` on the command line: its options
// from the command table filled into report/'s plain ReportOptions, then the
// report run (through a share's URL by cli/share_report.cpp).
#pragma once
#include <functional>
#include <iostream>
#include <ostream>

#include "report/report.hpp"

namespace CLI {
class App;
}

namespace karvold::cli {

// `report --share`: reads the share's records and runs the report over them.
using ShareReport =
    std::function<int(const report::ReportOptions&, std::ostream& out, std::ostream& err)>;

// Registers the `report` subcommand and its options on `app`; when it runs,
// its exit status goes to `exit_status`. With `share_report`, the command
// also takes --share URL and --credentials.
CLI::App* add_report_command(CLI::App& app, int& exit_status, std::ostream& out = std::cout,
                             std::ostream& err = std::cerr, ShareReport share_report = {});

}  // namespace karvold::cli
