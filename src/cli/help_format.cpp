// cli/help_format.cpp - a CLI::Formatter laying out every option alike from
// what CLI11 knows of it (names, value, default, exclusions), and the hint for
// a mistyped word.
#include "cli/help_format.hpp"

#include <CLI/CLI.hpp>
#include <algorithm>
#include <cctype>
#include <memory>
#include <sstream>

namespace karvold::cli {

namespace {

// The left column never grows past this; a longer term puts its description
// on the next line.
constexpr std::size_t kMostTermColumns = 28;

// The first character must be a capital letter, so an empty string or a leading digit fails. The
// blanks and brackets of a range such as "INT in [0 - 1000000000]" fail too, which keeps validator
// descriptions out of the help. The casts are needed because std::isupper is undefined for
// negative char values.
bool is_upper_word(std::string_view s) {
  if (s.empty() || !std::isupper(static_cast<unsigned char>(s[0]))) return false;
  return std::all_of(s.begin(), s.end(), [](char c) {
    return std::isupper(static_cast<unsigned char>(c)) ||
           std::isdigit(static_cast<unsigned char>(c)) || c == '_' || c == '-';
  });
}

// A value as the user types it: capitals, digits and punctuation, no small
// letter ("MB", "DIR,DIR[,...]", "A B", "[SERIES]").
bool is_value_text(std::string_view s) {
  return std::any_of(s.begin(), s.end(),
                     [](char c) { return std::isupper(static_cast<unsigned char>(c)); }) &&
         std::none_of(s.begin(), s.end(),
                      [](char c) { return std::islower(static_cast<unsigned char>(c)); });
}

// What a value is called: the name an option was given (MB, SECONDS,
// DIR,DIR[,...], A B), else the name of its validator (PATH, DATE), else N
// for a number; never the parser's own tags ("TEXT:PATH", "UINT:INT in
// [0 - 1000000000]").
std::string value_name(const CLI::Option& opt) {
  std::vector<std::string> parts;
  std::stringstream full(opt.get_type_name());
  for (std::string part; std::getline(full, part, ':');) parts.push_back(part);
  if (parts.empty()) return "VALUE";
  static constexpr std::string_view kParserTags[] = {"TEXT",   "INT",  "UINT",    "FLOAT",
                                                     "NUMBER", "CHAR", "BOOLEAN", "ENUM"};
  const auto is_tag = [](std::string_view s) {
    return std::find(std::begin(kParserTags), std::end(kParserTags), s) != std::end(kParserTags);
  };
  if (is_value_text(parts[0]) && !is_tag(parts[0])) return parts[0];
  for (std::size_t i = 1; i < parts.size(); ++i)
    if (is_upper_word(parts[i]) && !is_tag(parts[i])) return parts[i];
  if (parts[0] == "TEXT") return "TEXT";
  if (is_tag(parts[0]) && parts[0] != "BOOLEAN" && parts[0] != "ENUM") return "N";
  return "VALUE";
}

// Flags have no type name; every option taking a value has one.
bool takes_value(const CLI::Option& opt) {
  return opt.get_type_size() != 0 && !opt.get_type_name().empty();
}

// CLI11 marks an option with an open-ended number of values by this very large maximum, so
// reaching it is the test for "...".
bool takes_many(const CLI::Option& opt) {
  return opt.get_expected_max() >= CLI::detail::expected_max_vector_size;
}

// Names each option once, by its first long name or else its first short one: three of them read
// "--a, --b or -c". Each option passed must have at least one dashed name.
std::string joined_names(const std::vector<const CLI::Option*>& opts) {
  std::string text;
  for (std::size_t i = 0; i < opts.size(); ++i) {
    if (i > 0) text += i + 1 == opts.size() ? " or " : ", ";
    const auto& l = opts[i]->get_lnames();
    text += l.empty() ? "-" + opts[i]->get_snames().front() : "--" + l.front();
  }
  return text;
}

class HelpFormatter : public CLI::Formatter {
 public:
  std::string make_help(const CLI::App* app, std::string name,
                        CLI::AppFormatMode mode) const override {
    // Sub mode asks for an app printed inside another app's help, which is left to the base class.
    if (mode == CLI::AppFormatMode::Sub) return make_expanded(app);
    std::string out = make_usage(app, name);
    out += '\n' + wrap_text(app->get_description(), 0, 0) + '\n';
    out += make_positionals(app);
    // The inherited make_groups sorts the dashed options by group and calls back make_group for
    // each group to print.
    out += make_groups(app, mode);
    out += make_subcommands(app, mode);
    out += make_footer(app);
    return out;
  }

