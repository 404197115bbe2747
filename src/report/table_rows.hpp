// report/table_rows.hpp - what the side-by-side table shows of a group of
// tests, row by row and cell by cell, apart from how the cells are laid out:
// the table writes them in fixed-width columns, another output may reuse
// them as they are.
#pragma once
#include <string>
#include <utility>
#include <vector>

#include "report/model.hpp"

namespace karvold::report {

// A footnote of the table: one verdict (or the report's own note) of one
// test, with the figures it marks.
struct Footnote {
  std::string mark;  // "a", "b", ...
  std::size_t test;  // index into the group's tests
  std::string key;   // what makes two marks one: a measurement verdict's code
  std::string text;  // "code: sentence", of the first figure it marks
  std::vector<std::pair<int, int>> figures;  // (block, operation); empty: the whole test
  bool varied = false;  // the figures' sentences differ (each names its own time)
};

using Cell = std::vector<std::string>;  // the lines of one cell

struct TableRow {
  std::string label;
  std::vector<Cell> cells;  // one per test; empty: a heading without figures
};

struct TableGroup {
  std::size_t first = 0;        // index of the group's first test in the selection
  std::vector<TableRow> rows;   // in the order shown
  std::vector<Footnote> notes;  // in the order of their marks
};

// The rows of tests[first .. first + count): texts wrapped to `text_width`
// characters, figures with the marks of their notes.
TableGroup table_group(const std::vector<const Test*>& tests, std::size_t first, std::size_t count,
                       std::size_t text_width);

// "#2 (512 B seq. read): too-short: ...": a note as the list below the table says it.
std::string footnote_text(const TableGroup& group, const Footnote& f);

}  // namespace karvold::report
