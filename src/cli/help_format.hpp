// cli/help_format.hpp - the help of karvold and of its subcommands as a
// newcomer reads it (options named as they are typed, wrapped to 80 columns,
// each command's own exit statuses and examples), and the one-line answer to a
// mistyped word naming the nearest valid one. Knows CLI11, nothing of the
// commands themselves.
//
//   CLI::App app{"karvold: ...", "karvold"};
//   karvold::cli::use_help_format(app);   // before add_subcommand: they inherit it
//   sub->footer("Exit status:\n0\tdone\n\nExamples:\n  karvold test --size 8");
//   ... catch (const CLI::ExtrasError&) { std::fputs(unexpected_word_line(app).c_str(), stderr); }
#pragma once
#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace CLI {
class App;
}

namespace karvold::cli {

inline constexpr std::size_t kHelpColumns = 80;

// Gives `app` (and the subcommands added to it afterwards) this help format,
// its help and version flags' wording included. A footer is laid out line by
// line: "Heading:" as it stands, "LABEL<TAB>text" as a term and its wrapped
// description, a line opening with two blanks (an example) verbatim, any other
// line wrapped.
void use_help_format(CLI::App& app);

// `text` broken at blanks into lines of at most `width` columns, the first
// starting after `first` columns already used, the others indented by
// `indent`; a word longer than a line stands alone. No final newline.
std::string wrap_text(std::string_view text, std::size_t first, std::size_t indent,
                      std::size_t width = kHelpColumns);

// Edits (insertion, deletion, substitution, swap of neighbours) turning `a`
// into `b`, letters compared without case.
std::size_t edit_distance(std::string_view a, std::string_view b);

// The candidate nearest to `word` where it is near enough to be a slip of the
// keys (at most a third of the word's letters, dashes not counted, and at least
// one), else "". Ties go to the earlier candidate.
std::string nearest_word(std::string_view word, const std::vector<std::string>& candidates);

// After CLI11 refused words it did not expect: one line (with its newline)
// naming the first such word, the nearest valid word where one is near, the
// subcommands that take an option given to another, and the help to read.
// `top` is the program's App, as parse() left it.
std::string unexpected_word_line(const CLI::App& top);

}  // namespace karvold::cli
