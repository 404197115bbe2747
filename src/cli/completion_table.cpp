// cli/completion_table.cpp - the completion's lines written from the table.
#include "cli/completion_table.hpp"

#include <map>
#include <vector>

#include "cli/command_table.hpp"
#include "load/load_table.hpp"

namespace karvold::cli {

namespace {

std::string_view kind_word(Completes c) {
  switch (c) {
    case Completes::nothing:
      return "";
    case Completes::directory:
      return "directory";
    case Completes::file:
      return "file";
    case Completes::chart_file:
      return "chart_file";
    case Completes::records_file:
      return "records_file";
    case Completes::url:
      return "url";
    case Completes::load_kind:
      return "load_kind";
  }
  return "";
}

// Each of "-n,--last" on its own.
std::vector<std::string> each_name(std::string_view names) {
  std::vector<std::string> out;
  while (!names.empty()) {
    const std::size_t comma = names.find(',');
    out.emplace_back(names.substr(0, comma));
    names = comma == std::string_view::npos ? std::string_view{} : names.substr(comma + 1);
  }
  return out;
}

}  // namespace

std::string completion_table_lines() {
  std::vector<const CommandSpec*> commands{&program_spec()};
  for (const CommandSpec& c : subcommand_specs()) commands.push_back(&c);

  std::string text = "_karvold_subcommands=\"";
  for (const CommandSpec& c : subcommand_specs())
    text += std::string(c.name) + (&c == &subcommand_specs().back() ? "" : " ");
  text += "\"\n";
  // Patterns "SUB OPTION" by the kind of value they take.
  std::map<std::string_view, std::vector<std::string>> by_kind;
  for (const CommandSpec* c : commands) {
    std::string options = " -h --help", valued = " ";
    for (const OptionSpec& o : c->options) {
      if (o.is_argument()) {
        if (o.completes != Completes::nothing)
          by_kind[kind_word(o.completes)].push_back(std::string(c->name) + " ");
        continue;
      }
      for (const std::string& n : each_name(o.names)) {
        options += " " + n;
        if (o.is_flag()) continue;
        valued += n + " ";
        if (o.completes != Completes::nothing)
          by_kind[kind_word(o.completes)].push_back(std::string(c->name) + " " + n);
      }
    }
    const std::string sub(c->name);
    text += "_karvold_options_" + sub + "=\"" + options + "\"\n";
    text += "_karvold_valued_" + sub + "=\"" + valued + "\"\n";
  }
  text += "_karvold_load_kinds=\"";
  for (std::size_t i = 0; i < load::kLoadKinds.size(); ++i)
    text += std::string(i ? " " : "") + std::string(load::kLoadKinds[i].name);
  text += "\"\n_karvold_url_schemes=\"";
  for (std::size_t i = 0; i < kUrlSchemes.size(); ++i)
    text += std::string(i ? " " : "") + std::string(kUrlSchemes[i]);
  text += "\"\n";
  text += "# The kind of value option $2 of subcommand $1 takes ($2 empty: its arguments).\n";
  text += "_karvold_value_kind() {\n  case \"$1 $2\" in\n";
  for (const auto& [kind, patterns] : by_kind) {
    text += "  ";
    for (std::size_t i = 0; i < patterns.size(); ++i)
      text += (i ? " | \"" : "\"") + patterns[i] + "\"";
    text += ") echo " + std::string(kind) + " ;;\n";
  }
  text += "  esac\n}";
  return text;
}

std::string completion_script(std::string_view template_text) {
  const std::size_t at = template_text.find(kCompletionMarker);
  if (at == std::string_view::npos) return {};
  return std::string(template_text.substr(0, at)) + completion_table_lines() +
         std::string(template_text.substr(at + kCompletionMarker.size()));
}

}  // namespace karvold::cli
