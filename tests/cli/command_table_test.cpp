// cli/command_table_test.cpp - the command table against every place that
// shows it: the built program's --help, the manual page's source, and the
// pages of docs/ that name options with their values.
#include "cli/command_table.hpp"

#include <gtest/gtest.h>

#include <fstream>
#include <map>
#include <regex>
#include <set>
#include <sstream>

#include "cli/options.hpp"
#include "support/run_karvold.hpp"
#include "support/temp_dir.hpp"

namespace karvold::cli {
namespace {

std::string read_source(const std::string& relative) {
  std::ifstream in(std::string(KARVOLD_SOURCE_DIR) + "/" + relative, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  EXPECT_TRUE(in.good() || in.eof()) << relative;
  return text.str();
}

std::vector<std::string> lines_of(const std::string& text) {
  std::vector<std::string> lines;
  std::stringstream in(text);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

std::vector<std::string> names_of(const OptionSpec& o) {
  std::vector<std::string> out;
  std::stringstream in{std::string(o.names)};
  for (std::string n; std::getline(in, n, ',');) out.push_back(n);
  return out;
}

std::vector<const CommandSpec*> all_commands() {
  std::vector<const CommandSpec*> out{&program_spec()};
  for (const CommandSpec& c : subcommand_specs()) out.push_back(&c);
  return out;
}

// "-n, --last N" as --help and the manual page show an option.
std::string term_of(const OptionSpec& o) {
  if (o.is_argument()) return std::string(o.value);
  std::string text;
  for (const std::string& n : names_of(o)) text += (text.empty() ? "" : ", ") + n;
  return o.is_flag() ? text : text + " " + std::string(o.value);
}

// The terms of the help's "Options:" and "Arguments:" lists, as shown before
// the two blanks that part them from the description.
std::set<std::string> help_terms(const std::string& help) {
  std::set<std::string> terms;
  bool in_list = false;
  for (const std::string& line : lines_of(help)) {
    if (!line.empty() && line[0] != ' ') in_list = line == "Options:" || line == "Arguments:";
    if (!in_list || line.rfind("  ", 0) != 0 || line.size() < 3 || line[2] == ' ') continue;
    terms.insert(line.substr(2, line.find("  ", 2) - 2));
  }
  return terms;
}

TEST(CommandTable, HelpShowsEachOptionOfTheTableAsTyped) {
  testing::TempDir dir;
  for (const CommandSpec* c : all_commands()) {
    SCOPED_TRACE(c->name.empty() ? "karvold" : std::string(c->name));
    std::vector<std::string> args;
    if (!c->name.empty()) args.emplace_back(c->name);
    args.emplace_back("--help");
    const testing::KarvoldRun r = testing::run_karvold(args, dir.path());
    ASSERT_EQ(r.status, 0) << r.err;
    std::set<std::string> shown = help_terms(r.out);
    ASSERT_EQ(shown.erase("-h, --help"), 1u) << r.out;
    std::set<std::string> table;
    for (const OptionSpec& o : c->options)
      // An argument that takes many shows "...".
      table.insert(o.is_argument() && shown.count(term_of(o) + "...") ? term_of(o) + "..."
                                                                      : term_of(o));
    EXPECT_EQ(shown, table);
    for (const ExitStatusSpec& s : c->statuses)
      EXPECT_NE(r.out.find("\n  " + s.label() + "  "), std::string::npos) << s.label();
  }
}

TEST(CommandTable, ValueNamesAgreeAcrossSubcommands) {
  // The docs name an option with its value wherever it stands, so one name
  // takes one value in every subcommand.
  std::map<std::string, std::string_view> value_of;
  for (const CommandSpec* c : all_commands())
    for (const OptionSpec& o : c->options) {
      SCOPED_TRACE(std::string(c->name) + " " + std::string(o.names));
      EXPECT_FALSE(o.help.empty());
      for (const std::string& n : names_of(o)) {
        const auto [at, fresh] = value_of.emplace(n, o.value);
        if (!fresh) {
          EXPECT_EQ(at->second, o.value) << n;
        }
      }
    }
}

// The entry lines of a section of the manual page's source, its markup taken
// out: "*-d*, *--dir* _DIR_" -> "-d, --dir DIR".
std::vector<std::string> manual_entries(const std::string& page, const std::string& heading) {
  std::vector<std::string> entries;
  bool on = false;
  for (const std::string& line : lines_of(page)) {
    if (on && line.rfind('#', 0) == 0) break;
    if (line == heading) on = true;
    if (!on || line.rfind("*-", 0) != 0) continue;
    std::string plain;
    for (char ch : line)
      if (ch != '*' && ch != '_') plain += ch;
    entries.push_back(plain);
  }
  return entries;
}

// In `entry`, what follows option `name` up to the next option or the end:
// " DIR" for "--dir DIR", "" for a flag; nullopt where the entry lacks it.
std::optional<std::string> after_name(const std::string& entry, const std::string& name) {
  std::size_t at = 0;
  while ((at = entry.find(name, at)) != std::string::npos) {
    const std::size_t end = at + name.size();
    const bool starts = at == 0 || entry[at - 1] == ' ';
    const bool ends = end == entry.size() || entry[end] == ' ' || entry[end] == ',';
    if (starts && ends) {
      const std::size_t next = entry.find(", -", end);
      return entry.substr(end, next == std::string::npos ? std::string::npos : next - end);
    }
    at = end;
  }
  return std::nullopt;
}

TEST(CommandTable, ManualPageGivesEachOptionItsValueAsTyped) {
  const std::string page = read_source("docs/karvold.1.scd");
  for (const CommandSpec* c : all_commands()) {
    const std::string heading = c->name.empty() ? "# OPTIONS" : "## " + std::string(c->name);
    SCOPED_TRACE(heading);
    const std::vector<std::string> entries = manual_entries(page, heading);
    ASSERT_FALSE(entries.empty());
    for (const OptionSpec& o : c->options) {
      if (o.is_argument()) continue;
      for (const std::string& n : names_of(o)) {
        std::optional<std::string> value;
        for (const std::string& e : entries)
          if (!value) value = after_name(e, n);
        ASSERT_TRUE(value.has_value()) << n << " has no entry";
        // "-d, --dir DIR": the short name's value stands after the long one.
        if (n.size() == 2 && *value == "") continue;
        EXPECT_EQ(*value, o.is_flag() ? "" : " " + std::string(o.value)) << n;
      }
    }
  }
}

// The manual page's EXIT STATUS: each subcommand's entry (and the closing
// paragraph for the program itself) names every status the table gives it.
TEST(CommandTable, ManualPageGivesEachCommandsExitStatuses) {
  const std::string page = read_source("docs/karvold.1.scd");
  const std::size_t from = page.find("\n# EXIT STATUS\n");
  ASSERT_NE(from, std::string::npos);
  const std::string section = page.substr(from, page.find("\n# ", from + 1) - from);
  for (const CommandSpec* c : all_commands()) {
    SCOPED_TRACE(c->name.empty() ? "karvold" : std::string(c->name));
    // "*test*" up to the next blank line; the program's is the closing paragraph.
    const std::string head =
        c->name.empty() ? "\nThe interactive station" : "\n*" + std::string(c->name) + "*\n";
    const std::size_t at = section.find(head);
    ASSERT_NE(at, std::string::npos);
    std::string entry = section.substr(at, section.find("\n\n", at + 1) - at);
    for (char& ch : entry)
      if (ch == '\n' || ch == '\t') ch = ' ';
    // The usage status is said once for all subcommands, above the entries.
    for (const ExitStatusSpec& s : c->statuses) {
      if (!c->name.empty() && s.status == kExitUsage && !s.by_signal) continue;
      const std::string said = s.by_signal ? "128 plus" : " " + std::to_string(s.status) + " ";
      EXPECT_NE(entry.find(said), std::string::npos) << s.label() << ": " << entry;
    }
  }
}

TEST(CommandTable, DocsNameEachOptionAndItsValueAsTyped) {
  struct Page {
    const char* path;
    std::vector<std::string_view> commands;  // whose every option it names
  };
  const Page pages[] = {
      {"docs/command-line.md", {"test", "load", "check"}},
      {"docs/report.md", {}},
      {"README.md", {}},
  };
  std::map<std::string, std::string> value_of;
  for (const CommandSpec* c : all_commands())
    for (const OptionSpec& o : c->options)
      if (!o.is_argument())
        for (const std::string& n : names_of(o)) value_of[n] = std::string(o.value);
  // An option in a code span, and the capitals (or [) that follow it.
  const std::regex named(R"((^|[ `\[])(--?[a-z][a-z-]*)( ([A-Z\[][^ `\]]*( [A-Z][^ `\]]*)?\]?))?)");
  // The options each page names in its code spans.
  std::map<std::string, std::set<std::string>> named_in;
  for (const Page& p : pages) {
    SCOPED_TRACE(p.path);
    const std::string text = read_source(p.path);
    const std::regex span("`([^`]*)`");
    for (auto s = std::sregex_iterator(text.begin(), text.end(), span); s != std::sregex_iterator();
         ++s) {
      const std::string code = (*s)[1];
      for (auto m = std::sregex_iterator(code.begin(), code.end(), named);
           m != std::sregex_iterator(); ++m) {
        const std::string option = (*m)[2];
        const std::string value = (*m)[4];
        named_in[p.path].insert(option);
        if (value.empty() || !value_of.count(option)) continue;
        SCOPED_TRACE(code);
        const std::string& want = value_of[option];
        // "--last N" where "N" is the table's; "--share URL [--credentials FILE]".
        EXPECT_EQ(value.substr(0, want.size()), want) << option << " " << value;
      }
    }
    for (std::string_view name : p.commands)
      for (const OptionSpec& o : command_spec(name).options) {
        if (o.is_argument()) continue;
        EXPECT_TRUE(named_in[p.path].count(std::string(o.long_name())))
            << name << " " << o.long_name() << " is not named";
      }
  }
  // The report's options on its own page or on the command line's.
  for (const OptionSpec& o : command_spec("report").options) {
    if (o.is_argument()) continue;
    const std::string n(o.long_name());
    EXPECT_TRUE(named_in["docs/command-line.md"].count(n) || named_in["docs/report.md"].count(n))
        << "report " << n << " is not named";
  }
}

}  // namespace
}  // namespace karvold::cli
