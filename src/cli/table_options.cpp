// cli/table_options.cpp - subcommands and flags from the command table.
#include "cli/table_options.hpp"

#include <stdexcept>

namespace karvold::cli {

CLI::App* add_table_subcommand(CLI::App& parent, const CommandSpec& spec) {
  CLI::App* sub = parent.add_subcommand(std::string(spec.name), spec.summary);
  sub->footer(help_footer(spec));
  return sub;
}

CLI::Option* add_table_flag(CLI::App& app, const CommandSpec& spec, std::string_view name,
                            bool& flag) {
  const OptionSpec& o = option_spec(spec, name);
  if (!o.is_flag())
    throw std::logic_error(std::string(name) + " takes a value in the command table");
  return app.add_flag(std::string(o.names), flag, o.help);
}

}  // namespace karvold::cli
