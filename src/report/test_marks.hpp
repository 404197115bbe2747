// report/test_marks.hpp - the marks the report's table gives the notes of one
// test shown alone (`karvold report --last 1` of it), for another face that
// names a test's verdicts by letter: `karvold status` takes them from here so
// that its letters are the report's.
#pragma once
#include <string>
#include <vector>

#include "results/records.hpp"

namespace karvold::report {

struct TestMark {
  std::string mark;  // "a", "b", ...
  std::string code;  // the verdict's code, or "note" for the report's own notes
};

// In the order of their marks. The record alone: no load record is joined.
std::vector<TestMark> test_marks(const results::TestRecord& record);

}  // namespace karvold::report
