// report/series_view.hpp - the selected tests seen as series: the trials of
// one series (by the identifier their records carry) make one column, its
// figures the medians of the trials' precise figures with their intervals
// (results/statistics.hpp); a test of no series is a column of its own.
// The table, the CSV and JSON additions and the chart of such columns.
#pragma once
#include <cstddef>
#include <ostream>
#include <string>
#include <string_view>
#include <vector>

#include "report/model.hpp"
#include "results/statistics.hpp"

namespace karvold::report {

struct SeriesColumn {
  std::string id;  // the series' identifier; "" for a test of no series
  // "S1", "S2", ... by the series' place among the whole history's; "#4" for
  // a lone test (its number in the whole history).
  std::string label;
  std::vector<const Test*> trials;                       // by trial number
  int asked = 1;                                         // the trials the series was to have
  std::size_t complete = 0;                              // of `trials`: those the statistics use
  results::PerMeasurement<std::vector<double>> figures;  // one per complete trial
  results::PerMeasurement<std::vector<int>> trial_of;    // the trial number of each figure
  results::PerMeasurement<results::SeriesStats> stats;
  bool has(std::size_t b, std::size_t op) const { return stats[b][op].n > 0; }
};

// Whether any selected test is a trial of a series.
bool any_series(const std::vector<const Test*>& tests);

// The columns of the selection, in the order of their first trial.
std::vector<SeriesColumn> series_columns(const std::vector<const Test*>& tests);

// "1234", "123.4", "12.34", "1.234": four significant digits, no exponent.
std::string figure_text(double v);

// The columns side by side (as many as fit in 80 characters, more in further
// groups), notes below; with `each_trial`, every series' trials after it as
// the table of single tests shows them.
void write_series_table(std::ostream& out, const std::vector<SeriesColumn>& columns,
                        bool each_trial);

// The same as a Markdown table of every column, the notes as a list.
void write_series_markdown(std::ostream& out, const std::vector<SeriesColumn>& columns,
                           bool each_trial);

// The CSV columns that follow the single tests' (their names), a trial's
// values of them, and one row per series and measurement with its statistics.
std::vector<std::string> series_csv_header();
std::vector<std::string> series_csv_fields(const Test& t);
std::vector<std::vector<std::string>> series_csv_rows(const std::vector<SeriesColumn>& columns,
                                                      std::size_t field_count);

// One JSON object per series ("kind": "series") with its statistics, each
// trial named by its number, for the end of the --json array.
std::vector<std::string> series_json(const std::vector<SeriesColumn>& columns);

// The gnuplot script of the columns: each one's medians with error bars of
// their intervals; with more than two columns one panel per operation on one
// shared scale, the key below the panels.
std::string series_chart_script(const std::vector<SeriesColumn>& columns,
                                std::string_view terminal);

}  // namespace karvold::report
