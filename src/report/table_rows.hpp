// report/table_rows.hpp - what the side-by-side table shows of a group of
// tests, row by row and cell by cell, apart from how the cells are laid out:
// the table writes them in fixed-width columns, another output may reuse
// them as they are.
#pragma once
#include <cstdint>
#include <map>
#include <string>
#include <unordered_set>
#include <utility>
#include <vector>

#include "report/model.hpp"

namespace karvold::report {

// A footnote of the table: one verdict (or the report's own note), with the
// tests and figures it marks. Identical notes of several tests share it.
struct Footnote {
  struct Place {
    std::size_t test;  // index into the group's tests
    int block = -1;    // -1: the whole test
    int op = -1;
  };
  std::string mark;  // "a", "b", ...
  std::string key;   // what makes two marks one: a measurement verdict's code, else the text
  std::string text;  // "code: sentence", of the first figure it marks
  std::vector<Place> places;
  bool varied = false;  // the figures' sentences differ (each names its own time)
};

using Cell = std::vector<std::string>;  // the lines of one cell

struct TableRow {
  std::string label;
  std::vector<Cell> cells;  // one per test; empty: a heading without figures
};

// The notes of a whole table, over all its groups: one mark per note.
struct TableNotes {
  std::vector<Footnote> list;                           // in the order of their marks
  std::map<std::string, std::size_t> index;             // key -> list
  std::vector<std::unordered_set<std::uint64_t>> seen;  // per note: its places, packed
  // The mark of the note `key` (made with `text` when new), with the place added.
  const std::string& add(std::size_t test, const std::string& key, const std::string& text,
                         int block, int op);
};

struct TableGroup {
  std::vector<TableRow> rows;  // in the order shown
};

// The rows of tests[first .. first + count): texts wrapped to `text_width`
// characters, figures with the marks of their notes (added to `notes`, their
// places indexing `tests`).
TableGroup table_group(const std::vector<const Test*>& tests, std::size_t first, std::size_t count,
                       std::size_t text_width, TableNotes& notes);

// "#2 (512 B seq. read); #5 (4096 B seq. read): too-short: ...": a note as the
// list below the table says it.
std::string footnote_text(const std::vector<const Test*>& tests, const Footnote& f);

}  // namespace karvold::report