  std::string make_usage(const CLI::App* app, std::string name) const override {
    std::string line = "Usage: " + name;
    if (!app->get_options([](const CLI::Option* o) { return o->nonpositional(); }).empty())
      line += " [OPTIONS]";
    for (const CLI::Option* p :
         app->get_options([](const CLI::Option* o) { return o->get_positional(); }))
      line += " " + make_option_usage(p);
    // CLI11 keeps option groups as subcommands without a name, so the name filter here and further
    // down leaves only those a user can type.
    if (!app->get_subcommands([](const CLI::App* s) { return !s->get_name().empty(); }).empty())
      line += app->get_require_subcommand_min() == 0 ? " [SUBCOMMAND]" : " SUBCOMMAND";
    // The indent of 7 is the length of "Usage: ", so continuation lines start under the program
    // name.
    return wrap_text(line, 0, 7) + '\n';
  }

  // An empty group name is how CLI11 hides an option, so such arguments are left out of the list.
  std::string make_positionals(const CLI::App* app) const override {
    const auto opts = app->get_options(
        [](const CLI::Option* o) { return !o->get_group().empty() && o->get_positional(); });
    return opts.empty() ? std::string() : make_group("Arguments", true, opts);
  }

  std::string make_group(std::string group, bool is_positional,
                         std::vector<const CLI::Option*> opts) const override {
    // The column is the longest term plus 4: two blanks before the term and at least two after it.
    // "-n, --last N" has 12 characters and asks for column 16; the cap then keeps one long term
    // from pushing all descriptions to the right.
    std::size_t column = 0;
    for (const CLI::Option* o : opts) column = std::max(column, term(*o, is_positional).size() + 4);
    column = std::min(column, kMostTermColumns);
    std::string out = "\n" + group + ":\n";
    for (const CLI::Option* o : opts) out += item(term(*o, is_positional), describe(*o), column);
    return out;
  }

  // Unlike in make_group the column is not capped, so every description starts on the same line as
  // its subcommand's name.
  std::string make_subcommands(const CLI::App* app, CLI::AppFormatMode) const override {
    const auto subs =
        app->get_subcommands([](const CLI::App* s) { return !s->get_name().empty(); });
    if (subs.empty()) return {};
    std::size_t column = 0;
    for (const CLI::App* s : subs) column = std::max(column, s->get_name().size() + 4);
    std::string out = "\nSubcommands:\n";
    for (const CLI::App* s : subs) out += item(s->get_name(), s->get_description(), column);
    return out + "\n" +
           wrap_text(app->get_name() + " SUBCOMMAND --help shows a subcommand's " +
                         "options, exit statuses and examples.",
                     0, 0) +
           '\n';
  }

  // Works line by line and treats neighbouring lines with a tab as one table, whose column is
  // measured once at its first line. A line without a tab ends the table.
  std::string make_footer(const CLI::App* app) const override {
    const std::string footer = app->get_footer();
    if (footer.empty()) return {};
    std::vector<std::string> lines;
    std::stringstream in(footer);
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    std::string out = "\n";
    std::size_t column = 0;  // of the run of terms the line is in
    for (std::size_t i = 0; i < lines.size(); ++i) {
      const std::string& line = lines[i];
      const std::size_t tab = line.find('\t');
      if (tab == std::string::npos) {
        column = 0;
        // Headings and examples bypass wrap_text because it drops leading blanks and collapses
        // runs of them, which would spoil an example's indentation.
        out += line.empty() || line.back() == ':' || line.rfind("  ", 0) == 0
                   ? line + '\n'
                   : wrap_text(line, 0, 0) + '\n';
        continue;
      }
      // Zero means that no table is open, as a measured column is at least 4. The tab's position
      // equals the term's length, so a table whose only line is "0<TAB>done" gets column 5.
      if (column == 0)
        for (std::size_t j = i; j < lines.size() && lines[j].find('\t') != std::string::npos; ++j)
          column = std::max(column, lines[j].find('\t') + 4);
      out += item(line.substr(0, tab), line.substr(tab + 1), std::min(column, kMostTermColumns));
    }
    return out;
  }

