// report/test_marks.cpp - one test's notes marked as the table marks them.
#include "report/test_marks.hpp"

#include "report/outputs.hpp"
#include "report/source_files.hpp"
#include "report/table_rows.hpp"

namespace karvold::report {
namespace {

// "too-short: This pass took ..." -> "too-short"; a note of the report's own
// ("from timed.dat alone: ...", "the figure by the 1 ms clock ...") has no code.
std::string code_of(const Footnote& f) {
  const std::size_t colon = f.text.find(": ");
  if (colon == std::string::npos || colon == 0) return "note";
  const std::string head = f.text.substr(0, colon);
  return head.find(' ') == std::string::npos ? head : "note";
}

}  // namespace

std::vector<TestMark> test_marks(const results::TestRecord& record) {
  Test t;
  head_of(record, t);
  show_record(record, t);
  const std::vector<const Test*> tests{&t};
  TableNotes notes;
  (void)table_group(tests, 0, 1, kTableColumnWidth - 1, notes);  // as write_table
  std::vector<TestMark> out;
  for (const Footnote& f : notes.list) out.push_back({f.mark, code_of(f)});
  return out;
}

}  // namespace karvold::report
