// report/outputs.hpp - the selected tests in each output format, one function
// per format, each writing into a stream. The figures written are the
// strings of the records and of "timed.dat", never formatted anew.
#pragma once
#include <ostream>
#include <string>
#include <vector>

#include "report/model.hpp"
#include "report/table_rows.hpp"

namespace karvold::report {

inline constexpr std::size_t kTableWidth = 80;
// The table's first column, and each test's (one space apart from the next).
inline constexpr std::size_t kTableLabelWidth = 17;
inline constexpr std::size_t kTableColumnWidth = 15;

// The side-by-side table: one column per test, as many tests beside each
// other as fit in kTableWidth, more in further groups; verdicts and notes
// listed below each group.
void write_table(std::ostream& out, const std::vector<const Test*>& tests);

// One row per test and measurement, with a header (RFC 4180, CR LF).
void write_csv(std::ostream& out, const std::vector<const Test*>& tests);

// The selected tests as one JSON array: each record as its file holds it
// (read again by its offset) with a "report" member saying where it came
// from and which loads the report joined to it; a test found only in
// "timed.dat" as an object of the record's fields that the block has.
// `appended`: further JSON objects (each one line) after the tests' records.
void write_json(std::ostream& out, const std::vector<const Test*>& tests,
                const std::vector<std::string>& appended = {});

// A text cell of CSV, with a leading apostrophe where a spreadsheet would
// take it for a formula.
std::string csv_text(const std::string& s);

// One row of the table, its cells' lines side by side in the table's widths.
void put_row(std::ostream& out, const TableRow& row);

// "2026-12-23 14:40:00" from the date line; the date line itself when it is
// not one.
std::string iso_local(const Test& t);

// The marks of the test's figures and the whole-test notes, for the table and
// the chart alike.
bool has_verdict(const Test& t, std::size_t block, std::size_t op);

}  // namespace karvold::report
