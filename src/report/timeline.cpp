// report/timeline.cpp - the timeline's data and its gnuplot script.
#include "report/timeline.hpp"

#include <algorithm>
#include <cmath>
#include <cstdio>

#include "report/chart.hpp"
#include "report/outputs.hpp"
#include "report/text.hpp"
#include "results/records.hpp"

namespace karvold::report {

using results::UtcNs;

namespace {

// Puts one test's passes and its load runs' p99 values on a common axis, in seconds after an
// origin on the server's clock, and writes that as a gnuplot script. timeline_of() settles the
// origin first, because every span and point is measured from it; without one it returns early
// with a note. timeline_script() works from the Timeline alone, and the terminal's name chooses
// between a text and a coloured layout. draw_timeline() joins the two: it prints the notes, then
// gives draw_script() a callback that builds the script for a terminal.
double seconds_between(UtcNs from, UtcNs to) {
  // The subtraction comes before the cast, so the double has to hold only the short span and not
  // two full clock values.
  return static_cast<double>(to - from) / 1e9;
}

}  // namespace

Timeline timeline_of(const LatencyView& v) {
  Timeline tl;
  if (v.tests.empty()) return tl;
  // The position is kept beside the test's number: load runs refer to their test by position,
  // while the notes and the title show the number.
  const std::size_t index = v.tests.size() - 1;
  const TestLatency& t = v.tests[index];
  tl.test = t.number;
  tl.date = iso_local(*t.test);
  if (v.tests.size() > 1)
    tl.notes.push_back("timeline of test #" + std::to_string(t.number) +
                       ", the last of the selection (--last 1 --match TEXT picks another)");
  // A flag window gives both the origin and a first end of the axis. Without it the earliest pass
  // start is searched for, so the order of the places does not matter.
  if (t.test->window) {
    tl.origin = t.test->window->srt_server;
    tl.origin_is = "flag.srt";
    tl.end_s = seconds_between(*tl.origin, t.test->window->fin_server);
  } else {
    for (const PassPlace& p : t.places)
      if (p.start && (!tl.origin || *p.start < *tl.origin)) tl.origin = p.start;
    tl.origin_is = "the first pass's start";
  }
  // Reached with no origin when there is no window and not one pass has a start time.
  if (!tl.origin) {
    tl.notes.push_back("test #" + std::to_string(t.number) +
                       ": its passes cannot be placed on the server's clock (the record holds "
                       "no server times and no flag.srt)");
    return tl;
  }
  std::size_t unplaced = 0, estimated = 0;
  for (const PassPlace& p : t.places) {
    if (!p.start || !p.stop) {
      ++unplaced;
      continue;
    }
    // The flag adds 0 or 1, which gives the count for the note below.
    estimated += p.estimated;
    tl.spans.push_back({p.block, p.op, seconds_between(*tl.origin, *p.start),
                        seconds_between(*tl.origin, *p.stop), p.estimated});
    // A pass that stops after the window's end widens the axis; without a window end_s starts at 0
    // and grows to the latest stop.
    tl.end_s = std::max(tl.end_s, tl.spans.back().stop_s);
  }
  if (t.places.empty())
    tl.notes.push_back("test #" + std::to_string(t.number) + ": no pass in its record to place");
  if (unplaced)
    tl.notes.push_back("test #" + std::to_string(t.number) + ": " + std::to_string(unplaced) +
                       " pass" + (unplaced == 1 ? "" : "es") + " cannot be placed");
  if (estimated)
    tl.notes.push_back("test #" + std::to_string(t.number) + ": " + std::to_string(estimated) +
                       " pass" + (estimated == 1 ? "" : "es") +
                       " without server times, placed from flag.srt and the pass durations "
                       "(approximate: the time between passes is not known)");

  for (const LoadRunLatency& r : v.loads) {
    if (r.test != index) continue;
    const results::LoadRecord& rec = r.run->record;
    // Dereferenced without a test, so each run in v.loads that belongs to this test must carry
    // latency data.
    const results::LoadLatency& l = *rec.latency;
    std::size_t unmapped = 0;
    for (std::size_t k = 0; k < l.operations.size(); ++k) {
      TimelineSeries s;
      s.station = rec.station;
      s.load = printable(rec.load);
      s.operation = printable(l.operations[k]);
      s.record = printable(r.run->file);
      std::vector<TimelineSeries::Point> stretch;
      // With -2 the expected next second is -1, so second 0 is not mistaken for the continuation
      // of a stretch.
      std::int64_t last = -2;
      for (const results::LoadLatency::Second& sec : l.seconds) {
        // A p99 of 0 (a damaged row) has no place on the logarithmic axis.
        const bool placed = sec.server_utc && k < sec.counts.size() && sec.counts[k].count > 0 &&
                            sec.counts[k].p99_ns > 0;
        // The seconds are walked once per operation kind; counting only for the first kind keeps a
        // second from being counted several times.
        if (!sec.server_utc && k == 0) ++unmapped;
        // A stretch ends at a second that cannot be placed and at a jump in the numbering: placed
        // seconds 4, 5 and 7 give the stretches 4-5 and 7, whether second 6 is absent or has no
        // requests.
        if (!placed || sec.second != last + 1) {
          if (!stretch.empty()) s.stretches.push_back(std::move(stretch));
          // Clearing puts the vector back into a known empty state after the move.
          stretch.clear();
        }
        if (!placed) continue;
        last = sec.second;
        // Half a second moves the point to the middle of its second, and nanoseconds become
        // milliseconds: a p99 of 2500000 ns is drawn at 2.5.
        stretch.push_back({seconds_between(*tl.origin, *sec.server_utc) + 0.5,
                           static_cast<double>(sec.counts[k].p99_ns) / 1e6});
      }
      if (!stretch.empty()) s.stretches.push_back(std::move(stretch));
      // A kind without a single placed second is dropped, so the script gets no empty data block.
      if (!s.stretches.empty()) tl.series.push_back(std::move(s));
    }
    if (unmapped)
      tl.notes.push_back("station " + std::to_string(rec.station) + " (" + printable(r.run->file) +
                         "): " + std::to_string(unmapped) +
                         " seconds without a server time (no clock mapping) left out");
  }
  // The sort must be stable: the kinds of one run stay next to each other and in order, which
  // timeline_script() relies on when it picks dashes.
  std::stable_sort(
      tl.series.begin(), tl.series.end(),
      [](const TimelineSeries& a, const TimelineSeries& b) { return a.station < b.station; });
  if (tl.series.empty())
    tl.notes.push_back("test #" + std::to_string(t.number) +
                       ": no load run timed second by second (karvold load KIND --latency) "
                       "in its window");
  return tl;
}

namespace {

// Pale fills for the passes, by operation; strong lines for the stations.
constexpr const char* kPassFill[] = {"#9ecae1", "#a1d99b", "#fdae6b", "#bcbddc"};
// A colour per line; the runs' first kinds solid, the others dashed, so
// that two kinds of one run stay apart in print too.
constexpr const char* kLineColours[] = {"#d62728", "#000000", "#1f3fbf", "#8c2d04",
                                        "#6a3d9a", "#2ca02c", "#e377c2", "#17becf"};
constexpr int kDash[] = {1, 2, 4};

std::string number(double v) {
  char buf[32];
  std::snprintf(buf, sizeof buf, "%.3f", v);
  return buf;
}

// Expects a whole exponent, as floor and ceil give it, since the cast drops any fraction: -1
// becomes "1e-1".
std::string decade(double exponent) {
  char buf[32];
  std::snprintf(buf, sizeof buf, "1e%d", static_cast<int>(exponent));
  return buf;
}

}  // namespace

std::string timeline_script(const Timeline& tl, std::string_view terminal) {
  // Only the first four characters are compared, so a terminal with options after "dumb" counts as
  // text too.
  const bool text = terminal.substr(0, 4) == "dumb";
  std::string s = "set terminal " + std::string(terminal) + "\nset encoding utf8\n";
  std::string head = "Load stations' p99 per second during the passes";
  std::string sub = tl.test ? "test #" + std::to_string(tl.test) + " " + tl.date : "no test";
  if (tl.origin)
    sub += ", 0 s = " + tl.origin_is + " at " + results::format_utc(*tl.origin) + " (server)";
  // The line break sits in double quotes, where gnuplot reads \n as a newline, and is joined to
  // the separately quoted texts with dots. With noenhanced, characters such as '_' in them are not
  // taken as markup.
  s += "set title " + gnuplot_quoted(head) + ".\"\\n\"." + gnuplot_quoted(sub) + " noenhanced\n";
  s += "set xlabel 'Server time since the test began (s)'\n";
  s +=
      text ? "set ylabel 'ms' norotate\nset lmargin 12\n" : "set ylabel 'p99 of the second (ms)'\n";
  s += "set logscale y 10\nset format y '%g'\n";
  // Two percent of the test on either side, but at least one second: 300 s gives a margin of 6 s,
  // 20 s gives 1 s.
  const double margin = std::max(1.0, tl.end_s * 0.02);
  const double from = -margin, to = tl.end_s + margin;
  s += "set xrange [" + number(from) + ":" + number(to) + "]\n";
  // The y range from the points in view: gnuplot's own would fail on a
  // chart whose points all lie outside the test.
  double low = 0, high = 0;
  for (const TimelineSeries& sr : tl.series)
    for (const auto& stretch : sr.stretches)
      for (const TimelineSeries::Point& p : stretch)
        if (p.at_s >= from && p.at_s <= to) {
          // 0 means no point seen yet, which works because timeline_of() lets in only p99 values
          // above 0.
          low = low == 0 ? p.p99_ms : std::min(low, p.p99_ms);
          high = std::max(high, p.p99_ms);
        }
  // The range is widened to whole decades: values from 0.8 to 40 give 1e-1 to 1e2. The factor 1.05
  // keeps a peak off the upper edge: a high of 10 counts as 10.5 and also ends at 1e2.
  if (high > 0)
    s += "set yrange [" + decade(std::floor(std::log10(low))) + ":" +
         decade(std::ceil(std::log10(high * 1.05))) + "]\n";
  s += text ? "set key below Left reverse noenhanced\n"
            : "set grid\nset key outside below center horizontal maxrows 2 noenhanced\n";

  // The passes: a pale band each, named along its left edge; in text a
  // line at each pass's start with its number.
  for (std::size_t i = 0; i < tl.spans.size(); ++i) {
    const TimelineSpan& p = tl.spans[i];
    // gnuplot's tags for arrows, objects and labels must be above 0, hence i + 1; in text the same
    // number names the pass.
    const std::string n = std::to_string(i + 1);
    // block and op index the tables directly, so a span must not reach this point with their
    // default of -1.
    const std::string name = std::to_string(kBlocks[static_cast<std::size_t>(p.block)]) + " " +
                             std::string(kOperations[static_cast<std::size_t>(p.op)].label) +
                             (p.estimated ? " (est.)" : "");
    if (text) {
      // The x value is in seconds and "graph 0" to "graph 1" is the full height of the plot, so
      // the line does not depend on the y range.
      s += "set arrow " + n + " from " + number(p.start_s) + ", graph 0 to " + number(p.start_s) +
           ", graph 1 nohead\n";
      s += "set label " + n + " " + gnuplot_quoted(n) + " at " + number(p.start_s) +
           ", graph 1 offset 0,0.5 left\n";
      continue;
    }
    // "behind" keeps the band under the curves; a pattern instead of a solid fill sets estimated
    // passes apart.
    s += "set object " + n + " rect from " + number(p.start_s) + ", graph 0 to " +
         number(p.stop_s) + ", graph 1 behind fc rgb '" +
         kPassFill[static_cast<std::size_t>(p.op) % std::size(kPassFill)] + "' fs " +
         (p.estimated ? "transparent pattern 4" : "solid 0.55") + " noborder\n";
    s += "set label " + n + " " + gnuplot_quoted(name) + " at " +
         number((p.start_s + p.stop_s) / 2) +
         ", graph 0.985 rotate by 90 right front font ',8' noenhanced\n";
  }

  std::vector<std::string> plots;
  for (std::size_t i = 0; i < tl.series.size(); ++i) {
    const TimelineSeries& sr = tl.series[i];
    std::string data;
    for (const auto& stretch : sr.stretches) {
      if (!data.empty()) data += "\n";  // a blank line: a gap in the line
      for (const TimelineSeries::Point& pt : stretch)
        data += number(pt.at_s) + " " + number(pt.p99_ms) + "\n";
    }
    const std::string name = "$s" + std::to_string(i);
    // The data block must stand before the plot command that names it. Its lines hold only numbers
    // or are blank, so none can be taken for the closing EOD.
    s += name + " << EOD\n" + data + "EOD\n";
    std::size_t kind = 0;
    // Counts the series just before this one that belong to the same station and record: the third
    // kind of a run gets kind 2 and so dash type 4.
    for (std::size_t j = i;
         j > 0 && tl.series[j - 1].station == sr.station && tl.series[j - 1].record == sr.record;
         --j)
      ++kind;
    const std::string title =
        "station " + std::to_string(sr.station) + " " + sr.load + " " + sr.operation;
    if (text)
      plots.push_back(name + " with linespoints pt " + std::to_string(i + 1) + " title " +
                      gnuplot_quoted(" " + title));
    else
      plots.push_back(name + " with linespoints lw 2 lc rgb '" +
                      kLineColours[i % std::size(kLineColours)] + "' dt " +
                      std::to_string(kDash[kind % std::size(kDash)]) + " pt 7 ps 0.5 title " +
                      gnuplot_quoted(title));
  }
  // NaN draws nothing but still makes an entry in the key; only operations that have a span get
  // one.
  if (!text && !tl.spans.empty()) {
    // The pass colours in the key.
    for (std::size_t op = 0; op < kOperations.size(); ++op)
      if (std::any_of(tl.spans.begin(), tl.spans.end(),
                      [op](const TimelineSpan& p) { return p.op == static_cast<int>(op); }))
        plots.push_back(std::string("NaN with boxes fs solid 0.55 noborder lc rgb '") +
                        kPassFill[op] + "' title " +
                        gnuplot_quoted("pass: " + std::string(kOperations[op].label)));
  }
  // No point lies in view, so no y range was set above; the logarithmic axis gets a fixed positive
  // one. The plot command also needs at least one element, even where there are no passes for the
  // key.
  if (high == 0) {
    s += "set label 100 'no load station timed second by second' at graph 0.5, 0.5 center\n";
    s += "set yrange [0.01:100]\n";
    if (plots.empty()) plots.push_back("NaN notitle");
  }
  s += "plot ";
  // The backslash before the line break carries the single plot command on to the next line.
  for (std::size_t i = 0; i < plots.size(); ++i) s += (i ? ", \\\n     " : "") + plots[i];
  return s + "\n";
}

int draw_timeline(const LatencyView& view, const std::string& path, bool force,
                  const std::string& program, std::ostream& out, std::ostream& err) {
  const Timeline tl = timeline_of(view);
  for (const std::string& n : tl.notes) err << "karvold report: " << printable(n) << '\n';
  // The terminal's name comes in as the callback's argument, so the script is built inside
  // draw_script() and not before.
  return draw_script([&](std::string_view terminal) { return timeline_script(tl, terminal); }, 30,
                     path, force, program, "timeline of test #" + std::to_string(tl.test), out,
                     err);
}

int draw_latency_chart(const LatencyView& view, const std::string& path, bool force,
                       const std::string& program, std::ostream& out, std::ostream& err) {
  std::size_t tests = 0;
  // Tests without passes are left out of the number in the chart's description.
  for (const TestLatency& t : view.tests) tests += t.passes.empty() ? 0 : 1;
  return draw_script(
      [&](std::string_view terminal) { return latency_chart_script(view, terminal); }, 36, path,
      force, program,
      "latency chart of " + std::to_string(tests) + " test" + (tests == 1 ? "" : "s"), out, err);
}

}  // namespace karvold::report
