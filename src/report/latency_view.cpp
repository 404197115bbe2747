// report/latency_view.cpp - the latencies of the selection: read, merged,
// and written as table, CSV, JSON and the percentile chart's script.
#include "report/latency_view.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <map>
#include <nlohmann/json.hpp>
#include <set>
#include <tuple>

#include "files/dos_files.hpp"
#include "report/chart.hpp"
#include "report/markdown.hpp"
#include "report/outputs.hpp"
#include "report/source_files.hpp"
#include "report/text.hpp"
#include "results/line_reader.hpp"
#include "results/records.hpp"

namespace karvold::report {

using nlohmann::json;
using results::LatencyHistogram;
using results::UtcNs;

// An empty histogram gives a count of 0 and leaves the other figures unset, so that the writers
// show them as missing and not as a latency of zero.
LatencyFigures figures_of(const LatencyHistogram& h) {
  LatencyFigures f;
  f.count = h.count();
  if (h.count() == 0) return f;
  const LatencyHistogram::Percentiles p = h.percentiles();
  f.mean_ns = h.mean_ns();
  f.p50_ns = p.p50;
  f.p90_ns = p.p90;
  f.p99_ns = p.p99;
  f.p999_ns = p.p999;
  f.max_ns = h.max_ns();
  return f;
}

// Three significant figures in the largest fitting unit: 12,345 ns gives "12.3us". The limit of
// 999.5 keeps rounding from printing "1000us": 999,499 ns is "999us", while 999,500 ns moves on a
// unit and reads "1.00ms". An absent value is "-".
std::string duration_text(std::optional<std::uint64_t> ns) {
  if (!ns) return "-";
  struct Unit {
    double scale;
    const char* name;
  };
  constexpr Unit kUnits[] = {{1, "ns"}, {1e3, "us"}, {1e6, "ms"}, {1e9, "s"}};
  const double v = static_cast<double>(*ns);
  std::size_t u = 0;
  // The unit in which the figure, rounded to three significant figures, is
  // below 1000.
  while (u + 1 < std::size(kUnits) && v / kUnits[u].scale >= 999.5) ++u;
  // The limits below lie where rounding would carry into another digit. 9,996 ns is 9.996 us,
  // which two decimals would show as "10.00us"; from 9.995 on one decimal is used, giving
  // "10.0us". Nanoseconds are whole already and get no decimals.
  const double x = v / kUnits[u].scale;
  char buf[32];
  if (u == 0 || x >= 99.95)
    std::snprintf(buf, sizeof buf, "%.0f%s", x, kUnits[u].name);
  else if (x >= 9.995)
    std::snprintf(buf, sizeof buf, "%.1f%s", x, kUnits[u].name);
  else
    std::snprintf(buf, sizeof buf, "%.2f%s", x, kUnits[u].name);
  return buf;
}

namespace {

// ---------------------------------------------------------------------------
// Reading.

std::string pass_name(int block, int op) {
  // Both arguments index their tables unchecked. read_passes drops a measurement with an unknown
  // block before it builds a pass, and merged passes take their indices from those.
  return std::to_string(kBlocks[static_cast<std::size_t>(block)]) + " " +
         std::string(kOperations[static_cast<std::size_t>(op)].label);
}

std::string test_name(const TestLatency& t) {
  return "test #" + std::to_string(t.number) + " (" + printable(t.test->file) + " line " +
         std::to_string(t.test->line) + ")";
}

// A pass's figures: those computed from its histogram, or where the
// histogram was rejected those its record states beside it.
LatencyFigures pass_figures(const results::PassLatency& l) {
  // Stated figures let a pass keep its row in the tables although its histogram cannot be used;
  // merge_view leaves such a pass out, since figures alone cannot be added up.
  if (l.rejected.empty()) return figures_of(l.histogram);
  LatencyFigures f;
  f.count = l.stated.count.value_or(0);
  f.mean_ns = l.stated.mean_ns;
  f.p50_ns = l.stated.p50_ns;
  f.p90_ns = l.stated.p90_ns;
  f.p99_ns = l.stated.p99_ns;
  f.p999_ns = l.stated.p999_ns;
  f.max_ns = l.stated.max_ns;
  return f;
}

void read_passes(const results::TestRecord& record, TestLatency& t,
                 std::vector<std::string>& notes) {
  // Without server times of its own a pass is placed after the ones before
  // it, from the moment flag.srt was stamped: the passes run back to back.
  std::optional<UtcNs> next;
  // A test without a window starts with no known moment, so its passes get no estimate until one
  // with server times of its own sets `next`.
  if (t.test->window) next = t.test->window->srt_server;
  for (const results::Measurement& m : record.measurements) {
    // A negative index marks a block size that kBlocks does not hold; it is passed over here,
    // before anything can use it as an index.
    const int b = block_index(m.block);
    const int o = static_cast<int>(results::operation_index(m.operation));
    if (b < 0) continue;
    PassPlace place{b, o, std::nullopt, std::nullopt, false};
    std::optional<UtcNs> start, stop;
    if (m.latency) {
      start = m.latency->start_server_utc;
      stop = m.latency->stop_server_utc;
    }
    // The record's own stamps are taken only as a pair in order; equal ones pass. With one
    // missing, or the stop before the start, the pass falls through to the estimate.
    if (start && stop && *stop >= *start) {
      place.start = start;
      place.stop = stop;
      next = stop;
    } else if (next && m.elapsed_ns > 0 && m.elapsed_ns <= results::kLargestWhole &&
               *next <= results::kLatestUtc - static_cast<UtcNs>(m.elapsed_ns)) {
      // A pass's time within the readers' range, placed only where its end
      // stays a time they take.
      place.start = next;
      // The sum cannot go beyond kLatestUtc: the condition above subtracts the elapsed time from
      // that limit instead of adding it to `next`, so the addition happens only once it is known
      // to fit. A pass estimated from 100 with 20 elapsed ends at 120, where the next one begins.
      place.stop = *next + static_cast<UtcNs>(m.elapsed_ns);
      place.estimated = true;
      next = place.stop;
    } else {
      // With neither stamps nor a usable elapsed time the end of this pass is unknown, and so is
      // the start of the next. The chain stays broken until a pass brings its own stamps.
      next.reset();
    }
    // Every measurement of a known block gets a place, with or without times and before the check
    // for latencies; `passes` holds only those that recorded latencies.
    t.places.push_back(place);
    if (!m.latency) continue;

    // A record's latency is only ever written for a pass timed transfer by
    // transfer: its rate includes the clock reads.
    PassLatency p;
    p.block = b;
    p.op = o;
    // These are the stamps of the record, never the estimate kept in `place`, so the CSV and JSON
    // leave the times empty or null where the record has none.
    p.start_server = start;
    p.stop_server = stop;
    p.timed = true;
    if (m.latency->rejected.empty())
      p.histogram = m.latency->histogram;
    else
      notes.push_back(test_name(t) + ", " + pass_name(b, o) +
                      ": histogram skipped: " + printable(m.latency->rejected));
    // Set for a rejected histogram too: p.histogram then stays empty, and the figures are the
    // stated ones.
    p.figures = pass_figures(*m.latency);
    t.passes.push_back(std::move(p));
  }
  // The tables list passes by block, then operation, whatever order the record has. `places` keeps
  // the record's order, which is the order the estimates were chained in.
  std::sort(t.passes.begin(), t.passes.end(), [](const PassLatency& a, const PassLatency& c) {
    return std::tie(a.block, a.op) < std::tie(c.block, c.op);
  });
}

std::string run_name(const results::GatheredLoad& g) {
  return "station " + std::to_string(g.record.station) + " " + printable(g.record.load) +
         " load (" + printable(g.file) + ")";
}

LoadRunLatency run_latency(std::size_t test, const results::GatheredLoad& g,
                           std::vector<std::string>& notes) {
  // The caller must have checked that the run has latencies, as they are dereferenced here without
  // a test. The result keeps a pointer to `g`, so the gathered loads must outlive the view.
  LoadRunLatency run;
  run.test = test;
  run.run = &g;
  const results::LoadLatency& l = *g.record.latency;
  // Names and histograms are parallel lists; the loop ends with the shorter one, so a name without
  // a histogram is dropped.
  for (std::size_t k = 0; k < l.operations.size() && k < l.whole.size(); ++k) {
    OperationLatency op;
    op.name = printable(l.operations[k]);
    // A rejection is kept as the operation's name, a colon and the reason. The search uses the raw
    // name, since the printable form may differ from what the list holds; the colon keeps "read"
    // from matching an entry for "read ahead".
    const std::string prefix = l.operations[k] + ": ";
    const auto rejected = std::find_if(
        l.rejected.begin(), l.rejected.end(),
        [&](const std::string& r) { return r.compare(0, prefix.size(), prefix) == 0; });
    if (rejected != l.rejected.end()) {
      notes.push_back(run_name(g) + ", " + op.name +
                      ": histogram skipped: " + printable(rejected->substr(prefix.size())));
    } else {
      // Points into the gathered record instead of copying the buckets. It stays null for a
      // rejected histogram, which is how the writers and merge_view tell the two apart.
      op.histogram = &l.whole[k];
      op.figures = figures_of(l.whole[k]);
    }
    // A rejected operation is still added, so that its row appears with "-" for its figures.
    run.operations.push_back(std::move(op));
  }
  return run;
}

void merge_view(LatencyView& v) {
  // Keyed by block and operation index, so that the walk over the map further down yields
  // merged_passes already in the tables' order, without a sort.
  std::map<std::pair<int, int>, MergedPass> passes;
  for (const TestLatency& t : v.tests)
    for (const PassLatency& p : t.passes) {
      if (!p.histogram) continue;
      MergedPass& m = passes[{p.block, p.op}];
      m.block = p.block;
      m.op = p.op;
      // Counts the histograms that were added; a pass whose histogram was rejected was passed over
      // above.
      ++m.tests;
      m.histogram.merge(*p.histogram);
    }
  for (auto& [key, m] : passes) v.merged_passes.push_back(std::move(m));
  // Holds positions in merged_loads, not pointers, because push_back may move the elements.
  std::map<std::pair<std::string, std::string>, std::size_t> at;
  for (const LoadRunLatency& r : v.loads)
    for (const OperationLatency& o : r.operations) {
      if (!o.histogram) continue;
      // Load and operation are both joined by their printable form, so runs whose names print
      // alike share one row.
      const std::string load = printable(r.run->record.load);
      auto [it, fresh] = at.try_emplace({load, o.name}, v.merged_loads.size());
      if (fresh) v.merged_loads.push_back({load, o.name, 0, {}});
      MergedLoad& m = v.merged_loads[it->second];
      ++m.runs;
      m.histogram.merge(*o.histogram);
    }
  // Sorting makes the positions in `at` stale, so it has to wait until the last histogram is
  // merged.
  std::sort(v.merged_loads.begin(), v.merged_loads.end(),
            [](const MergedLoad& a, const MergedLoad& b) {
              return std::tie(a.load, a.operation) < std::tie(b.load, b.operation);
            });
}

}  // namespace

// `lines` runs parallel to `tests`. An empty or missing line leaves a test without passes and
// without a note; a line that no longer parses leaves a note. Loads are joined by the test's
// window in either case.
LatencyView latency_view(const std::vector<const Test*>& tests,
                         std::span<const results::GatheredLoad> loads,
                         const std::vector<std::string>& lines) {
  LatencyView v;
  const results::LoadJoin join(loads);
  for (std::size_t i = 0; i < tests.size(); ++i) {
    TestLatency t;
    t.test = tests[i];
    t.number = tests[i]->number;
    // The conditional yields a temporary string, which the reference keeps alive to the end of
    // this round of the loop.
    const std::string& line = i < lines.size() ? lines[i] : std::string();
    if (!line.empty()) {
      if (const std::optional<results::TestRecord> r = results::test_record_of_line(line))
        read_passes(*r, t, v.notes);
      else
        v.notes.push_back(test_name(t) + ": its record could not be read again");
    }
    // One entry per test, even an empty one, keeps v.tests in step with `tests`: the writers match
    // a load run to its test by this index. `t` has been moved from after this line, so the rest
    // reads tests[i].
    v.tests.push_back(std::move(t));
    // Without a window there is no span of time to look for loads in.
    if (!tests[i]->window) continue;
    for (std::size_t k : join.indices(*tests[i]->window))
      if (loads[k].record.latency) v.loads.push_back(run_latency(i, loads[k], v.notes));
  }
  // Merging comes last because it walks the finished lists of tests and loads.
  merge_view(v);
  return v;
}

LatencyView latency_view(const std::vector<const Test*>& tests,
                         std::span<const results::GatheredLoad> loads) {
  // One reader serves all the tests. A record whose bytes cannot be had becomes an empty line,
  // which keeps `lines` in step with `tests` and which the other overload passes over in silence.
  RecordLines reader;
  std::vector<std::string> lines;
  lines.reserve(tests.size());
  for (const Test* t : tests) lines.push_back(reader.bytes_of(*t).value_or(std::string()));
  return latency_view(tests, loads, lines);
}

// ---------------------------------------------------------------------------
// Table.

namespace {

constexpr std::size_t kLabelWidth = 19;
constexpr std::size_t kLongestLabel = 40;
constexpr std::size_t kCountWidth = 9;
constexpr std::size_t kFigureWidth = 7;
// The same order as the figures in figure_row and markdown_figures; a change here must be made in
// both, or values end up under the wrong head.
constexpr const char* kFigureHeads[] = {"mean", "p50", "p90", "p99", "p99.9", "max"};

// A text that fills or exceeds its column is not cut but gets one space in front, so figures never
// run together: in a width of 4, "12" becomes "  12" and "12345" becomes " 12345".
std::string right(const std::string& s, std::size_t width) {
  return s.size() >= width ? " " + s : std::string(width - s.size(), ' ') + s;
}

std::string trimmed(std::string s) {
  while (!s.empty() && s.back() == ' ') s.pop_back();
  return s;
}

// Adding 0.5 before the cast, which drops the fraction, rounds to the nearest nanosecond: a mean
// of 850.6 prints as "851ns".
std::string mean_text(const LatencyFigures& f) {
  if (!f.mean_ns) return "-";
  // A damaged record's mean may lie beyond any duration: held within 64 bits.
  return duration_text(static_cast<std::uint64_t>(std::min(*f.mean_ns, 1.8e19) + 0.5));
}

// `merged`: how many histograms the row adds up, in a last column; `width`:
// the label column's, a space after the longest label.
std::string figure_row(std::size_t width, const std::string& label, const LatencyFigures& f,
                       bool known, std::size_t merged = 0) {
  std::string s = fit(label, width - 1);
  s.resize(width, ' ');
  // A count of 0 is printed only where the histogram was read. With `known` false, as for a
  // rejected load histogram, it becomes "-", since nothing is known about the number of requests.
  s += right(known || f.count ? std::to_string(f.count) : "-", kCountWidth);
  const std::string figures[] = {mean_text(f),
                                 duration_text(f.p50_ns),
                                 duration_text(f.p90_ns),
                                 duration_text(f.p99_ns),
                                 duration_text(f.p999_ns),
                                 duration_text(f.max_ns)};
  for (const std::string& x : figures) s += right(x, kFigureWidth + 1);
  // 0 stands for a row outside the merged table, which has no such column; a merged row adds up at
  // least one histogram.
  if (merged) s += right(std::to_string(merged), 4);
  return trimmed(s);
}

// Uses the widths of figure_row, including the 4 of the last column, so that the heads stand over
// their figures.
std::string head_row(std::size_t width, const std::string& last = "") {
  std::string s(width, ' ');
  s += right("count", kCountWidth);
  for (const char* h : kFigureHeads) s += right(h, kFigureWidth + 1);
  if (!last.empty()) s += right(last, 4);
  return s;
}

// The label column: wide enough for every label of the view, so that none
// is cut.
std::size_t label_width(const LatencyView& v) {
  // Lengths are taken of the labels as the table builds them: 2 more for the indent of a load's
  // operation, 1 more for the space between load and operation in a merged row. A longest label of
  // 8 gives the minimum width of 19, one of 25 gives 26, and one of 60 gives 41, where figure_row
  // cuts it to 40.
  std::size_t longest = 0;
  for (const TestLatency& t : v.tests)
    for (const PassLatency& p : t.passes)
      longest = std::max(longest, pass_name(p.block, p.op).size());
  for (const LoadRunLatency& r : v.loads)
    for (const OperationLatency& o : r.operations) longest = std::max(longest, 2 + o.name.size());
  for (const MergedLoad& m : v.merged_loads)
    longest = std::max(longest, m.load.size() + 1 + m.operation.size());
  // A name beyond any the program writes (another tool's record) is cut.
  return std::clamp(longest + 1, kLabelWidth, kLongestLabel + 1);
}

}  // namespace

// Does not print v.notes, unlike the Markdown and JSON writers: a rejected histogram shows here
// only through its "-" or its stated figures.
void write_latency_table(std::ostream& out, const LatencyView& v) {
  const std::size_t width = label_width(v);
  // Becomes true with the first test that has something to show; the closing remark on how
  // requests were timed is left out when no test does.
  bool any = false;
  for (std::size_t i = 0; i < v.tests.size(); ++i) {
    const TestLatency& t = v.tests[i];
    out << (i ? "\n" : "") << "#" << t.number << " " << iso_local(*t.test);
    if (!t.test->comment.empty()) out << "  " << trimmed(fit(t.test->comment, 50));
    out << '\n';
    // r.test is the position in v.tests, not the number printed after "#".
    const bool loads = std::any_of(v.loads.begin(), v.loads.end(),
                                   [i](const LoadRunLatency& r) { return r.test == i; });
    if (t.passes.empty() && !loads) {
      out << "  no latencies (karvold test --latency and load --latency record them)\n";
      continue;
    }
    any = true;
    out << head_row(width) << '\n';
    // Reached only when a load overlapping the test recorded latencies but the test itself did
    // not.
    if (t.passes.empty()) out << "  no pass timed request by request\n";
    for (const PassLatency& p : t.passes)
      out << figure_row(width, pass_name(p.block, p.op), p.figures, true) << '\n';
    for (const LoadRunLatency& r : v.loads) {
      if (r.test != i) continue;
      const results::LoadRecord& rec = r.run->record;
      out << "station " << rec.station << " " << printable(rec.load) << " load, "
          << printable(r.run->file) << '\n';
      for (const OperationLatency& o : r.operations)
        out << figure_row(width, "  " + o.name, o.figures, o.histogram != nullptr) << '\n';
    }
  }
  // The view may hold tables and still have nothing to merge, when each histogram was rejected and
  // only stated figures remain.
  if (!v.merged_passes.empty() || !v.merged_loads.empty()) {
    out << "\nMerged over the selection (histograms added; n: how many):\n"
        << head_row(width, "n") << '\n';
    // The figures are worked out from the added histograms, because percentiles of separate tests
    // cannot be averaged into that of the whole.
    for (const MergedPass& m : v.merged_passes)
      out << figure_row(width, pass_name(m.block, m.op), figures_of(m.histogram), true, m.tests)
          << '\n';
    for (const MergedLoad& m : v.merged_loads)
      out << figure_row(width, m.load + " " + m.operation, figures_of(m.histogram), true, m.runs)
          << '\n';
  }
  if (any)
    out << "\nEach request timed on its own in a closed loop (each waits for the one\n"
           "before it); percentiles within 0.4% of the recorded values (the histograms'\n"
           "buckets).\n";
}

// ---------------------------------------------------------------------------
// Markdown: the same tables as pipe tables.

namespace {

// Fills the cells in the order of markdown_head. A nonzero `merged` adds a last cell, so it must
// go with a head made with `merged` true.
TableRow markdown_figures(const std::string& label, const LatencyFigures& f, bool known,
                          std::size_t merged = 0) {
  TableRow r{label, {}};
  r.cells.push_back({known || f.count ? std::to_string(f.count) : "-"});
  for (const std::string& x :
       {mean_text(f), duration_text(f.p50_ns), duration_text(f.p90_ns), duration_text(f.p99_ns),
        duration_text(f.p999_ns), duration_text(f.max_ns)})
    r.cells.push_back({x});
  if (merged) r.cells.push_back({std::to_string(merged)});
  return r;
}

TableRow markdown_head(const std::string& first, bool merged) {
  TableRow r{first, {{"count"}}};
  for (const char* h : kFigureHeads) r.cells.push_back({h});
  if (merged) r.cells.push_back({"n"});
  return r;
}

}  // namespace

void write_latency_markdown(std::ostream& out, const LatencyView& v) {
  bool any = false;
  // Each test with latencies gets a table of its own, in which the loads' rows follow the passes.
  for (std::size_t i = 0; i < v.tests.size(); ++i) {
    const TestLatency& t = v.tests[i];
    out << (i ? "\n" : "") << "**"
        << markdown_text("#" + std::to_string(t.number) + " " + iso_local(*t.test)) << "**";
    if (!t.test->comment.empty()) out << " " << markdown_text(t.test->comment);
    out << "\n\n";
    const bool loads = std::any_of(v.loads.begin(), v.loads.end(),
                                   [i](const LoadRunLatency& r) { return r.test == i; });
    if (t.passes.empty() && !loads) {
      out << "No latencies (karvold test --latency and load --latency record them).\n";
      continue;
    }
    any = true;
    std::vector<TableRow> rows{markdown_head("Pass", false)};
    // A row with a label and no cells carries a remark; the same form serves below as a heading
    // for a load run, with its operations in the rows after it.
    if (t.passes.empty()) rows.push_back({"no pass timed request by request", {}});
    for (const PassLatency& p : t.passes)
      rows.push_back(markdown_figures(pass_name(p.block, p.op), p.figures, true));
    for (const LoadRunLatency& r : v.loads) {
      if (r.test != i) continue;
      const results::LoadRecord& rec = r.run->record;
      rows.push_back({"station " + std::to_string(rec.station) + " " + printable(rec.load) +
                          " load, " + printable(r.run->file),
                      {}});
      for (const OperationLatency& o : r.operations)
        rows.push_back(markdown_figures("  " + o.name, o.figures, o.histogram != nullptr));
    }
    write_markdown_rows(out, rows);
  }
  if (!v.merged_passes.empty() || !v.merged_loads.empty()) {
    out << "\nMerged over the selection (histograms added; n: how many):\n\n";
    std::vector<TableRow> rows{markdown_head("", true)};
    for (const MergedPass& m : v.merged_passes)
      rows.push_back(
          markdown_figures(pass_name(m.block, m.op), figures_of(m.histogram), true, m.tests));
    for (const MergedLoad& m : v.merged_loads)
      rows.push_back(
          markdown_figures(m.load + " " + m.operation, figures_of(m.histogram), true, m.runs));
    write_markdown_rows(out, rows);
  }
  // v.notes is always added, even when no test had a table, so that a record that could not be
  // read is still mentioned. The remark on timing needs at least one table.
  std::vector<std::pair<std::string, std::string>> notes;
  if (any)
    notes.emplace_back("",
                       "Each request timed on its own in a closed loop (each waits for the one "
                       "before it); percentiles within 0.4% of the recorded values (the "
                       "histograms' buckets).");
  for (const std::string& n : v.notes) notes.emplace_back("", n);
  write_markdown_notes(out, "Notes:", notes);
}

// ---------------------------------------------------------------------------
// CSV.

namespace {

// Spreadsheets take a cell that begins with one of these four characters for a formula; the
// apostrophe makes it text, so =1+2 is written as '=1+2. It is put on before quoting, so that it
// ends up inside the quotes.
std::string csv_cell(const std::string& s) {
  std::string t =
      !s.empty() && (s[0] == '=' || s[0] == '+' || s[0] == '-' || s[0] == '@') ? "'" + s : s;
  if (t.find_first_of(",\"\r\n") == std::string::npos) return t;
  // A quote inside a quoted cell is doubled: a,"b" becomes "a,""b""".
  std::string q = "\"";
  for (char c : t) {
    if (c == '"') q += '"';
    q += c;
  }
  return q + "\"";
}

// An absent figure is an empty cell, so that it cannot be mistaken for a latency of 0.
std::string opt_text(std::optional<std::uint64_t> v) {
  return v ? std::to_string(*v) : "";
}

std::string mean_csv(const LatencyFigures& f) {
  if (!f.mean_ns) return "";
  char buf[32];
  std::snprintf(buf, sizeof buf, "%.1f", *f.mean_ns);
  return buf;
}

}  // namespace

void write_latency_csv(std::ostream& out, const LatencyView& v) {
  // Each row below must give 18 fields in this order: nine in its head, up to "merged", seven from
  // `figures`, and two in its tail for the server times. Nothing checks the number, so a new
  // column has to be added to every call of `row`.
  constexpr const char* kHeader[] = {"scope",
                                     "test",
                                     "date",
                                     "station",
                                     "load",
                                     "record",
                                     "block",
                                     "operation",
                                     "merged",
                                     "count",
                                     "mean_ns",
                                     "p50_ns",
                                     "p90_ns",
                                     "p99_ns",
                                     "p999_ns",
                                     "max_ns",
                                     "start_server_utc",
                                     "stop_server_utc"};
  // All fields go through csv_cell here, the header's included, so callers pass plain text. Lines
  // end in CR LF, the usual form for CSV.
  auto put = [&out](const std::vector<std::string>& fields) {
    for (std::size_t i = 0; i < fields.size(); ++i) out << (i ? "," : "") << csv_cell(fields[i]);
    out << "\r\n";
  };
  // Where the histogram was rejected and no count is known, the count is left empty, matching the
  // "-" of the table.
  auto figures = [](const LatencyFigures& f, bool known) {
    return std::vector<std::string>{known || f.count ? std::to_string(f.count) : "",
                                    mean_csv(f),
                                    opt_text(f.p50_ns),
                                    opt_text(f.p90_ns),
                                    opt_text(f.p99_ns),
                                    opt_text(f.p999_ns),
                                    opt_text(f.max_ns)};
  };
  auto row = [&](std::vector<std::string> head, const LatencyFigures& f, bool known,
                 std::vector<std::string> tail) {
    for (std::string& x : figures(f, known)) head.push_back(std::move(x));
    for (std::string& x : tail) head.push_back(std::move(x));
    put(head);
  };
  auto utc = [](const std::optional<UtcNs>& t) { return t ? results::format_utc(*t) : ""; };
  put(std::vector<std::string>(std::begin(kHeader), std::end(kHeader)));
  for (std::size_t i = 0; i < v.tests.size(); ++i) {
    const TestLatency& t = v.tests[i];
    const std::string n = std::to_string(t.number), date = iso_local(*t.test);
    // A test whose station is 0 gets an empty cell; `merged` stays empty too, since the row stands
    // for a single pass.
    for (const PassLatency& p : t.passes)
      row({"pass", n, date, t.test->station ? std::to_string(t.test->station) : "", "", "",
           std::to_string(kBlocks[static_cast<std::size_t>(p.block)]),
           std::string(kOperations[static_cast<std::size_t>(p.op)].key), ""},
          p.figures, true, {utc(p.start_server), utc(p.stop_server)});
    for (const LoadRunLatency& r : v.loads) {
      if (r.test != i) continue;
      for (const OperationLatency& o : r.operations)
        row({"load", n, date, std::to_string(r.run->record.station), printable(r.run->record.load),
             printable(r.run->file), "", o.name, ""},
            o.figures, o.histogram != nullptr, {"", ""});
    }
  }
  // Merged rows belong to no single test, so test, date, station and times stay empty; "merged"
  // tells how many histograms were added.
  for (const MergedPass& m : v.merged_passes)
    row({"merged_pass", "", "", "", "", "",
         std::to_string(kBlocks[static_cast<std::size_t>(m.block)]),
         std::string(kOperations[static_cast<std::size_t>(m.op)].key), std::to_string(m.tests)},
        figures_of(m.histogram), true, {"", ""});
  for (const MergedLoad& m : v.merged_loads)
    row({"merged_load", "", "", "", m.load, "", "", m.operation, std::to_string(m.runs)},
        figures_of(m.histogram), true, {"", ""});
}

// ---------------------------------------------------------------------------
// JSON.

namespace {

// The keys are there for every figure, with null for an absent one, so a reader need not test
// whether a key exists.
json figures_json(const LatencyFigures& f) {
  auto opt = [](const std::optional<std::uint64_t>& x) { return x ? json(*x) : json(nullptr); };
  return {{"count", f.count},        {"mean_ns", f.mean_ns ? json(*f.mean_ns) : json(nullptr)},
          {"p50_ns", opt(f.p50_ns)}, {"p90_ns", opt(f.p90_ns)},
          {"p99_ns", opt(f.p99_ns)}, {"p999_ns", opt(f.p999_ns)},
          {"max_ns", opt(f.max_ns)}};
}

}  // namespace

void write_latency_json(std::ostream& out, const LatencyView& v) {
  json tests = json::array();
  for (std::size_t i = 0; i < v.tests.size(); ++i) {
    const TestLatency& t = v.tests[i];
    json passes = json::array();
    for (const PassLatency& p : t.passes) {
      json j = figures_json(p.figures);
      j["block"] = kBlocks[static_cast<std::size_t>(p.block)];
      j["operation"] = kOperations[static_cast<std::size_t>(p.op)].key;
      j["timed"] = p.timed;
      // A default json value is null; it stands for a missing stamp here and for a rejected
      // histogram two lines on.
      j["start_server_utc"] = p.start_server ? json(results::format_utc(*p.start_server)) : json();
      j["stop_server_utc"] = p.stop_server ? json(results::format_utc(*p.stop_server)) : json();
      j["histogram"] = p.histogram ? results::histogram_to_json(*p.histogram) : json();
      passes.push_back(std::move(j));
    }
    json loads = json::array();
    for (const LoadRunLatency& r : v.loads) {
      if (r.test != i) continue;
      json ops = json::array();
      for (const OperationLatency& o : r.operations) {
        json j = figures_json(o.figures);
        j["operation"] = o.name;
        j["histogram"] = o.histogram ? results::histogram_to_json(*o.histogram) : json();
        ops.push_back(std::move(j));
      }
      // The load's name and file go in as recorded, where the tables use their printable form; the
      // escaping when the document is dumped takes care of control characters. The operation's
      // name was made printable in run_latency.
      loads.push_back({{"station", r.run->record.station},
                       {"load", r.run->record.load},
                       {"record", r.run->file},
                       {"start_utc", results::format_utc(r.run->record.start_utc)},
                       {"operations", std::move(ops)}});
    }
    tests.push_back({{"test", t.number},
                     {"date", iso_local(*t.test)},
                     {"file", t.test->file},
                     {"line", t.test->line},
                     {"passes", std::move(passes)},
                     {"loads", std::move(loads)}});
  }
  json merged_passes = json::array(), merged_loads = json::array();
  for (const MergedPass& m : v.merged_passes) {
    // Figures of the merged histogram itself, computed just as in the tables, with the buckets
    // beside them so that a reader can merge further.
    json j = figures_json(figures_of(m.histogram));
    j["block"] = kBlocks[static_cast<std::size_t>(m.block)];
    j["operation"] = kOperations[static_cast<std::size_t>(m.op)].key;
    j["tests"] = m.tests;
    j["histogram"] = results::histogram_to_json(m.histogram);
    merged_passes.push_back(std::move(j));
  }
  for (const MergedLoad& m : v.merged_loads) {
    json j = figures_json(figures_of(m.histogram));
    j["load"] = m.load;
    j["operation"] = m.operation;
    j["runs"] = m.runs;
    j["histogram"] = results::histogram_to_json(m.histogram);
    merged_loads.push_back(std::move(j));
  }
  const json doc = {
      {"tests", std::move(tests)},
      {"merged", {{"passes", std::move(merged_passes)}, {"loads", std::move(merged_loads)}}},
      {"skipped", v.notes}};
  // Everything beyond ASCII escaped: no control character reaches a terminal.
  out << doc.dump(1, ' ', true, json::error_handler_t::replace) << '\n';
}

// ---------------------------------------------------------------------------
// The percentile chart.

std::string latency_chart_script(const LatencyView& v, std::string_view terminal) {
  // gnuplot's "dumb" terminal draws with characters; it gets a simpler layout, and curves told
  // apart by point type alone. substr takes a shorter name as it is.
  const bool text = terminal.substr(0, 4) == "dumb";
  struct Percentile {
    const char* label;
    double q;
    int dash;
  };
  // The colour and point of a curve stand for its operation, the dash for its percentile.
  constexpr Percentile kPercentiles[] = {{"p50", 0.5, 1}, {"p99", 0.99, 2}, {"p99.9", 0.999, 3}};
  // Indexed by operation, as is kPoint: both need an entry for each one in kOperations.
  constexpr const char* kColours[] = {"#1f77b4", "#d62728", "#2ca02c", "#9467bd"};
  constexpr int kPoint[] = {7, 5, 9, 13};
  // Counts tests that have passes, so that a selected test without latencies does not turn the
  // title into "tests merged".
  std::size_t tests = 0;
  for (const TestLatency& t : v.tests) tests += t.passes.empty() ? 0 : 1;

  std::string s = "set terminal " + std::string(terminal) + "\nset encoding utf8\n";
  std::string title = "Latency by block size";
  if (tests == 1) {
    for (const TestLatency& t : v.tests)
      if (!t.passes.empty())
        title += ", test #" + std::to_string(t.number) + " " + iso_local(*t.test);
  } else if (tests > 1) {
    title += ", " + std::to_string(tests) + " tests merged";
  }
  s += "set title " + gnuplot_quoted(title) + " noenhanced\n";
  s += "set xlabel 'Block size (bytes)'\n";
  s += text ? "set ylabel 'ms' norotate\nset lmargin 12\n"
            : "set ylabel 'Latency of one transfer (ms)'\n";
  // Ticks are set at the block sizes alone, as the powers gnuplot would choose on its own need not
  // match them.
  s += "set logscale x 2\nset xrange [400:21000]\nset xtics (";
  for (std::size_t b = 0; b < kBlocks.size(); ++b)
    s += (b ? ", '" : "'") + std::to_string(kBlocks[b]) + "' " + std::to_string(kBlocks[b]);
  s += ")\nset logscale y 10\nset format y '%g'\n";
  s += text ? "set key below Left reverse noenhanced\n"
            : "set grid\nset key outside right top vertical noenhanced\n";
  // The data blocks go straight into the script while the curves' clauses wait here, because
  // gnuplot needs a named block defined before the plot command that uses it.
  std::vector<std::string> plots;
  for (std::size_t op = 0; op < kOperations.size(); ++op)
    for (std::size_t q = 0; q < std::size(kPercentiles); ++q) {
      std::string data;
      // merged_passes is ordered by block, so the points of one operation come out in the order of
      // kBlocks and the line joins neighbouring sizes.
      for (const MergedPass& m : v.merged_passes) {
        // The check for an empty histogram must stay ahead of the quantile below, which is
        // dereferenced without a test.
        if (m.op != static_cast<int>(op) || m.histogram.count() == 0) continue;
        char line[64];
        // Nanoseconds to milliseconds: 1,250,000 ns is written as 1.250000.
        std::snprintf(line, sizeof line, "%d %.6f\n", kBlocks[static_cast<std::size_t>(m.block)],
                      static_cast<double>(*m.histogram.value_at_quantile(kPercentiles[q].q)) / 1e6);
        data += line;
      }
      if (data.empty()) continue;
      // Operation and percentile make the name unique: the third percentile of the second
      // operation is "$o1q2".
      const std::string name = "$o" + std::to_string(op) + "q" + std::to_string(q);
      s += name + " << EOD\n" + data + "EOD\n";
      const std::string title = std::string(kOperations[op].label) + " " + kPercentiles[q].label;
      // Without colours or dashes each curve needs its own point type. The 3 is the number of
      // percentiles: operation 1 with percentile 2 gets 1 * 3 + 2 + 1 = 6, and operation 2 starts
      // at 7. Adding a percentile means changing it.
      if (text)
        plots.push_back(name + " with linespoints pt " + std::to_string(op * 3 + q + 1) +
                        " title " + gnuplot_quoted(" " + title));
      else
        plots.push_back(name + " with linespoints lw 2 lc rgb '" + kColours[op] + "' dt " +
                        std::to_string(kPercentiles[q].dash) + " pt " + std::to_string(kPoint[op]) +
                        " ps 1.2 title " + gnuplot_quoted(title));
    }
  // A plot command needs something to plot: NaN draws nothing, but lets the frame and the label
  // appear. The range is given because a logarithmic axis has no data here to take it from.
  if (plots.empty()) {
    s += "set label 1 'no pass timed request by request' at graph 0.5, 0.5 center\n";
    s += "set yrange [0.001:1]\n";
    plots.push_back("NaN notitle");
  }
  s += "plot ";
  // The clauses are joined by a comma and a backslash at the line's end, so that gnuplot reads
  // them as one command.
  for (std::size_t i = 0; i < plots.size(); ++i) s += (i ? ", \\\n     " : "") + plots[i];
  return s + "\n";
}

}  // namespace karvold::report