  // Brackets mark an argument that may be left out, as in "[FILE...]".
  std::string make_option_usage(const CLI::Option* opt) const override {
    std::string text = term(*opt, true);
    return opt->get_required() ? text : "[" + text + "]";
  }

 private:
  // "-n, --last N", "--force", "FILE..."
  static std::string term(const CLI::Option& opt, bool is_positional) {
    if (is_positional) {
      std::string name = value_name(opt);
      if (name == "TEXT" || name == "VALUE" || name == "N") {
        name = opt.get_name(true, false);
        for (char& c : name) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
      }
      return name + (takes_many(opt) ? "..." : "");
    }
    std::string text;
    for (const std::string& s : opt.get_snames()) text += (text.empty() ? "-" : ", -") + s;
    for (const std::string& l : opt.get_lnames()) text += (text.empty() ? "--" : ", --") + l;
    if (takes_value(opt)) {
      const std::string value = value_name(opt);
      // A value name that shows its own repetition ("DIR,DIR[,...]") gets no "...".
      text +=
          " " + value + (takes_many(opt) && value.find("...") == std::string::npos ? "..." : "");
    }
    return text;
  }

  // Appends to the description what CLI11 knows of the option, so that help texts need not repeat
  // it. Flags show no default, and a required argument gets no "(required)" because the usage line
  // already shows it without brackets.
  static std::string describe(const CLI::Option& opt) {
    std::string text = opt.get_description();
    if (takes_value(opt) && !opt.get_default_str().empty())
      text += " (default " + opt.get_default_str() + ")";
    if (opt.get_required() && !opt.get_positional()) text += " (required)";
    const auto& needs = opt.get_needs();
    if (!needs.empty())
      text += " (needs " +
              joined_names(std::vector<const CLI::Option*>(needs.begin(), needs.end())) + ")";
    const auto& excludes = opt.get_excludes();
    if (!excludes.empty())
      text += " (not with " +
              joined_names(std::vector<const CLI::Option*>(excludes.begin(), excludes.end())) + ")";
    return text;
  }

