// --markdown: every view as GitHub pipe tables, the notes as a list below,
// each record's text taken literally (no markup, no tag, no cell ended).
#include "report/markdown.hpp"

#include <gtest/gtest.h>

#include <sstream>

#include "report_support.hpp"
#include "results/records.hpp"
#include "support/temp_dir.hpp"
#include "timeline_fixture.hpp"

namespace karvold::report {
namespace {

using karvold::testing::TempDir;

// The cells of a table line: split at every '|' not escaped.
std::size_t cells_of(const std::string& line) {
  // Counts bars rather than cells: "| a | b |" gives 3 for two cells. That serves here, since the
  // counts are only compared between lines of one table.
  std::size_t n = 0;
  for (std::size_t i = 0; i < line.size(); ++i) {
    // A backslash takes the next character with it, whatever that is. So "\|" adds nothing, while
    // in "\\|" the first backslash consumes the second and the bar still counts.
    if (line[i] == '\\') {
      ++i;
      continue;
    }
    n += line[i] == '|';
  }
  return n;
}

// Every table of the text: a head, a separator, rows of as many cells.
void expect_tables(const std::string& text, std::size_t at_least) {
  std::istringstream in(text);
  std::size_t tables = 0, width = 0;
  std::string previous;
  // The step "previous = line" also runs after the continue below, so the separator becomes the
  // previous line of the first body row.
  for (std::string line; std::getline(in, line); previous = line) {
    if (line.rfind("|---", 0) == 0) {
      ++tables;
      width = cells_of(line);
      EXPECT_EQ(cells_of(previous), width) << previous;
      continue;
    }
    // A head follows a line that is no table line, so it is not held against the width left from
    // the table before. Its own separator checks it instead.
    if (line.rfind("|", 0) == 0 && previous.rfind("|", 0) == 0) {
      EXPECT_EQ(cells_of(line), width) << line;
    }
  }
  // Without this a text holding no table at all would pass, as nothing above would have been
  // compared.
  EXPECT_GE(tables, at_least) << text;
}

TEST(Markdown, TextsAreTakenLiterally) {
  struct Case {
    const char* text;
    const char* written;
  };
  const Case kCases[] = {
      {"a | b", "a \\| b"},
      {"<script>alert(1)</script>", "\\<script\\>alert(1)\\</script\\>"},
      {"*bold* _it_ `code` [link](x)", "\\*bold\\* \\_it\\_ \\`code\\` \\[link\\](x)"},
      {"R&D ~~gone~~", "R\\&D \\~\\~gone\\~\\~"},
      {"two\nlines", "two lines"},
      {"caf\xc3\xa9 \xe2\x82\xac", "caf\xc3\xa9 \xe2\x82\xac"},
      {"back\\slash", "back\\\\slash"},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(markdown_text(c.text), c.written);
  }
}

TEST(Markdown, EveryViewAsPipeTablesWithItsNotesBelow) {
  TempDir series, timeline;
  std::string lines;
  // Three trials of one series, each with the same verdict, so that the series view has to fold
  // them into the single note "3 of 3 trials (1-3)" expected below.
  for (int i = 1; i <= 3; ++i) {
    results::TestRecord r = testing::timeline_fixture().test;
    r.comment = "a | hostile <b>comment</b>";
    r.series = results::Series{"s-three", i, 3};
    r.verdicts.push_back({"too-short", results::Scope::measurement, 512,
                          results::Operation::sequential_read, "Under 200 ms.", false});
    lines += results::to_line(r);
  }
  series.write("timed.jsonl", lines);
  testing::write_timeline_fixture(timeline.path());
  struct Case {
    const char* name;
    std::string dir;
    bool latency;
    std::vector<std::string> said;
  };
  const Case kCases[] = {
      {"tests", testing::kFixtures, false, {"| Test | ", "\nVerdicts and notes:\n\n- **a** "}},
      {"series",
       series.path(),
       false,
       {"| Series | S1 a |", "a \\| hostile", "\\<b\\>comment\\</b\\>",
        "- **b** S1 (512 B seq. read): too-short in 3 of 3 trials (1-3): Under 200 ms."}},
      {"latency",
       timeline.path(),
       true,
       {"| Pass | count | mean | p50 | p90 | p99 | p99.9 | max |", "| 16384 random write | 400 |",
        "\nNotes:\n\n- Each request timed"}},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    ReportOptions o;
    o.dir = c.dir;
    o.last = 0;
    o.latency = c.latency;
    o.format = ReportOptions::Format::markdown;
    const testing::Run r = testing::run(o);
    ASSERT_EQ(r.status, 0) << r.err;
    expect_tables(r.out, 1);
    for (const std::string& s : c.said)
      EXPECT_NE(r.out.find(s), std::string::npos) << s << "\n" << r.out;
    // Escaped text reads "\<b\>", where a backslash stands before the ">", so this search finds
    // only a tag that went through raw.
    EXPECT_EQ(r.out.find("<b>"), std::string::npos);
  }
}

}  // namespace
}  // namespace karvold::report
