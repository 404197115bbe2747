// report/table_rows.cpp - the rows of the side-by-side table and their notes.
#include "report/table_rows.hpp"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <unordered_map>

#include "report/outputs.hpp"
#include "report/text.hpp"
#include "results/load_timing.hpp"

namespace karvold::report {

namespace {

// A load's rate in a table cell: the record keeps every digit of the double;
// a column of 14 has room for one decimal. CSV and JSON keep the record's text.
std::string rate_for_table(const std::string& rate) {
  // The whole text must parse as a number. An empty rate gives "-", and one with anything left
  // over, such as "12.5x", is shown as it stands instead of being cut to its leading digits.
  if (rate.empty()) return "-";
  char* end = nullptr;
  const double v = std::strtod(rate.c_str(), &end);
  if (end == rate.c_str() || *end != '\0') return rate;
  char buf[32];
  std::snprintf(buf, sizeof buf, "%.1f", v);
  return buf;
}

std::string block_label(std::size_t b) {
  return std::to_string(kBlocks[b]) + " B";
}

std::string test_name(const Test& t) {
  return "#" + std::to_string(t.number);
}

// One decimal below 100 s, none from there on: 42.37 gives "for 42.4 s" and 312.4 gives "for 312
// s".
std::string duration_text(double s) {
  char buf[32];
  if (s < 100)
    std::snprintf(buf, sizeof buf, "for %.1f s", s);
  else
    std::snprintf(buf, sizeof buf, "for %.0f s", s);
  return buf;
}

}  // namespace

namespace {

std::string mark_name(std::size_t n) {
  // Notes 0 to 51 get a letter of their own; from the 53rd on they all share "+". Each mark is
  // thus a single character, which the substring searches in table_group rely on.
  constexpr std::string_view kMarks = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ";
  return n < kMarks.size() ? std::string(1, kMarks[n]) : "+";
}

std::string verdict_text(const ShownVerdict& v) {
  if (v.code.empty()) return v.sentence;
  if (v.sentence.empty()) return v.code;
  return v.code + ": " + v.sentence;
}

// A verdict on the loads made before every load record was written says so;
// one the report judged again over the runs it joined says that.
std::string provisional_note(const ShownVerdict& v) {
  // The re-judged case is tested first, so a verdict with both flags set is described as re-judged
  // and not as provisional.
  if (v.rejudged) return " (re-judged by the report over the load runs listed under Loads)";
  if (!v.provisional) return {};
  return " (provisional: made before every load record was written; the report could not "
         "judge it again without the test's flag times)";
}

// This text and the two below serve as both key and text of their notes, so however many tests or
// figures they mark, each takes one mark in the list.
constexpr const char* kNoProvenance =
    "from timed.dat alone: no provenance (no record says how, where or with which clock this "
    "test ran; its verdicts are those its figures allow)";

constexpr const char* kShownDiffers =
    "the figure by the 1 ms clock, as timed.dat and the screen show it, lies more than 0.5% "
    "from this one by the nanosecond clock (--csv and --json give both)";

constexpr const char* kCeilingAverage =
    "this column average takes in a pass at the clock's ceiling, counted as 1 ms: it is no "
    "measurement either";

// A missing figure still carries its marks: "" with "ab" gives "- ab", while "93.4" with no marks
// stays "93.4".
std::string with_marks(const std::string& figure, const std::string& marks) {
  std::string s = figure.empty() ? "-" : figure;
  if (!marks.empty()) s += " " + marks;
  return s;
}

}  // namespace

const std::string& TableNotes::add(std::size_t test, const std::string& key,
                                   const std::string& text, int block, int op) {
  const auto [it, added] = index.try_emplace(key, list.size());
  if (added) {
    list.push_back(Footnote{mark_name(list.size()), key, text, {}, false});
    seen.emplace_back();
  }
  Footnote& f = list[it->second];
  if (f.text != text) f.varied = true;
  // A hash of the places already listed: a note of every test is looked up
  // once a place, not along every place before it.
  const std::uint64_t place = (static_cast<std::uint64_t>(test) << 16) |
                              (static_cast<std::uint64_t>(block + 1) << 8) |
                              static_cast<std::uint64_t>(op + 1);
  if (seen[it->second].insert(place).second) f.places.push_back({test, block, op});
  return f.mark;
}

TableGroup table_group(const std::vector<const Test*>& tests, std::size_t first, std::size_t count,
                       std::size_t text_width, TableNotes& notes) {
  TableGroup group;
  std::vector<TableRow>& rows = group.rows;
  auto row_of = [&](std::string label, auto cell_of) {
    TableRow r{std::move(label), {}};
    for (std::size_t i = 0; i < count; ++i)
      r.cells.push_back(cell_of(*tests[first + i], first + i));
    rows.push_back(std::move(r));
  };

  // Whole-test notes go on the header; they are made first so that their
  // marks come first in the list.
  row_of("Test", [&](const Test& t, std::size_t i) {
    std::string marks;
    auto mark = [&](const std::string& text) {
      const std::string& m = notes.add(i, text, text, -1, -1);
      if (marks.find(m) == std::string::npos) marks += m;
    };
    if (t.source == Source::timed_dat) mark(kNoProvenance);
    for (const ShownVerdict& v : t.verdicts)
      if (v.block < 0) mark(verdict_text(v) + provisional_note(v));
    for (const std::string& code : t.withdrawn)
      mark(code +
           ": withdrawn; re-judged by the report over the load runs listed under Loads, "
           "it no longer holds");
    // A stop that no verdict explains (the verdict names it where there is one).
    const bool explained =
        std::any_of(t.verdicts.begin(), t.verdicts.end(),
                    [](const ShownVerdict& v) { return v.code == "failed-transfer"; });
    if (!t.failure.empty() && !explained) mark("stopped: " + t.failure);
    return Cell{with_marks(test_name(t), marks)};
  });
  row_of("Date", [&](const Test& t, std::size_t) {
    if (t.date_key < 0) return Cell{t.date_line.empty() ? "-" : t.date_line};
    const std::string iso = iso_local(t);
    Cell c{iso.substr(0, 10), iso.substr(11) + (t.date_is_end ? " (end)" : "")};
    if (t.duration_s >= 0) c.push_back(duration_text(t.duration_s));
    return c;
  });
  row_of("Server (LAN)", [&](const Test& t, std::size_t) {
    Cell c = wrap(t.lan, text_width, 2);
    return c.empty() ? Cell{"-"} : c;
  });
  row_of("Comment", [&](const Test& t, std::size_t) {
    Cell c = wrap(t.comment, text_width, 3);
    return c.empty() ? Cell{"-"} : c;
  });
  row_of("File size (MB)",
         [&](const Test& t, std::size_t) { return Cell{t.file_size.empty() ? "-" : t.file_size}; });
  row_of("Station", [&](const Test& t, std::size_t) {
    if (t.source == Source::timed_dat) return Cell{"(timed.dat)"};
    std::string s = t.station ? std::to_string(t.station) : "-";
    if (!t.host.empty()) s += " " + t.host;
    return Cell{s};
  });
  for (std::size_t b = 0; b < kBlocks.size(); ++b) {
    rows.push_back({"Mbit/s, " + block_label(b), {}});
    for (std::size_t op = 0; op < kOperations.size(); ++op)
      row_of("  " + std::string(kOperations[op].label), [&](const Test& t, std::size_t i) {
        std::string marks;
        for (const ShownVerdict& v : t.verdicts)
          if (v.block == static_cast<int>(b) && v.op == static_cast<int>(op)) {
            const std::string& m =
                notes.add(i, v.code.empty() ? v.sentence : v.code, verdict_text(v),
                          static_cast<int>(b), static_cast<int>(op));
            if (marks.find(m) == std::string::npos) marks += m;
          }
        if (t.shown_differs[b][op])
          marks +=
              notes.add(i, kShownDiffers, kShownDiffers, static_cast<int>(b), static_cast<int>(op));
        return Cell{with_marks(figure(t, b, op), marks)};
      });
  }
  rows.push_back({"Column average", {}});
  for (std::size_t b = 0; b < kBlocks.size(); ++b)
    row_of("  " + block_label(b), [&](const Test& t, std::size_t i) {
      // The block's average of a column that holds a ceiling is no figure either.
      const bool ceiling = std::any_of(t.verdicts.begin(), t.verdicts.end(), [&](const auto& v) {
        return v.block == static_cast<int>(b) && v.code == "clock-ceiling";
      });
      return Cell{
          with_marks(t.column_average[b],
                     ceiling ? notes.add(i, kCeilingAverage, kCeilingAverage, -1, -1) : "")};
    });
  rows.push_back({"Average Mbit/s", {}});
  row_of("  read", [&](const Test& t, std::size_t) { return Cell{with_marks(t.read, "")}; });
  row_of("  write", [&](const Test& t, std::size_t) { return Cell{with_marks(t.write, "")}; });
  row_of("  total", [&](const Test& t, std::size_t) { return Cell{with_marks(t.total, "")}; });
  row_of("Loads (op/s)", [&](const Test& t, std::size_t i) {
    Cell c;
    for (const LoadRun& l : t.loads) {
      std::string name = (l.station ? std::to_string(l.station) + " " : "") + l.load;
      if (l.found_by_report) {
        // As the test's summary says it: a delay below 0 as a time before
        // ("-0.1 s after" reads as a slip), one within the bound as with the test.
        std::string when;
        if (!l.start_delay.empty())
          when = "; by server time it " +
                 results::load_timing_text(std::strtod(l.start_delay.c_str(), nullptr),
                                           std::strtod(l.stop_delay.c_str(), nullptr),
                                           l.uncertainty_s);
        const std::string text = "load of station " + std::to_string(l.station) + " (" + l.load +
                                 ") found by the report: its record came after the test's" + when;
        name += " " + notes.add(i, text, text, -1, -1);
      }
      c.push_back(name);
      c.push_back(" " + rate_for_table(l.rate));
    }
    if (c.empty()) c.push_back(t.source == Source::timed_dat ? "unknown" : "none");
    return c;
  });

  return group;
}

std::string footnote_text(const std::vector<const Test*>& tests, const Footnote& f) {
  // The tests in the order they are first marked, each with its figures in
  // the order they were marked; one pass over the places.
  std::unordered_map<std::size_t, std::size_t> order;       // test -> in `marked`
  std::vector<std::pair<std::size_t, std::string>> marked;  // test, its figures
  for (const Footnote::Place& place : f.places) {
    const auto [it, added] = order.try_emplace(place.test, marked.size());
    if (added) marked.emplace_back(place.test, std::string());
    if (place.block < 0) continue;
    std::string& figures = marked[it->second].second;
    figures += (figures.empty() ? "" : ", ") + block_label(static_cast<std::size_t>(place.block)) +
               " " + std::string(kOperations[static_cast<std::size_t>(place.op)].label);
  }
  std::string where;
  for (const auto& [test, figures] : marked)
    where += (where.empty() ? "" : "; ") + test_name(*tests[test]) +
             (figures.empty() ? "" : " (" + figures + ")");
  return where + ": " + f.text +
         (f.varied ? " (said of the first; the others alike, each with its own figures)" : "");
}

}  // namespace karvold::report
