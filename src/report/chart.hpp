// report/chart.hpp - bandwidth against block size, drawn by gnuplot run as a
// child process without a shell: its argument list is fixed, the script and
// the data go to its standard input, and no text from a results file reaches
// it other than as a quoted string.
#pragma once
#include <functional>
#include <ostream>
#include <string>
#include <string_view>
#include <vector>

#include "report/model.hpp"

namespace karvold::report {

// The gnuplot terminal for a chart file, by its extension; "" for none.
std::string_view chart_terminal(std::string_view path);

inline constexpr std::string_view kTextTerminal = "dumb";

// The whole script: terminal, title, axes, legend, the data as inline data
// blocks, and the plot. `left_out` counts the figures that have no place on
// the chart (the no-time stand-in, or 0 on the logarithmic axis).
std::string chart_script(const std::vector<const Test*>& tests, std::string_view terminal,
                         std::size_t& left_out);

// Runs `program` (looked up on PATH) with `script` on its standard input and
// its standard output on `out_fd`, or collected into `*captured` when out_fd
// is -1. Bounded: a gnuplot that has not finished after `timeout_s` is killed.
struct ChildResult {
  int spawn_error = 0;  // errno of the start; ENOENT: not installed
  int status = -1;      // exit status; -1 when it did not exit by itself
  bool timed_out = false;
  std::string errors;  // its standard error
};
ChildResult run_child(const std::string& program, const std::string& script, int out_fd,
                      std::string* captured, int timeout_s = 60);

// `--chart FILE` and `--chart -`. Exit statuses as run_report's: 0 drawn, 1
// not drawn (the file exists, cannot be written, gnuplot failed), 2 gnuplot
// missing or a file name of no known format. A file is written under a
// temporary name in its own directory and renamed when complete, so a
// failure leaves no partial file.
int draw_chart(const std::vector<const Test*>& tests, const std::string& path, bool force,
               const std::string& program, std::ostream& out, std::ostream& err);

// The same for a script made by `script_of` for the terminal it is given;
// `key_groups`: the groups of lines the text chart's key lists, `what` names
// the drawing in the closing message ("6 series").
int draw_script(const std::function<std::string(std::string_view)>& script_of,
                std::size_t key_groups, const std::string& what, const std::string& path,
                bool force, const std::string& program, std::ostream& out, std::ostream& err);

}  // namespace karvold::report
