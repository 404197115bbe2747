// report/table_rows.cpp - the rows of the side-by-side table and their notes.
#include "report/table_rows.hpp"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <map>

#include "report/outputs.hpp"
#include "report/text.hpp"

namespace karvold::report {

namespace {

// A load's rate in a table cell: the record keeps every digit of the double;
// a column of 14 has room for one decimal. CSV and JSON keep the record's text.
std::string rate_for_table(const std::string& rate) {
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

std::string test_name(std::size_t index) {
  return "#" + std::to_string(index + 1);
}

}  // namespace

namespace {

std::string mark_name(std::size_t n) {
  constexpr std::string_view kMarks = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ";
  return n < kMarks.size() ? std::string(1, kMarks[n]) : "+";
}

// The footnotes of one group: each verdict text of a test once, with every
// figure it marks.
struct Notes {
  std::vector<Footnote> list;
  std::map<std::pair<std::size_t, std::string>, std::size_t> index;  // (test, key) -> list

  const std::string& add(std::size_t test, const std::string& key, const std::string& text,
                         int block, int op) {
    const auto [it, added] = index.try_emplace({test, key}, list.size());
    if (!added) {
      Footnote& f = list[it->second];
      if (block >= 0) f.figures.emplace_back(block, op);
      if (f.text != text) f.varied = true;
      return f.mark;
    }
    Footnote f{mark_name(list.size()), test, key, text, {}, false};
    if (block >= 0) f.figures.emplace_back(block, op);
    list.push_back(std::move(f));
    return list.back().mark;
  }
};

std::string verdict_text(const ShownVerdict& v) {
  if (v.code.empty()) return v.sentence;
  if (v.sentence.empty()) return v.code;
  return v.code + ": " + v.sentence;
}

// A verdict on the loads made before every load record was written says so,
// with the load runs the report has found since.
std::string provisional_note(const Test& t, const ShownVerdict& v) {
  if (!v.provisional) return {};
  const auto later = std::count_if(t.loads.begin(), t.loads.end(),
                                   [](const LoadRun& l) { return l.found_by_report; });
  std::string note = " (provisional: made before every load record was written";
  if (later > 0)
    note += "; the report has found " + std::to_string(later) + " more load run" +
            (later == 1 ? "" : "s") + ", listed under Loads";
  return note + ")";
}

std::string with_marks(const std::string& figure, const std::string& marks) {
  std::string s = figure.empty() ? "-" : figure;
  if (!marks.empty()) s += " " + marks;
  return s;
}

}  // namespace

TableGroup table_group(const std::vector<const Test*>& tests, std::size_t first, std::size_t count,
                       std::size_t text_width) {
  TableGroup group;
  group.first = first;
  Notes notes;
  std::vector<TableRow>& rows = group.rows;
  auto row_of = [&](std::string label, auto cell_of) {
    TableRow r{std::move(label), {}};
    for (std::size_t i = 0; i < count; ++i) r.cells.push_back(cell_of(*tests[first + i], i));
    rows.push_back(std::move(r));
  };

  // Whole-test notes go on the header; they are made first so that their
  // marks come first in the list.
  row_of("Test", [&](const Test& t, std::size_t i) {
    std::string marks;
    for (const ShownVerdict& v : t.verdicts)
      if (v.block < 0) {
        const std::string text = verdict_text(v) + provisional_note(t, v);
        const std::string& m = notes.add(i, text, text, -1, -1);
        if (marks.find(m) == std::string::npos) marks += m;
      }
    // A stop that no verdict explains (the verdict names it where there is one).
    const bool explained =
        std::any_of(t.verdicts.begin(), t.verdicts.end(),
                    [](const ShownVerdict& v) { return v.code == "failed-transfer"; });
    if (!t.failure.empty() && !explained) {
      const std::string text = "stopped: " + t.failure;
      marks += notes.add(i, text, text, -1, -1);
    }
    return Cell{with_marks(test_name(first + i), marks)};
  });
  row_of("Date", [&](const Test& t, std::size_t) {
    if (t.date_key < 0) return Cell{t.date_line.empty() ? "-" : t.date_line};
    const std::string iso = iso_local(t);
    return Cell{iso.substr(0, 10), iso.substr(11)};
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
        return Cell{with_marks(t.mbit[b][op], marks)};
      });
  }
  rows.push_back({"Column average", {}});
  for (std::size_t b = 0; b < kBlocks.size(); ++b)
    row_of("  " + block_label(b),
           [&](const Test& t, std::size_t) { return Cell{with_marks(t.column_average[b], "")}; });
  rows.push_back({"Average Mbit/s", {}});
  row_of("  read", [&](const Test& t, std::size_t) { return Cell{with_marks(t.read, "")}; });
  row_of("  write", [&](const Test& t, std::size_t) { return Cell{with_marks(t.write, "")}; });
  row_of("  total", [&](const Test& t, std::size_t) { return Cell{with_marks(t.total, "")}; });
  row_of("Loads (op/s)", [&](const Test& t, std::size_t i) {
    Cell c;
    for (const LoadRun& l : t.loads) {
      std::string name = (l.station ? std::to_string(l.station) + " " : "") + l.load;
      if (l.found_by_report) {
        std::string when;
        if (!l.start_delay.empty())
          when = " (started " + l.start_delay + " s after the test's start, stopped " +
                 l.stop_delay + " s after its end, server time)";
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

  group.notes = std::move(notes.list);
  return group;
}

std::string footnote_text(const TableGroup& group, const Footnote& f) {
  std::string where;
  for (const auto& [b, op] : f.figures)
    where += (where.empty() ? "" : ", ") + block_label(static_cast<std::size_t>(b)) + " " +
             std::string(kOperations[static_cast<std::size_t>(op)].label);
  return test_name(group.first + f.test) + (where.empty() ? "" : " (" + where + ")") + ": " +
         f.text +
         (f.varied ? " (said of the first; the others alike, each with its own figures)" : "");
}

}  // namespace karvold::report
