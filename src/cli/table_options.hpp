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

// The subcommand `command` with its summary and footer (exit statuses, examples).
CLI::App* add_table_subcommand(CLI::App& parent, const CommandSpec& command);

// Option `name` of `command`, bound to `value`.
template <typename T>
CLI::Option* add_table_option(CLI::App& app, const CommandSpec& command, std::string_view name,
                              T& value) {
  const OptionSpec& o = option_spec(command, name);
  if (o.is_flag()) throw std::logic_error(std::string(name) + " is a flag in the command table");
  CLI::Option* opt = app.add_option(std::string(o.names), value, o.help);
  opt->type_name(std::string(o.value));
  return opt;
}

// Flag `name` of `command`, bound to `flag`.
CLI::Option* add_table_flag(CLI::App& app, const CommandSpec& command, std::string_view name,
                            bool& flag);

// A whole decimal number in the option's range, digits only (no sign, no
// blanks); refused as "takes a whole number ..., LO..HI (not X)".
CLI::Validator whole_number(const OptionSpec& option);

// Printable ASCII, at most the option's characters, so nothing typed on a
// command line can put a control byte into a shared file; the refusal names
// the first character it cannot take and where it stands.
CLI::Validator field_text(const OptionSpec& option);

// A parse error of CLI11 said in the program's words: the option and what it
// takes ("--size: takes a whole number of MB, 1..255; none given"), for the
// line "karvold SUB: ..." on standard error.
std::string usage_words(const CLI::ParseError& error, const CommandSpec& command);

}  // namespace karvold::cli
