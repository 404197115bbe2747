// cli/command_table.hpp - the command line as data: each subcommand's options
// (names, the value as the user types it, help, what completion offers), its
// exit statuses and examples. The parser, --help, the completion script and
// the tests of the manual page and docs/command-line.md all read it here.
//
//   const CommandSpec& test = command_spec("test");
//   const OptionSpec& size = option_spec(test, "--size");   // size.value == "MB"
#pragma once
#include <array>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace karvold::cli {

// What the completion script offers for an option's value (or an argument).
enum class Completes {
  nothing,       // free text or a number: nothing to offer
  directory,     // directories
  file,          // any file
  chart_file,    // "-", directories and .svg, .png, .pdf files
  records_file,  // directories and .jsonl, .dat files
  url,           // smb:// and nfs://
  load_kind,     // the load table's command-line names
};

struct OptionSpec {
  // As CLI11 takes them: "--size", "-n,--last"; a name without a dash is an
  // argument ("KIND", "FILE").
  std::string_view names;
  // The value as the user types it: "MB", "DIR,DIR[,...]", "A B", "[SERIES]";
  // "" for a flag.
  std::string_view value;
  std::string help;
  Completes completes = Completes::nothing;
  // What the value is, in the words of the usage errors: "a whole number of
  // MB, 1..255", "up to 41 printable ASCII characters"; "" for a flag.
  std::string takes{};
  // A whole number's range (lo..hi), or a text's most characters (hi); both 0
  // where neither applies.
  long lo = 0, hi = 0;

  bool is_flag() const { return value.empty(); }
  bool is_argument() const { return !names.starts_with('-'); }
  // The long name ("--last"), else the only one.
  std::string_view long_name() const;
};

struct ExitStatusSpec {
  int status;  // results/exit_status.hpp's
  std::string meaning;
  bool by_signal = false;     // 128 + the signal's number: `status` unused
  std::string label() const;  // "0", "128+N"
};

struct CommandSpec {
  std::string_view name;  // "" for the program itself
  std::string summary;
  std::vector<OptionSpec> options;
  std::vector<ExitStatusSpec> statuses;
  std::vector<std::string_view> examples;
  std::string_view see_also;  // a closing line of the help, "" for none
};

// The schemes of the share URLs that --share and --compare-client take.
inline constexpr std::array<std::string_view, 2> kUrlSchemes{"smb://", "nfs://"};

// The program's own options and the subcommands, in --help's order.
const CommandSpec& program_spec();
std::span<const CommandSpec> subcommand_specs();

// The subcommand `name` ("" the program); an unknown name is a fault of the
// caller and throws std::logic_error.
const CommandSpec& command_spec(std::string_view name);
// Its option of that name (any of its names, "--last" or "-n"); throws
// std::logic_error where the table has none.
const OptionSpec& option_spec(const CommandSpec& command, std::string_view name);
// The same, or nullptr.
const OptionSpec* find_option(const CommandSpec& command, std::string_view name);

// The footer --help shows: "Exit status:", "STATUS<TAB>meaning" lines, then
// "Examples:" indented, then the closing line.
std::string help_footer(const CommandSpec& command);

// "network, disk, print or directory": the load table's names in its order.
std::string load_kind_list();

}  // namespace karvold::cli