  // "  TERM  description" with the description wrapped at `column`.
  static std::string item(const std::string& term, const std::string& text, std::size_t column) {
    std::string out = "  " + term;
    if (text.empty()) return out + '\n';
    // Two blanks must fit between term and description. With column 28, a term of 24 characters
    // still shares the line (2 + 24 + 2 = 28), while one of 25 sends the description to the next
    // line, indented to the same column.
    if (out.size() + 2 > column) {
      out += '\n' + std::string(column, ' ');
    } else {
      out += std::string(column - out.size(), ' ');
    }
    return out + wrap_text(text, column, column) + '\n';
  }
};

// The command line as the user would type it to reach `app`.
std::string command_of(const CLI::App& app) {
  std::string text;
  // Walks from the app up to the program and puts each name in front, which gives for instance
  // "karvold test".
  for (const CLI::App* a = &app; a != nullptr; a = a->get_parent())
    text = a->get_name() + (text.empty() ? "" : " " + text);
  return text;
}

// Names carry their dashes, as typed, so they can be compared directly with a refused word. Their
// order matters to nearest_word, which prefers the earlier of two equally near names.
std::vector<std::string> option_names(const CLI::App& app) {
  std::vector<std::string> names;
  for (const CLI::Option* o : app.get_options()) {
    for (const std::string& l : o->get_lnames()) names.push_back("--" + l);
    for (const std::string& s : o->get_snames()) names.push_back("-" + s);
  }
  return names;
}

// "a", "a and b", "a, b and c"
std::string listed(const std::vector<std::string>& names) {
  std::string text;
  for (std::size_t i = 0; i < names.size(); ++i)
    text += (i == 0 ? "" : i + 1 == names.size() ? " and " : ", ") + names[i];
  return text;
}

// Exact comparison, dashes and case included; near misses are left to nearest_word.
bool has_option(const CLI::App& app, const std::string& name) {
  const auto names = option_names(app);
  return std::find(names.begin(), names.end(), name) != names.end();
}

bool has_option_among(const std::vector<const CLI::App*>& apps, const std::string& name) {
  return std::any_of(apps.begin(), apps.end(),
                     [&](const CLI::App* a) { return has_option(*a, name); });
}

}  // namespace

void use_help_format(CLI::App& app) {
  // CLI11 hands the formatter and the help flag to a subcommand when it is created, so one shared
  // formatter serves the whole program.
  app.formatter(std::make_shared<HelpFormatter>());
  app.set_help_flag("-h,--help", "Print this help and exit");
}

// Fills each line greedily. Only the blank character separates words, so runs of blanks shrink to
// one and a newline in the text would count as part of a word.
std::string wrap_text(std::string_view text, std::size_t first, std::size_t indent,
                      std::size_t width) {
  std::string out;
  // The columns in `first` are counted but not written, as the caller has already filled them. The
  // line still counts as empty, so no blank precedes the first word.
  std::size_t used = first;
  bool line_empty = true;
  std::size_t i = 0;
  while (i < text.size()) {
    if (text[i] == ' ') {
      ++i;
      continue;
    }
    std::size_t end = text.find(' ', i);
    if (end == std::string_view::npos) end = text.size();
    const std::string_view word = text.substr(i, end - i);
    // The 1 is the blank before the word: at width 80 with 75 columns used, a word of 4 letters
    // fits and one of 5 wraps. An empty line takes any word, so one longer than the width does not
    // leave a bare line before it.
    if (!line_empty && used + 1 + word.size() > width) {
      out += '\n' + std::string(indent, ' ');
      used = indent;
      line_empty = true;
    }
    if (!line_empty) {
      out += ' ';
      ++used;
    }
    out += word;
    used += word.size();
    line_empty = false;
    i = end;
  }
  return out;
}

std::size_t edit_distance(std::string_view a, std::string_view b) {
  const auto low = [](char c) { return std::tolower(static_cast<unsigned char>(c)); };
  // Rows i-2, i-1 and i of the optimal string alignment table.
  std::vector<std::size_t> before(b.size() + 1), last(b.size() + 1), row(b.size() + 1);
  // Turning an empty prefix of `a` into j letters of `b` takes j insertions.
  for (std::size_t j = 0; j <= b.size(); ++j) last[j] = j;
  for (std::size_t i = 1; i <= a.size(); ++i) {
    row[0] = i;
    for (std::size_t j = 1; j <= b.size(); ++j) {
      const std::size_t cost = low(a[i - 1]) == low(b[j - 1]) ? 0 : 1;
      row[j] = std::min({last[j] + 1, row[j - 1] + 1, last[j - 1] + cost});
      // Two neighbours in swapped order cost one edit on top of the table two rows and two columns
      // back, so "szie" is 1 away from "size" instead of 2.
      if (i > 1 && j > 1 && low(a[i - 1]) == low(b[j - 2]) && low(a[i - 2]) == low(b[j - 1]))
        row[j] = std::min(row[j], before[j - 2] + 1);
    }
    // Rotates the rows without copying: `before` becomes row i-1, `last` becomes row i, and the
    // oldest is left in `row` to be overwritten. The result is therefore read from `last`, which
    // also holds when `a` is empty.
    before.swap(last);
    last.swap(row);
  }
  return last[b.size()];
}

std::string nearest_word(std::string_view word, const std::vector<std::string>& candidates) {
  // Leading dashes do not widen the tolerance: "--szie" counts 4 letters and allows 1 edit. For a
  // word of dashes alone find_first_not_of returns npos, and the min turns that into zero letters.
  const std::size_t letters = word.size() - std::min(word.find_first_not_of('-'), word.size());
  const std::size_t near = letters / 3;
  std::string best;
  // Starting one above the limit lets the single strict comparison below enforce both the limit
  // and the preference for earlier candidates.
  std::size_t best_distance = near + 1;
  for (const std::string& c : candidates)
    if (const std::size_t d = edit_distance(word, c); d < best_distance) {
      best = c;
      best_distance = d;
    }
  return best;
}

std::string unexpected_word_line(const CLI::App& top) {
  // The first app, from the program down the subcommands given, left with
  // words; of its words an option first, as a value after it is refused only
  // because the option was.
  const CLI::App* where = &top;
  // remaining(false) returns only this app's own leftover words, so the loop can tell which level
  // refused them.
  std::vector<std::string> words = top.remaining(false);
  for (const CLI::App* a = &top; words.empty();) {
    const auto& parsed = a->get_subcommands();
    if (parsed.empty()) break;
    a = parsed.front();
    where = a;
    words = a->remaining(false);
  }
  if (words.empty()) return {};
  // The first word in the order given: a value refused only because its
  // option was comes after it.
  std::string word = words.front();
  // Cuts a value off a long option, so "--sise=8" is reported and compared as "--sise".
  if (word.rfind("--", 0) == 0) word = word.substr(0, word.find('='));

  const std::string command = command_of(*where);
  const std::string help = " (see " + command + " --help)";
  std::string line = command + ": " + word + ": ";
  const auto subcommands =
      where->get_subcommands([](const CLI::App* s) { return !s->get_name().empty(); });
  // A lone "-" is not an option and is handled below as an ordinary word.
  if (word[0] == '-' && word.size() > 1) {
    // The subcommands that do take it: beside this one, or below the program.
    const CLI::App* parent = where->get_parent();
    const auto others =
        (parent != nullptr ? *parent : *where).get_subcommands([where](const CLI::App* s) {
          return s != where && !s->get_name().empty();
        });
    line += "no such option";
    // A near name among the command's own options ends the search, so other subcommands are
    // considered only after that fails.
    if (const std::string near = nearest_word(word, option_names(*where)); !near.empty())
      return line + "; did you mean " + near + "?" + help + '\n';
    // Else the subcommands that take it; given before any subcommand, also a
    // near miss of their options.
    std::vector<std::string> all;
    for (const CLI::App* s : others)
      for (const std::string& n : option_names(*s)) all.push_back(n);
    // An exact match elsewhere comes first. Guessing from other subcommands' options happens only
    // at the program level, where no subcommand has narrowed the choice.
    const std::string near = has_option_among(others, word) ? word
                             : parent == nullptr            ? nearest_word(word, all)
                                                            : std::string();
    if (near.empty()) return line + help + '\n';
    // There is at least one owner here, because `near` was found among the options of these same
    // subcommands.
    std::vector<std::string> owners;
    for (const CLI::App* s : others)
      if (has_option(*s, near)) owners.push_back(s->get_name());
    line += " of " + command + "; ";
    if (near != word) line += "did you mean " + near + "? ";
    // If only test has --size, giving it before any subcommand yields "no such option of karvold;
    // test takes it, after the subcommand".
    line += listed(owners) + (owners.size() == 1 ? " takes" : " take") + " it" +
            (parent == nullptr ? ", after the subcommand" : "");
    return line + help + '\n';
  }

  // A plain word given to a command with subcommands is taken for a mistyped one; if none is near,
  // all of them are listed.
  if (!subcommands.empty()) {
    std::vector<std::string> names;
    for (const CLI::App* s : subcommands) names.push_back(s->get_name());
    line += "no such subcommand";
    if (const std::string near = nearest_word(word, names); !near.empty())
      line += "; did you mean " + near + "?";
    else
      line += "; the subcommands are " + listed(names);
    return line + help + '\n';
  }
  // A word where the command takes none: an option typed without its dashes?
  std::vector<std::string> bare;
  // Only long options are compared, with their dashes removed, so "size" matches --size at
  // distance zero.
  for (const std::string& n : option_names(*where))
    if (n.rfind("--", 0) == 0) bare.push_back(n.substr(2));
  line += "not expected";
  if (const std::string near = nearest_word(word, bare); !near.empty())
    line += "; did you mean --" + near + "?";
  return line + help + '\n';
}

}  // namespace karvold::cli
