// cli/help_format_test.cpp - the help format on options of every kind CLI11
// makes (so an option added later is laid out alike), and the nearest word.
#include "cli/help_format.hpp"

#include <gtest/gtest.h>

#include <CLI/CLI.hpp>
#include <sstream>

namespace karvold::cli {
namespace {

// Checks the laid-out help text and the word suggestions directly, without starting karvold. The
// help tests build a small CLI11 app, install the format with use_help_format before adding
// options, and compare the text that help returns. lines_of splits that text and line_of picks the
// line of one term. The remaining tests call wrap_text, nearest_word and edit_distance on fixed
// input.
std::vector<std::string> lines_of(const std::string& text) {
  std::vector<std::string> lines;
  std::stringstream in(text);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

// The help line that opens with `term` (after the two blanks of an item).
std::string line_of(const std::string& help, const std::string& term) {
  // The first line with this prefix wins, so a term must be long enough to be unique. No match
  // gives an empty string, which shows up as a failed comparison.
  for (const std::string& line : lines_of(help))
    if (line.rfind("  " + term, 0) == 0) return line;
  return {};
}

TEST(HelpFormat, EveryKindOfOptionNamedAsTypedWithItsDefault) {
  CLI::App app{"A program.", "prog"};
  use_help_format(app);
  CLI::App* sub = app.add_subcommand("run", "Run it.");
  int count = 3;
  unsigned rate = 0;
  double ratio = 0.5;
  std::string text, path;
  std::vector<std::string> files;
  bool flag = false, other = false;
  // capture_default_str takes the value the variable has at this moment, hence count is set to 3
  // beforehand and the help says "default 3". --rate is not captured, so its 0 is not shown.
  sub->add_option("-c,--count", count, "how many")->check(CLI::Range(1, 9))->capture_default_str();
  sub->add_option("--rate", rate, "a rate");
  sub->add_option("--ratio", ratio, "a ratio")->capture_default_str();
  sub->add_option("--text", text, "some text");
  sub->add_option("--path", path, "a path")->check(CLI::ExistingDirectory);
  // Shares text with --text, which does no harm because the test only prints help and parses
  // nothing.
  sub->add_option("--level", text, "a level")->type_name("LEVEL")->check(CLI::IsMember({"a", "b"}));
  sub->add_option("names", files, "the files");
  CLI::Option* f = sub->add_flag("--flag", flag, "a flag");
  // CLI11 records an exclusion on both options, so --flag is expected to show "not with --other"
  // although it is declared here.
  sub->add_flag("--other", other, "another")->excludes(f);

  const std::string help = sub->help("prog");
  struct Case {
    const char* term;
    const char* line;
  };
  // Options and positionals have separate columns. The widest option terms, "-c, --count N" and
  // "--level LEVEL", take 13 characters, so with two blanks on either side the descriptions start
  // after 17; NAMES... takes 8 and starts its own after 12.
  const Case cases[] = {
      {"-c, --count", "  -c, --count N  how many (default 3)"},
      {"--rate", "  --rate N       a rate"},
      {"--ratio", "  --ratio N      a ratio (default 0.5)"},
      {"--text", "  --text TEXT    some text"},
      {"--path", "  --path DIR     a path"},
      {"--level", "  --level LEVEL  a level"},
      {"--flag", "  --flag         a flag (not with --other)"},
      {"NAMES...", "  NAMES...  the files"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.term);
    EXPECT_EQ(line_of(help, c.term), c.line) << help;
  }
  EXPECT_NE(help.find("Usage: prog run [OPTIONS] [NAMES...]\n"), std::string::npos) << help;
}

TEST(HelpFormat, LongTextsWrapTo80ColumnsUnderTheirColumn) {
  // 30 + 1 + 60 is 91 characters, so the description of the app has to wrap as well.
  CLI::App app{std::string(30, 'd') + " " + std::string(60, 'e'), "prog"};
  use_help_format(app);
  std::string v;
  const std::string words = "one two three four five six seven eight nine ten eleven twelve";
  app.add_option("--an-option-with-a-long-name", v, words + " " + words)->type_name("VALUE");
  app.add_option("--short", v, words + " " + words);
  app.footer("Exit status:\n0\t" + words + " " + words + "\n\nExamples:\n  prog --short x");
  const std::string help = app.help();
  for (const std::string& line : lines_of(help)) {
    SCOPED_TRACE(line);
    EXPECT_LE(line.size(), kHelpColumns);
  }
  // The long term stands alone, its description under the column.
  EXPECT_EQ(line_of(help, "--an-option-with-a-long-name"), "  --an-option-with-a-long-name VALUE");
  EXPECT_EQ(line_of(help, "--short").substr(0, 28), "  --short TEXT              ");
  // The status text starts after 5 columns, which leaves 75 of 80. The 62 characters of words,
  // then " one two", make 70; " three" would reach 76, so the first line ends at 70.
  EXPECT_EQ(line_of(help, "0"), "  0  " + wrap_text(words + " " + words, 5, 5).substr(0, 70));
  EXPECT_NE(help.find("\nExamples:\n  prog --short x\n"), std::string::npos) << help;
}

TEST(HelpFormat, WrapBreaksAtBlanksAndIndents) {
  EXPECT_EQ(wrap_text("aa bb cc", 0, 2, 5), "aa bb\n  cc");
  // The first indent counts as used but is not written: 4 + 2 fills the 6 columns, so "bb" moves
  // to the next line, where its indent is written.
  EXPECT_EQ(wrap_text("aa bb", 4, 4, 6), "aa\n    bb");
  EXPECT_EQ(wrap_text("averyverylongword x", 0, 0, 5), "averyverylongword\nx");
}

TEST(HelpFormat, NearestWordIsASlipOfTheKeysAway) {
  const std::vector<std::string> subs = {"test", "load", "check", "report"};
  // -h and -n are each one edit from "-x", so that case shows that closeness alone is not enough
  // for a suggestion.
  const std::vector<std::string> options = {"--size", "--json", "--last", "-h", "-n"};
  struct Case {
    const char* word;
    const std::vector<std::string>* among;
    const char* nearest;  // "": none near enough
  };
  const Case cases[] = {
      {"tset", &subs, "test"},         // neighbours swapped
      {"chek", &subs, "check"},        // a letter left out
      {"lod", &subs, "load"},          // three letters: one edit
      {"Report", &subs, "report"},     // case
      {"bogus", &subs, ""},            // four edits from "load"
      {"--sise", &options, "--size"},  // dashes not counted as letters
      {"--lsat", &options, "--last"},  //
      {"--jsno", &options, "--json"},  //
      {"--bogus", &options, ""},       //
      {"-x", &options, ""},            // one letter: no guess at another
      {"--sz", &options, ""},          // two letters: no guess
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.word);
    EXPECT_EQ(nearest_word(c.word, *c.among), c.nearest);
  }
  EXPECT_EQ(edit_distance("abc", "abc"), 0u);
  // A swap of neighbours costs one edit, not two replacements, which keeps "tset" close to "test".
  EXPECT_EQ(edit_distance("abc", "acb"), 1u);
  EXPECT_EQ(edit_distance("", "abc"), 3u);
  EXPECT_EQ(edit_distance("kitten", "sitting"), 3u);
}

}  // namespace
}  // namespace karvold::cli
