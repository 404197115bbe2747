// report/report.cpp - options, selection, and the choice of output.
#include "report/report.hpp"

#include <malloc.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <optional>
#include <set>

#include "report/chart.hpp"
#include "report/compare.hpp"
#include "report/latency_view.hpp"
#include "report/markdown.hpp"
#include "report/option_pairs.hpp"
#include "report/outputs.hpp"
#include "report/selection.hpp"
#include "report/series_view.hpp"
#include "report/sources.hpp"
#include "report/text.hpp"
#include "report/timeline.hpp"
#include "results/exit_status.hpp"

namespace karvold::report {

// Turns a date into one number, YYYYMMDDhhmmss, whose order is the order in time; -1 means not a
// date. Parts left out take their lowest value, or with end_of their highest: "2026-01-01" gives
// 20260101000000 or 20260101235959.
std::int64_t option_date_key(const std::string& s, bool end_of) {
  // YYYY-MM-DD, then optionally [ T]HH:MM and :SS.
  int y, mo, d, h = end_of ? 23 : 0, mi = end_of ? 59 : 0, se = end_of ? 59 : 0;
  // The length is tested before s[4] and s[7] are read, since a text holding just a year would
  // already pass the first digits check.
  if (!digits(s, 0, 4, y) || s.size() < 10 || s[4] != '-' || s[7] != '-' || !digits(s, 5, 2, mo) ||
      !digits(s, 8, 2, d))
    return -1;
  if (s.size() > 10) {
    if ((s[10] != ' ' && s[10] != 'T') || s.size() < 16 || s[13] != ':' || !digits(s, 11, 2, h) ||
        !digits(s, 14, 2, mi))
      return -1;
    // A time without seconds covers its whole minute when it ends a range: "2026-01-01 14:40"
    // gives 20260101144059.
    se = end_of ? 59 : 0;
    // Only lengths 16 and 19 are left as valid here, so trailing text or a half-written second is
    // refused.
    if (s.size() > 16 && (s.size() != 19 || s[16] != ':' || !digits(s, 17, 2, se))) return -1;
  }
  // Second 60 is let through, as a clock shows it in a leap second.
  if (mo < 1 || mo > 12 || d < 1 || d > 31 || h > 23 || mi > 59 || se > 60) return -1;
  // The LL makes the whole sum 64-bit; the 14 digits would overflow an int.
  return ((((y * 100LL + mo) * 100 + d) * 100 + h) * 100 + mi) * 100 + se;
}

namespace {

// Why the chart cannot be written to `path`, "" when it can be tried: an
// existing file without --force, a directory that is missing or not writable.
std::string chart_path_problem(const std::string& path, bool force) {
  struct stat st {};
  // lstat does not follow links, so a symbolic link counts as an existing file even when its
  // target is gone. A directory is refused even with --force.
  if (::lstat(path.c_str(), &st) == 0) {
    if (S_ISDIR(st.st_mode)) return "--chart " + printable(path) + ": is a directory";
    if (!force) return printable(path) + " exists; --force overwrites it";
  }
  // The slash stays part of the directory, so "/bandwidth.svg" is checked against "/" and not
  // against an empty path. A name without a slash is checked against the current directory.
  const std::size_t slash = path.rfind('/');
  const std::string dir = slash == std::string::npos ? "." : path.substr(0, slash + 1);
  // Creating a file in a directory takes both write and search permission on it.
  if (::access(dir.c_str(), W_OK | X_OK) != 0)
    return "cannot write " + printable(path) + ": " + printable(dir) + ": " + std::strerror(errno);
  return {};
}

}  // namespace

int run_report(const ReportOptions& o, std::ostream& out, std::ostream& err) {
  const std::int64_t since = o.since.empty() ? -1 : option_date_key(o.since, false);
  const std::int64_t until = o.until.empty() ? -1 : option_date_key(o.until, true);
  if ((!o.since.empty() && since < 0) || (!o.until.empty() && until < 0)) {
    err << "karvold report: --" << (!o.since.empty() && since < 0 ? "since " : "until ")
        << printable(!o.since.empty() && since < 0 ? o.since : o.until)
        << ": not a date; give YYYY-MM-DD, YYYY-MM-DD HH:MM or YYYY-MM-DD HH:MM:SS\n";
    return results::kExitUsage;
  }
  if (const std::string why = option_pair_problem(o); !why.empty()) {
    err << "karvold report: " << why << '\n';
    return results::kExitUsage;
  }
  if (!o.chart.empty() && o.chart != "-" && chart_terminal(o.chart).empty()) {
    err << "karvold report: --chart " << printable(o.chart)
        << ": the name must end in .svg, .png or .pdf (or be - for a text chart)\n";
    return results::kExitUsage;
  }

  // The chart's file is checked before anything is read or printed.
  if (!o.chart.empty() && o.chart != "-") {
    if (const std::string why = chart_path_problem(o.chart, o.force); !why.empty()) {
      err << "karvold report: " << why << '\n';
      return results::kExitFailure;
    }
  }

  // Each record is parsed into a tree that is freed again once read: with
  // the allocator's defaults a fresh process gives the heap's top back and
  // takes it again for nearly every record, faulting its pages in each time
  // (a third of --compare's time over 200 records). Keeping 4 MB past the
  // top stops that.
  mallopt(M_TOP_PAD, 4 << 20);
  // Only what the selection can show is held: the newest tests that pass
  // (all of them for --last 0 or a comparison) and the loads they may meet.
  const bool comparing = o.compare.size() == 2 || o.client_effect.has_value();
  Selection selection;
  selection.last = comparing ? 0 : o.last;
  if (!comparing) selection.match_lower = ascii_lower(o.match);
  selection.since = since;
  selection.until = until;
  selection.all_loads =
      comparing || (selection.last == 0 && selection.match_lower.empty() && since < 0 && until < 0);
  std::vector<std::string> paths = o.files;
  FileNotes dir_failure;
  const bool dir_read = !o.files.empty() || directory_files(o.dir, paths, dir_failure);
  Selected in = read_selected(paths, selection);
  if (!dir_read) in.notes.insert(in.notes.begin(), std::move(dir_failure));
  if (!o.shown_dir.empty()) {
    // A private copy: its files named by the share they came from.
    const std::string copy = o.dir.ends_with('/') ? o.dir : o.dir + "/";
    const std::string shown = o.shown_dir.ends_with('/') ? o.shown_dir : o.shown_dir + "/";
    const auto as_shown = [&](std::string& name) {
      if (name.starts_with(copy))
        name = shown + name.substr(copy.size());
      else if (name == o.dir)
        name = o.shown_dir;
    };
    for (Test& t : in.tests) as_shown(t.file);
    for (FileNotes& n : in.notes) as_shown(n.file);
  }
  for (const FileNotes& n : in.notes)
    if (const std::string s = n.summary(); !s.empty())
      err << "karvold report: " << printable(s) << '\n';
  // Nothing found is still a JSON array for a script reading it.
  const bool json_out = o.format == ReportOptions::Format::json;
  if (in.total == 0) {
    if (json_out) out << "[]\n";
    std::string where = o.files.empty() ? (o.shown_dir.empty() ? o.dir : o.shown_dir) : "";
    for (const std::string& f : o.files) where += (where.empty() ? "" : ", ") + f;
    err << "karvold report: no test found in " << printable(where)
        << (o.files.empty() ? " (no timed.jsonl or timed.dat with a test)" : "") << '\n';
    return results::kExitFailure;
  }

  if (o.compare.size() == 2 || o.client_effect) {
    // The selectors pick among the tests in date order, numbered as --last 0 shows them.
    std::vector<const Test*> all;
    for (const Test& t : in.tests) all.push_back(&t);
    Compared compared;
    const int status =
        o.client_effect
            ? run_client_effect(all, in.loads, *o.client_effect, out, err, &compared)
            : run_compare(all, in.loads, o.compare[0], o.compare[1], out, err, &compared);
    if (status != results::kExitOk || o.chart.empty()) return status;
    // The chart of the figures just printed.
    return draw_script(
        [&](std::string_view terminal) { return compare_chart_script(compared, terminal); }, 25,
        o.chart, o.force, o.gnuplot,
        "chart of B/A in " + std::to_string(compared.rows.size()) + " measurements", out, err);
  }
  std::vector<const Test*> selected;
  for (const Test& t : in.tests) selected.push_back(&t);
  const std::size_t found = in.found;
  // With series, --last counts columns: a series is one.
  const bool series = any_series(selected);
  std::vector<SeriesColumn> columns;
  if (series) {
    columns = series_columns(selected);
    if (o.last > 0 && columns.size() > o.last) {
      columns.erase(columns.begin(), columns.end() - static_cast<std::ptrdiff_t>(o.last));
      std::set<const Test*> kept;
      for (const SeriesColumn& c : columns) kept.insert(c.trials.begin(), c.trials.end());
      std::erase_if(selected, [&](const Test* t) { return !kept.count(t); });
      columns = series_columns(selected);
    }
  } else if (o.last > 0 && selected.size() > o.last) {
    selected.erase(selected.begin(), selected.end() - static_cast<std::ptrdiff_t>(o.last));
  }
  if (selected.empty()) {
    if (json_out) out << "[]\n";
    err << "karvold report: none of the " << in.total << " tests matches the selection\n";
    return results::kExitFailure;
  }

  std::optional<LatencyView> latency;
  if (o.latency || o.timeline) {
    latency = latency_view(selected, in.loads);
    for (const std::string& n : latency->notes) err << "karvold report: " << printable(n) << '\n';
  }
  int status = results::kExitOk;
  if (!o.chart.empty() && series && !o.latency && !o.timeline) {
    const int rows = 25 + 4 * static_cast<int>(columns.size() > 1 ? columns.size() - 1 : 0);
    status = draw_script(
        [&](std::string_view terminal) { return series_chart_script(columns, terminal); }, rows,
        o.chart, o.force, o.gnuplot, "chart of " + std::to_string(columns.size()) + " series", out,
        err);
    if (o.chart == "-") return status;
  } else if (!o.chart.empty()) {
    status = o.timeline  ? draw_timeline(*latency, o.chart, o.force, o.gnuplot, out, err)
             : o.latency ? draw_latency_chart(*latency, o.chart, o.force, o.gnuplot, out, err)
                         : draw_chart(selected, o.chart, o.force, o.gnuplot, out, err);
    if (o.chart == "-") return status;
  }
  switch (o.format) {
    case ReportOptions::Format::table:
      out << selected.size() << " of " << found << " test" << (found == 1 ? "" : "s")
          << (found < in.total ? " selected (" + std::to_string(in.total) + " found)" : " found")
          << ", oldest first" << (selected.size() < found ? " (--last 0 shows all)" : "") << "\n\n";
      if (o.latency)
        write_latency_table(out, *latency);
      else if (series)
        write_series_table(out, columns, o.each_trial);
      else
        write_table(out, selected);
      break;
    case ReportOptions::Format::csv:
      if (o.latency)
        write_latency_csv(out, *latency);
      else
        write_csv(out, selected);
      break;
    case ReportOptions::Format::markdown:
      out << selected.size() << " of " << found << " test" << (found == 1 ? "" : "s")
          << (found < in.total ? " selected (" + std::to_string(in.total) + " found)" : " found")
          << ", oldest first" << (selected.size() < found ? " (--last 0 shows all)" : "") << "\n\n";
      if (o.latency)
        write_latency_markdown(out, *latency);
      else if (series)
        write_series_markdown(out, columns, o.each_trial);
      else
        write_markdown_table(out, selected);
      break;
    case ReportOptions::Format::json:
      if (o.latency)
        write_latency_json(out, *latency);
      else
        write_json(out, selected, series ? series_json(columns) : std::vector<std::string>{});
      break;
  }
  return status;
}

}  // namespace karvold::report
