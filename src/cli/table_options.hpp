// cli/table_options.hpp - CLI11 options made from the command table: each
// takes its names, value name and help from cli/command_table.hpp, so the
// parser and --help cannot drift from what completion and the docs are
// checked against.
//
//   CLI::App* test = add_table_subcommand(app, command_spec("test"));
//   add_table_option(*test, command_spec("test"), "--size", options.size_mb)->check(...);
#pragma once
#include <CLI/CLI.hpp>
#include <stdexcept>
#include <string>
#include <string_view>

#include "cli/command_table.hpp"

namespace karvold::cli {

// The subcommand of `spec` with its summary and footer (exit statuses, examples).
CLI::App* add_table_subcommand(CLI::App& parent, const CommandSpec& spec);

// Option `name` of `spec`, bound to `value`.
template <typename T>
CLI::Option* add_table_option(CLI::App& app, const CommandSpec& spec, std::string_view name,
                              T& value) {
  const OptionSpec& o = option_spec(spec, name);
  if (o.is_flag()) throw std::logic_error(std::string(name) + " is a flag in the command table");
  CLI::Option* opt = app.add_option(std::string(o.names), value, o.help);
  opt->type_name(std::string(o.value));
  return opt;
}

// Flag `name` of `spec`, bound to `flag`.
CLI::Option* add_table_flag(CLI::App& app, const CommandSpec& spec, std::string_view name,
                            bool& flag);

}  // namespace karvold::cli
