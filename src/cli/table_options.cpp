// cli/table_options.cpp - subcommands and flags from the command table.
#include "cli/table_options.hpp"

#include <cstdio>
#include <regex>
#include <stdexcept>

#include "report/text.hpp"

namespace karvold::cli {

// Makes CLI11 subcommands, flags and validators from entries of the command table, and puts
// CLI11's parse errors into the program's words. The two validators accept with an empty string
// and refuse with a text that begins with "takes"; CLI11 puts the option's name before it, and
// usage_words passes such a text on unchanged because it finds ": takes " there. The wording of
// the refusals and that test must therefore change together.
CLI::App* add_table_subcommand(CLI::App& parent, const CommandSpec& command) {
  CLI::App* sub = parent.add_subcommand(std::string(command.name), command.summary);
  sub->footer(help_footer(command));
  return sub;
}

// An entry that takes a value is a mistake in the program, not of the user, and throws while the
// parser is being built.
CLI::Option* add_table_flag(CLI::App& app, const CommandSpec& command, std::string_view name,
                            bool& flag) {
  const OptionSpec& o = option_spec(command, name);
  if (!o.is_flag())
    throw std::logic_error(std::string(name) + " takes a value in the command table");
  return app.add_flag(std::string(o.names), flag, o.help);
}

CLI::Validator whole_number(const OptionSpec& option) {
  const long lo = option.lo, hi = option.hi;
  const std::string allowed = "takes " + option.takes;
  return CLI::Validator(
      [lo, hi, allowed](std::string& s) -> std::string {
        // The length is limited before std::stol runs, which would throw on a number too long for
        // it; ten digits fit a 64-bit long. Leading zeros pass: with 1..255, "007" is 7.
        bool digits = !s.empty() && s.size() <= 10;
        for (char c : s) digits = digits && c >= '0' && c <= '9';
        if (!digits || std::stol(s) < lo || std::stol(s) > hi)
          return allowed + " (not " + report::printable(s) + ")";
        return {};
      },
      std::to_string(lo) + ".." + std::to_string(hi));
}

namespace {

// "a tab", "a line feed", "the byte 0xC3": a character a text option refuses.
std::string character_name(unsigned char c) {
  switch (c) {
    case '\t':
      return "a tab";
    case '\n':
      return "a line feed";
    case '\r':
      return "a carriage return";
    case 0x1B:
      return "an escape";
    case 0x7F:
      return "a delete";
    default:
      break;
  }
  char text[32];
  std::snprintf(text, sizeof text, c < 0x20 ? "the control character 0x%02X" : "the byte 0x%02X",
                c);
  return text;
}

}  // namespace

CLI::Validator field_text(const OptionSpec& option) {
  const std::size_t most = static_cast<std::size_t>(option.hi);
  const std::string allowed = "takes " + option.takes;
  return CLI::Validator(
      [most, allowed](std::string& s) -> std::string {
        // Characters are tested before the length, so a bad one is named even in a text that is
        // too long. Positions count from 1: a tab after "ab" is at character 3.
        for (std::size_t i = 0; i < s.size(); ++i) {
          const auto c = static_cast<unsigned char>(s[i]);
          if (c < 0x20 || c >= 0x7F)
            return allowed + " (not " + character_name(c) + ", at character " +
                   std::to_string(i + 1) + ")";
        }
        if (s.size() > most) return allowed + " (" + std::to_string(s.size()) + " given)";
        return {};
      },
      "TEXT");
}

std::string usage_words(const CLI::ParseError& error, const CommandSpec& command) {
  const std::string what = error.what();
  // CLI11 names the option first: "--size: 1 required MB:1..255 missing",
  // "--compare: At least 2 required but received 1", "--dirs requires
  // --trials", "--csv excludes --json".
  std::smatch m;
  // This form has no ": " to split at, so it is handled before the split: "--dirs requires
  // --trials" becomes "--dirs: with --trials only".
  static const std::regex pair(R"(^(\S+) (requires|excludes) (\S+)$)");
  if (std::regex_match(what, m, pair))
    return m[1].str() +
           (m[2] == "requires" ? ": with " + m[3].str() + " only" : ": not with " + m[3].str());
  // "Could not convert: --json = x": a value given to a flag.
  static const std::regex convert(R"(^Could not convert: (\S+) = (.*)$)");
  // The text before the first ": " is no option's name here, so this case too must come before the
  // split.
  if (std::regex_match(what, m, convert)) {
    const OptionSpec* option = find_option(command, m[1].str());
    const std::string value = report::printable(m[2].str());
    if (option != nullptr && option->is_flag())
      return m[1].str() + ": takes no value (not " + value + ")";
    if (option != nullptr) return m[1].str() + ": takes " + option->takes + " (not " + value + ")";
  }
  const std::size_t colon = what.find(": ");
  const OptionSpec* option =
      colon == std::string::npos ? nullptr : find_option(command, what.substr(0, colon));
  // No known option stands in front: CLI11's own text is given as it is.
  if (option == nullptr) return what;
  const std::string name = what.substr(0, colon);
  if (dynamic_cast<const CLI::ValidationError*>(&error) != nullptr &&
      what.find(": takes ", colon) == colon)
    return what;  // the program's own validator said it
  if (dynamic_cast<const CLI::ArgumentMismatch*>(&error) != nullptr) {
    static const std::regex received(R"((At least|At most|Expected) (\d+).* received (\d+))",
                                     std::regex::icase);
    if (std::regex_search(what, m, received)) {
      // "At least 2 required but received 1" gives wanted 2 and given 1, so the line ends in "; 1
      // given"; 3 received where 2 were expected gives "given 3 values".
      const long wanted = std::stol(m[2]), given = std::stol(m[3]);
      if (given > wanted)
        return name + ": given " + std::to_string(given) + " values; takes " + option->takes;
      return name + ": takes " + option->takes + "; " + std::to_string(given) + " given";
    }
    return name + ": takes " + option->takes + "; none given";
  }
  return name + ": takes " + option->takes;
}

}  // namespace karvold::cli
