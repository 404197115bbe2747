// cli/completion_table.hpp - the command table as the bash completion's
// variables and its value-kind function; the build writes them into
// completion/karvold.in in place of its marker line.
#pragma once
#include <string>
#include <string_view>

namespace karvold::cli {

// The marker line of the completion's template.
inline constexpr std::string_view kCompletionMarker = "@COMMAND_TABLE@";

// The shell lines: _karvold_subcommands, _karvold_options_SUB,
// _karvold_valued_SUB, _karvold_load_kinds, _karvold_url_schemes and
// _karvold_value_kind SUB OPTION (OPTION "" for the arguments).
std::string completion_table_lines();

// The template with its marker line replaced; "" where it has none.
std::string completion_script(std::string_view template_text);

}  // namespace karvold::cli
