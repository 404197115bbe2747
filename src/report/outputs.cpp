// report/outputs.cpp - table, CSV and JSON.
#include "report/outputs.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <nlohmann/json.hpp>

#include "report/sources.hpp"
#include "report/text.hpp"

namespace karvold::report {

using nlohmann::json;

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

constexpr std::string_view kMonths[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                        "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};

std::string block_label(std::size_t b) {
  return std::to_string(kBlocks[b]) + " B";
}

std::string test_name(std::size_t index) {
  return "#" + std::to_string(index + 1);
}

}  // namespace

std::string iso_local(const Test& t) {
  if (t.date_key < 0) return t.date_line;
  const std::string& d = t.date_line;  // "Wed Dec 23 14:40:00 2026"
  const auto* m =
      std::find(std::begin(kMonths), std::end(kMonths), std::string_view(d).substr(4, 3));
  char month[3] = {static_cast<char>('0' + (m - std::begin(kMonths) + 1) / 10),
                   static_cast<char>('0' + (m - std::begin(kMonths) + 1) % 10), 0};
  return d.substr(20, 4) + "-" + month + "-" + d.substr(8, 2) + " " + d.substr(11, 8);
}

bool has_verdict(const Test& t, std::size_t block, std::size_t op) {
  return std::any_of(t.verdicts.begin(), t.verdicts.end(), [&](const Verdict& v) {
    return v.block == static_cast<int>(block) && v.op == static_cast<int>(op);
  });
}

// ---------------------------------------------------------------------------
// The table.

namespace {

constexpr std::size_t kLabelWidth = 17;
constexpr std::size_t kColumnWidth = 15;  // one space apart from the next
constexpr std::size_t kPerGroup = (kTableWidth - kLabelWidth) / kColumnWidth;

std::string mark_name(std::size_t n) {
  constexpr std::string_view kMarks = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ";
  return n < kMarks.size() ? std::string(1, kMarks[n]) : "+";
}

// The footnotes of one group: each verdict text of a test once, with every
// figure it marks.
struct Notes {
  std::vector<Footnote> list;

