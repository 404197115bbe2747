// report/report.hpp - `karvold report`: the results of a shared directory
// (or of the files named) as a table, CSV, JSON or a chart. Reads files
// only; depends on no screen, no settings dialog and no measuring code, and
// knows no command-line parser: cli/ fills ReportOptions.
//
//   karvold::report::ReportOptions o;
//   o.dir = "/mnt/bench/lan1";
//   return karvold::report::run_report(o, std::cout, std::cerr);
#pragma once
#include <cstddef>
#include <cstdint>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

namespace karvold::report {

struct ReportOptions {
  std::vector<std::string> files;  // records or timed.dat files; empty: those of `dir`
  std::string dir = ".";           // the shared directory
  std::size_t last = 5;            // the last N tests of the selection; 0: all
  bool last_given = false;         // --last was given (else `last` is its default)
  bool dir_given = false;          // --dir was given (else `dir` is its default)
  std::string match;               // in the comment or the LAN description, any case
  std::string since, until;        // "YYYY-MM-DD[ HH:MM[:SS]]", local time, inclusive
  enum class Format { table, csv, json, markdown } format = Format::table;
  std::string chart;                // "": none; "-": a text chart instead of the table
  bool force = false;               // the chart file may replace an existing file
  std::string gnuplot = "gnuplot";  // the program that draws charts, looked up on PATH
  // Latencies instead of bandwidth: the table, CSV, JSON and --chart of
  // report/latency_view.hpp; `timeline`: --chart draws report/timeline.hpp's.
  bool latency = false;
  bool timeline = false;
  bool each_trial = false;           // the trials of each series after its column
  std::vector<std::string> compare;  // two selectors: `--compare A B`
  // `--client-effect [SERIES]`: the latest client comparison, or the one
  // whose series identifiers hold the text.
  std::optional<std::string> client_effect;
  // The name the outputs and messages give `dir` where it is a private copy
  // of a share's files (the share's URL); "" when `dir` is shown as it is.
  std::string shown_dir;
  std::string share;                       // --share URL: the records read through it
  std::optional<std::string> credentials;  // --credentials FILE, with an smb:// share
  int timeout_seconds = 10;  // --timeout: each connection attempt and request through the share
};

// Exit statuses (results/exit_status.hpp): kExitOk something was shown,
// kExitFailure nothing could be read or matched (or the chart was not made),
// kExitUsage bad options or gnuplot missing.
int run_report(const ReportOptions& options, std::ostream& out, std::ostream& err);

// "2026-12-23", "2026-12-23 14:40", "2026-12-23T14:40:05" -> YYYYMMDDhhmmss,
// the missing time of day taken as the day's start (or, for `end_of`, its
// last second); -1 when the text is not such a date.
std::int64_t option_date_key(const std::string& text, bool end_of);

}  // namespace karvold::report
