// report/selection.hpp - reading the results for one selection, holding
// only what it can still show: every test is offered as it is read and kept
// only while it may be among those selected (for "the last N", the N newest
// that pass the filters; every trial of a series, since --last counts a
// series as one column), a compact key of each test for its number in the
// whole history, and the load records whose runs may meet a kept test's
// window (the others' place in their file only, to read them again when a
// kept test may need them).
#pragma once
#include <cstdint>
#include <string>
#include <vector>

#include "report/sources.hpp"

namespace karvold::report {

// The comment or the LAN description holds `lower` (already lower case).
bool matches(const Test& t, const std::string& lower);

struct Selection {
  std::size_t last = 0;     // the last N tests that pass; 0: all
  std::string match_lower;  // "" passes every test
  std::int64_t since = -1;  // date keys, -1: unbounded
  std::int64_t until = -1;
  bool all_loads = false;  // keep every load record (a comparison looks at all)
  bool passes(const Test& t) const;
};

struct Selected {
  std::vector<Test> tests;  // the tests kept, in date order, numbered in the whole history
  std::vector<results::GatheredLoad> loads;  // those that may meet a kept test, in file order
  std::vector<FileNotes> notes;              // one per file, in the order given
  std::size_t total = 0;                     // tests read (a block shown as its record once)
  std::size_t found = 0;                     // of them, those that pass the filters
};

// Reads `paths` (a directory's files: directory_files) for `selection`; the
// kept tests are merged and joined to their loads as merge() does.
Selected read_selected(const std::vector<std::string>& paths, const Selection& selection);

}  // namespace karvold::report