  const std::string& add(std::size_t test, const std::string& key, const std::string& text,
                         int block, int op) {
    for (Footnote& f : list)
      if (f.test == test && f.key == key) {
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

std::string verdict_text(const Verdict& v) {
  if (v.code.empty()) return v.sentence;
  if (v.sentence.empty()) return v.code;
  return v.code + ": " + v.sentence;
}

// A verdict on the loads made before every load record was written says so,
// with the load runs the report has found since.
std::string provisional_note(const Test& t, const Verdict& v) {
  if (!v.provisional) return {};
  const auto later = std::count_if(t.loads.begin(), t.loads.end(),
                                   [](const LoadRun& l) { return l.found_by_report; });
  std::string note = " (provisional: made before every load record was written";
  if (later > 0)
    note += "; the report has found " + std::to_string(later) + " more load run" +
            (later == 1 ? "" : "s") + ", listed under Loads";
  return note + ")";
}

using Cell = std::vector<std::string>;  // lines of one cell

struct Row {
  std::string label;
  std::vector<Cell> cells;  // empty: a heading without figures
};

std::string with_marks(const std::string& figure, const std::string& marks) {
  std::string s = figure.empty() ? "-" : figure;
  if (!marks.empty()) s += " " + marks;
  return s;
}

void put_row(std::ostream& out, const Row& row) {
  std::size_t lines = 1;
  for (const Cell& c : row.cells) lines = std::max(lines, c.size());
  for (std::size_t l = 0; l < lines; ++l) {
    std::string text = fit(l == 0 ? row.label : "", kLabelWidth);
    for (const Cell& c : row.cells) text += fit(l < c.size() ? c[l] : "", kColumnWidth - 1) + " ";
    while (!text.empty() && text.back() == ' ') text.pop_back();
    out << text << '\n';
  }
}

void write_group(std::ostream& out, const std::vector<const Test*>& tests, std::size_t first,
                 std::size_t count) {
  Notes notes;
  std::vector<Row> rows;
  auto row_of = [&](std::string label, auto cell_of) {
    Row r{std::move(label), {}};
    for (std::size_t i = 0; i < count; ++i) r.cells.push_back(cell_of(*tests[first + i], i));
    rows.push_back(std::move(r));
  };
  const std::size_t text_width = kColumnWidth - 1;

  // Whole-test notes go on the header; they are made first so that their
  // marks come first in the list.
  row_of("Test", [&](const Test& t, std::size_t i) {
    std::string marks;
    for (const Verdict& v : t.verdicts)
      if (v.block < 0) {
        const std::string text = verdict_text(v) + provisional_note(t, v);
        const std::string& m = notes.add(i, text, text, -1, -1);
        if (marks.find(m) == std::string::npos) marks += m;
      }
    // A stop that no verdict explains (the verdict names it where there is one).
    const bool explained = std::any_of(t.verdicts.begin(), t.verdicts.end(), [](const Verdict& v) {
      return v.code == "failed-transfer";
    });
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
        for (const Verdict& v : t.verdicts)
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

  for (const Row& r : rows) put_row(out, r);
  if (notes.list.empty()) return;
  out << "\nVerdicts and notes:\n";
  for (const Footnote& f : notes.list) {
    std::string where;
    for (const auto& [b, op] : f.figures)
      where += (where.empty() ? "" : ", ") + block_label(static_cast<std::size_t>(b)) + " " +
               std::string(kOperations[static_cast<std::size_t>(op)].label);
    std::string text =
        test_name(first + f.test) + (where.empty() ? "" : " (" + where + ")") + ": " + f.text +
        (f.varied ? " (said of the first; the others alike, each with its own figures)" : "");
    const std::vector<std::string> lines = wrap(text, kTableWidth - 5, 50);
    for (std::size_t l = 0; l < lines.size(); ++l)
      out << (l == 0 ? "  " + fit(f.mark, 3) : std::string(5, ' ')) << lines[l] << '\n';
  }
}

}  // namespace

void write_table(std::ostream& out, const std::vector<const Test*>& tests) {
  for (std::size_t first = 0; first < tests.size(); first += kPerGroup) {
    if (first > 0) out << '\n';
    write_group(out, tests, first, std::min(kPerGroup, tests.size() - first));
  }
}

// ---------------------------------------------------------------------------
// CSV.

namespace {

std::string csv_field(const std::string& s) {
  if (s.find_first_of(",\"\r\n") == std::string::npos) return s;
  std::string q = "\"";
  for (char c : s) {
    if (c == '"') q += '"';
    q += c;
  }
  return q + "\"";
}

// A text from a shared file that a spreadsheet would take for a formula
// ("=", "+", "-", "@") gets a leading apostrophe, the form spreadsheets show
// as text; the figures never start so. Every text cell goes through here.
std::string csv_text(const std::string& s) {
  return !s.empty() && (s[0] == '=' || s[0] == '+' || s[0] == '-' || s[0] == '@') ? "'" + s : s;
}

}  // namespace

void write_csv(std::ostream& out, const std::vector<const Test*>& tests) {
  constexpr const char* kHeader[] = {
      "test",          "date",         "source", "station",   "host", "evaluator", "lan",
      "comment",       "file_size_mb", "block",  "operation", "mbit", "seconds",   "verdicts",
      "test_verdicts", "read",         "write",  "total",     "loads"};
  auto put = [&out](const std::vector<std::string>& fields) {
    for (std::size_t i = 0; i < fields.size(); ++i) out << (i ? "," : "") << csv_field(fields[i]);
    out << "\r\n";
  };
  put(std::vector<std::string>(std::begin(kHeader), std::end(kHeader)));
  for (std::size_t i = 0; i < tests.size(); ++i) {
    const Test& t = *tests[i];
    std::string test_verdicts, loads;
    for (const Verdict& v : t.verdicts)
      if (v.block < 0) test_verdicts += (test_verdicts.empty() ? "" : ";") + v.code;
    for (const LoadRun& l : t.loads) {
      loads += (loads.empty() ? "" : "; ") + std::to_string(l.station) + " " + l.load + " " +
               (l.rate.empty() ? "-" : l.rate);
      if (l.found_by_report) loads += " (found by the report)";
    }
    for (std::size_t b = 0; b < kBlocks.size(); ++b)
      for (std::size_t op = 0; op < kOperations.size(); ++op) {
        if (t.mbit[b][op].empty() && t.seconds[b][op].empty()) continue;
        std::string verdicts;
        for (const Verdict& v : t.verdicts)
          if (v.block == static_cast<int>(b) && v.op == static_cast<int>(op))
            verdicts += (verdicts.empty() ? "" : ";") + v.code;
        put({std::to_string(i + 1), csv_text(iso_local(t)),
             t.source == Source::record ? "timed.jsonl" : "timed.dat",
             t.station ? std::to_string(t.station) : "", csv_text(t.host), csv_text(t.evaluator),
             csv_text(t.lan), csv_text(t.comment), csv_text(t.file_size),
             std::to_string(kBlocks[b]), std::string(kOperations[op].key), t.mbit[b][op],
             t.seconds[b][op], csv_text(verdicts), csv_text(test_verdicts), t.read, t.write,
             t.total, csv_text(loads)});
      }
  }
}

// ---------------------------------------------------------------------------
// JSON.

namespace {

// The record's line as its file holds it, read again by its offset; "" when
// it cannot be, or is no longer a JSON object (the file changed meanwhile).
// The descriptors stay open for the whole array.
class RecordLines {
 public:
  ~RecordLines() {
    for (const auto& [file, fd] : fds_)
      if (fd >= 0) ::close(fd);
  }
  std::string line_of(const Test& t) {
    auto it = fds_.find(t.file);
    if (it == fds_.end())
      it = fds_.emplace(t.file, ::open(t.file.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK)).first;
    if (it->second < 0) return {};
    std::string line(t.length, '\0');
    std::size_t got = 0;
    while (got < line.size()) {
      const ssize_t n = ::pread(it->second, line.data() + got, line.size() - got,
                                static_cast<off_t>(t.offset + got));
      if (n <= 0) break;
      got += static_cast<std::size_t>(n);
    }
    while (!line.empty() && (line.back() == '\r' || line.back() == ' ' || line.back() == '\t'))
      line.pop_back();
    if (got != t.length || line.empty() || line.back() != '}' || !json::accept(line)) return {};
    return line;
  }

 private:
  std::map<std::string, int> fds_;
};

// DEL or a C1 control (U+0080-U+009F) unescaped in a JSON text: valid JSON
// that some terminals would still obey, so such a record is written escaped.
bool has_raw_controls(std::string_view line) {
  for (std::size_t i = 0; i < line.size(); ++i) {
    const auto c = static_cast<unsigned char>(line[i]);
    if (c == 0x7F) return true;
    if (c == 0xC2 && i + 1 < line.size() && static_cast<unsigned char>(line[i + 1]) >= 0x80 &&
        static_cast<unsigned char>(line[i + 1]) < 0xA0)
      return true;
  }
  return false;
}

json block_object(const Test& t) {
  json j = {{"schema", kSchema},
            {"kind", "test"},
            {"start_local", t.date_line},
            {"settings", {{"evaluator", t.evaluator}, {"lan", t.lan}, {"file_size", t.file_size}}},
            {"comment", t.comment},
            {"timed_dat", {{"path", t.file}, {"offset", t.offset}, {"date_line", t.date_line}}}};
  json ms = json::array();
  for (std::size_t b = 0; b < kBlocks.size(); ++b)
    for (std::size_t op = 0; op < kOperations.size(); ++op)
      if (!t.mbit[b][op].empty())
        ms.push_back({{"block", kBlocks[b]},
                      {"operation", kOperations[op].key},
                      {"mbit_shown", t.mbit[b][op]}});
  j["measurements"] = ms;
  json avg = json::object();
  if (!t.read.empty()) avg["read_shown"] = t.read;
  if (!t.write.empty()) avg["write_shown"] = t.write;
  if (!t.total.empty()) avg["total_shown"] = t.total;
  j["averages"] = avg;
  return j;
}

}  // namespace

void write_json(std::ostream& out, const std::vector<const Test*>& tests) {
  RecordLines lines;
  out << "[";
  for (std::size_t i = 0; i < tests.size(); ++i) {
    const Test& t = *tests[i];
    json about = {{"file", t.file}, {"line", t.line}};
    if (t.source == Source::timed_dat) about["offset"] = t.offset;
    json cols = json::array();
    for (const std::string& c : t.column_average)
      cols.push_back(c.empty() ? json(nullptr) : json(c));
    if (t.source == Source::timed_dat || t.matched_block) about["column_averages_shown"] = cols;
    json found = json::array();
    for (const LoadRun& l : t.loads) {
      if (!l.found_by_report) continue;
      json r = {{"station", l.station}, {"load", l.load}};
      r["rate"] = l.rate.empty() ? json(nullptr) : json::parse(l.rate, nullptr, false);
      if (!l.start_delay.empty()) {
        r["start_delay_s"] = json::parse(l.start_delay, nullptr, false);
        r["stop_delay_s"] = json::parse(l.stop_delay, nullptr, false);
      }
      found.push_back(r);
    }
    if (!found.empty()) about["loads_found"] = found;
    const std::string about_text = about.dump(-1, ' ', false, json::error_handler_t::replace);
    out << (i ? ",\n" : "\n");
    // A record is copied byte for byte (its numbers exactly as written), the
    // report's member added before its closing brace; one that holds a
    // "report" member of its own is rewritten instead.
    std::string line = t.source == Source::record ? lines.line_of(t) : std::string();
    if (!line.empty() && !t.has_report_field && !has_raw_controls(line)) {
      line.pop_back();
      const bool empty_object = line.find_first_not_of(" \t", 1) == std::string::npos;
      out << line << (empty_object ? "" : ",") << "\"report\":" << about_text << '}';
      continue;
    }
    json j = line.empty() ? block_object(t) : json::parse(line);
    j["report"] = about;
    // Everything beyond ASCII escaped: no control character reaches a terminal.
    out << j.dump(-1, ' ', true, json::error_handler_t::replace);
  }
  out << (tests.empty() ? "]\n" : "\n]\n");
}

}  // namespace karvold::report
