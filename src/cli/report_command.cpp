// cli/report_command.cpp - the `report` subcommand's CLI11 options, made from
// the command table, and its run.
#include "cli/report_command.hpp"

#include <CLI/CLI.hpp>
#include <memory>

#include "cli/options.hpp"
#include "cli/table_options.hpp"
#include "report/chart.hpp"
#include "report/text.hpp"

namespace karvold::cli {

// The parsed values live in shared pointers that the callback copies, because the command line is
// parsed after this function has returned. `exit_status`, `out` and `err` are captured by
// reference instead, so the caller must keep them alive until the parse is over.
CLI::App* add_report_command(CLI::App& app, int& exit_status, std::ostream& out, std::ostream& err,
                             ShareReport share_report) {
  using report::ReportOptions;
  const CommandSpec& command = command_spec("report");
  auto o = std::make_shared<ReportOptions>();
  auto csv = std::make_shared<bool>(false);
  auto json = std::make_shared<bool>(false);
  auto markdown = std::make_shared<bool>(false);
  CLI::App* sub = add_table_subcommand(app, command);
  add_table_option(*sub, command, "FILE", o->files);
  CLI::Option* dir = add_table_option(*sub, command, "--dir", o->dir);
  // Stays null where no `share_report` was given; the callback tests it before asking for its
  // count.
  CLI::Option* share = nullptr;
  if (share_report) {
    share = add_table_option(*sub, command, "--share", o->share)->excludes(dir);
    add_table_option(*sub, command, "--credentials", o->credentials)->needs(share);
    add_table_option(*sub, command, "--timeout", o->timeout_seconds)
        ->check(whole_number(option_spec(command, "--timeout")))
        ->needs(share);
  }
  CLI::Option* last = add_table_option(*sub, command, "--last", o->last)
                          ->check(whole_number(option_spec(command, "--last")))
                          ->capture_default_str();
  add_table_option(*sub, command, "--match", o->match);
  // CLI11 takes an empty string from a validator as acceptance and anything else as the error
  // text. `takes` is copied into the validator, which outlives this function.
  const CLI::Validator date(
      [takes = option_spec(command, "--since").takes](std::string& s) {
        return report::option_date_key(s, false) < 0
                   ? "takes " + takes + "; " + report::printable(s) + " is not a date"
                   : std::string();
      },
      "DATE");
  add_table_option(*sub, command, "--since", o->since)->check(date);
  add_table_option(*sub, command, "--until", o->until)->check(date);
  CLI::Option* c = add_table_flag(*sub, command, "--csv", *csv);
  CLI::Option* j = add_table_flag(*sub, command, "--json", *json);
  CLI::Option* md = add_table_flag(*sub, command, "--markdown", *markdown);
  // CLI11 records an exclusion on both options, so these three calls cover each pair of the
  // formats.
  c->excludes(j)->excludes(md);
  j->excludes(md);
  add_table_option(*sub, command, "--chart", o->chart)
      ->check(CLI::Validator(
          [takes = option_spec(command, "--chart").takes](std::string& s) {
            return s == "-" || !report::chart_terminal(s).empty()
                       ? std::string()
                       : "takes " + takes + " (not " + report::printable(s) + ")";
          },
          "FILE"));
  add_table_flag(*sub, command, "--force", o->force);
  add_table_flag(*sub, command, "--latency", o->latency);
  add_table_flag(*sub, command, "--timeline", o->timeline);
  add_table_flag(*sub, command, "--each-trial", o->each_trial);
  add_table_option(*sub, command, "--compare", o->compare)->expected(2);
  // May stand without a value. The exclusion is looked up by name, so --compare has to be
  // registered before this.
  add_table_option(*sub, command, "--client-effect", o->client_effect)
      ->expected(0, 1)
      ->default_str("")
      ->excludes("--compare");
  sub->callback([o, csv, json, markdown, last, dir, &exit_status, &out, &err, share_report, share] {
    // The exclusions above leave at most one of the flags set, so the order of the tests decides
    // nothing.
    o->format = *csv        ? ReportOptions::Format::csv
                : *json     ? ReportOptions::Format::json
                : *markdown ? ReportOptions::Format::markdown
                            : ReportOptions::Format::table;
    // The count tells a value typed by the user from the default, even where both are the same
    // number.
    o->last_given = last->count() > 0;
    o->dir_given = dir->count() > 0;
    const bool through_share = share && share->count() > 0;
    // No exclusion ties --share to the positional files, so the clash is refused here, before any
    // report runs.
    if (through_share && !o->files.empty()) {
      err << "karvold report: --share reads the share's own files: not with FILE arguments\n";
      exit_status = kExitUsage;
      return;
    }
    // `share` is only set where `share_report` holds a function, so the call cannot meet an empty
    // one.
    exit_status = through_share ? share_report(*o, out, err) : report::run_report(*o, out, err);
  });
  return sub;
}

}  // namespace karvold::cli
