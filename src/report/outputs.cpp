// report/outputs.cpp - table, CSV and JSON.
#include "report/outputs.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <map>
#include <nlohmann/json.hpp>

#include "report/series_view.hpp"
#include "report/source_files.hpp"
#include "report/sources.hpp"
#include "report/table_rows.hpp"
#include "report/text.hpp"
#include "results/clean_text.hpp"
#include "results/json_lines.hpp"
#include "results/line_reader.hpp"
#include "results/local_date.hpp"
#include "results/records.hpp"

namespace karvold::report {

using nlohmann::json;

// Rearranges the fixed columns of date_line: "Wed Dec 23 14:40:00 2026" becomes "2026-12-23
// 14:40:00". A date_key of 0 or more is taken as proof that the line has this shape, as substr()
// throws when its start lies past the end. With an unknown key the line is returned as it stands.
std::string iso_local(const Test& t) {
  if (t.date_key < 0) return t.date_line;
  const std::string& d = t.date_line;  // "Wed Dec 23 14:40:00 2026"
  using results::kMonthNames;
  const auto m =
      std::find(kMonthNames.begin(), kMonthNames.end(), std::string_view(d).substr(4, 3));
  // The month's place in kMonthNames plus one, as two digits: "Dec" at index 11 gives 12, so '1'
  // and '2'; "Jan" at index 0 gives "01". The closing 0 makes it a C string for the concatenation
  // below.
  char month[3] = {static_cast<char>('0' + (m - kMonthNames.begin() + 1) / 10),
                   static_cast<char>('0' + (m - kMonthNames.begin() + 1) % 10), 0};
  return d.substr(20, 4) + "-" + month + "-" + d.substr(8, 2) + " " + d.substr(11, 8);
}

// A verdict about the whole test has block -1, which equals no index passed here, so it marks no
// single figure.
bool has_verdict(const Test& t, std::size_t block, std::size_t op) {
  return std::any_of(t.verdicts.begin(), t.verdicts.end(), [&](const ShownVerdict& v) {
    return v.block == static_cast<int>(block) && v.op == static_cast<int>(op);
  });
}

// ---------------------------------------------------------------------------
// The table: the rows of table_rows.cpp in fixed-width columns.

namespace {

// How many tests stand side by side once the label column is taken off; the division drops a
// column that would fit only in part.
constexpr std::size_t kPerGroup = (kTableWidth - kTableLabelWidth) / kTableColumnWidth;

}  // namespace

// The groups side by side, then every note once: a verdict of several tests
// has one mark.
void write_table(std::ostream& out, const std::vector<const Test*>& tests) {
  // One list for all groups, declared outside the loop, so that it gathers the notes of every
  // group before they are printed once at the end.
  TableNotes notes;
  for (std::size_t first = 0; first < tests.size(); first += kPerGroup) {
    if (first > 0) out << '\n';
    // The last group may be smaller: with 3 per group, 5 tests start groups at 0 and 3, and the
    // second takes min(3, 2) = 2. The width passed is one less than the column's, which leaves the
    // space that put_row() adds between cells.
    const TableGroup group = table_group(tests, first, std::min(kPerGroup, tests.size() - first),
                                         kTableColumnWidth - 1, notes);
    for (const TableRow& r : group.rows) put_row(out, r);
  }
  if (notes.list.empty()) return;
  out << "\nVerdicts and notes:\n";
  for (const Footnote& f : notes.list) {
    // The mark takes two spaces and three columns, so the text is wrapped 5 narrower than the
    // table and the lines after the first are indented by 5.
    const std::vector<std::string> lines = wrap(footnote_text(tests, f), kTableWidth - 5, 50);
    for (std::size_t l = 0; l < lines.size(); ++l)
      out << (l == 0 ? "  " + fit(f.mark, 3) : std::string(5, ' ')) << lines[l] << '\n';
  }
}

// ---------------------------------------------------------------------------
// CSV.

namespace {

// Quotes a field only when it holds a comma, a quote or a line end, and doubles the quotes inside:
// a"b,c becomes "a""b,c". Other fields pass unchanged.
std::string csv_field(const std::string& s) {
  if (s.find_first_of(",\"\r\n") == std::string::npos) return s;
  std::string q = "\"";
  for (char c : s) {
    if (c == '"') q += '"';
    q += c;
  }
  return q + "\"";
}

}  // namespace

// Every text cell goes through results::csv_guard here.
std::string csv_text(const std::string& s) {
  // Applied while a row's fields are gathered; csv_field() quotes the result later. Figures, rates
  // and delays are put into the rows without it.
  return results::csv_guard(s);
}

// A row is as tall as its tallest cell, and shorter cells are filled with blanks below so that the
// columns stay aligned. It is at least one line, so a row without cells still prints its label,
// which stands on the first line only.
void put_row(std::ostream& out, const TableRow& row) {
  std::size_t lines = 1;
  for (const Cell& c : row.cells) lines = std::max(lines, c.size());
  for (std::size_t l = 0; l < lines; ++l) {
    std::string text = fit(l == 0 ? row.label : "", kTableLabelWidth);
    for (const Cell& c : row.cells)
      text += fit(l < c.size() ? c[l] : "", kTableColumnWidth - 1) + " ";
    while (!text.empty() && text.back() == ' ') text.pop_back();
    out << text << '\n';
  }
}

namespace {

// An unknown duration gives an empty field, not a zero; 12.5 gives "12.500".
std::string duration_field(const Test& t) {
  if (t.duration_s < 0) return {};
  char buf[32];
  std::snprintf(buf, sizeof buf, "%.3f", t.duration_s);
  return buf;
}

}  // namespace

// The columns are tied together by position: test_fields, the lists of further fields and the
// numbers 1, 18, 19 and kFields - 6 all follow the order of kHeader. Whoever adds or moves a
// column must change them together.
void write_csv(std::ostream& out, const std::vector<const Test*>& tests) {
  // One row per measurement ("measurement") and per joined load run ("load");
  // the fields of the other kind stay empty.
  constexpr const char* kHeader[] = {"test",
                                     "row",
                                     "date",
                                     "date_is_end",
                                     "duration_s",
                                     "source",
                                     "station",
                                     "host",
                                     "evaluator",
                                     "lan",
                                     "comment",
                                     "file_size_mb",
                                     "block",
                                     "operation",
                                     "mbit",
                                     "mbit_shown",
                                     "shown_differs",
                                     "seconds",
                                     "verdicts",
                                     "test_verdicts",
                                     "read",
                                     "write",
                                     "total",
                                     "load_station",
                                     "load",
                                     "load_rate",
                                     "load_start_delay_s",
                                     "load_stop_delay_s",
                                     "load_found_by_report"};
  // 29, the columns without those of the series; rows are filled to this width before any series
  // fields are added.
  constexpr std::size_t kFields = std::size(kHeader);
  // A row at a time to the stream: one write, not one per cell.
  std::string row;
  // Writes one record with the CRLF line end of CSV. The `row` captured here is the text buffer,
  // reused to save allocations; the vectors called `row` in the loops below are lists of fields
  // and hide it.
  auto put = [&out, &row](const std::vector<std::string>& fields) {
    row.clear();
    for (std::size_t i = 0; i < fields.size(); ++i) {
      if (i) row += ',';
      row += csv_field(fields[i]);
    }
    row += "\r\n";
    out.write(row.data(), static_cast<std::streamsize>(row.size()));
  };
  std::vector<std::string> header(std::begin(kHeader), std::end(kHeader));
  // Trials of a series: their series and trial; each series' statistics in
  // rows of its own after the tests' (series_view.hpp).
  const bool series = any_series(tests);
  // Once these columns are in the header, each row of each test needs its series fields too,
  // whether or not that test belongs to a series.
  if (series)
    for (std::string& f : series_csv_header()) header.push_back(std::move(f));
  put(header);
  for (const Test* tp : tests) {
    const Test& t = *tp;
    // The codes of the verdicts about the whole test, joined by ";". They are repeated on each of
    // its rows, measurement and load alike.
    std::string test_verdicts;
    for (const ShownVerdict& v : t.verdicts)
      if (v.block < 0) test_verdicts += (test_verdicts.empty() ? "" : ";") + v.code;
    // The fields every row of the test repeats, through "file_size_mb".
    const std::vector<std::string> test_fields = {
        std::to_string(t.number),
        "",
        csv_text(iso_local(t)),
        t.date_is_end ? "true" : "false",
        duration_field(t),
        t.source == Source::record ? "timed.jsonl" : "timed.dat",
        t.station ? std::to_string(t.station) : "",
        csv_text(t.host),
        csv_text(t.evaluator),
        csv_text(t.lan),
        csv_text(t.comment),
        csv_text(t.file_size)};
    for (std::size_t b = 0; b < kBlocks.size(); ++b)
      for (std::size_t op = 0; op < kOperations.size(); ++op) {
        // A measurement is left out only when both its figure and its seconds are missing; one of
        // them is enough for a row.
        if (t.mbit[b][op].empty() && t.seconds[b][op].empty()) continue;
        std::string verdicts;
        for (const ShownVerdict& v : t.verdicts)
          if (v.block == static_cast<int>(b) && v.op == static_cast<int>(op))
            verdicts += (verdicts.empty() ? "" : ";") + v.code;
        std::vector<std::string> row = test_fields;
        row[1] = "measurement";
        // The order is that of the header from "block" to "total". "mbit" takes the nanosecond
        // figure where there is one, "mbit_shown" always the station's. "shown_differs" is empty,
        // not "false", where there is no nanosecond figure to compare with.
        for (const std::string& f : {std::to_string(kBlocks[b]), std::string(kOperations[op].key),
                                     figure(t, b, op), t.mbit[b][op],
                                     std::string(t.precise[b][op].empty() ? ""
                                                 : t.shown_differs[b][op] ? "true"
                                                                          : "false"),
                                     t.seconds[b][op], csv_text(verdicts), csv_text(test_verdicts),
                                     t.read, t.write, t.total})
          row.push_back(f);
        // 12 test fields and 11 more make 23; the six load columns are filled with empty fields
        // here, so that series fields land after them.
        row.resize(kFields);
        if (series)
          for (std::string& f : series_csv_fields(t)) row.push_back(std::move(f));
        put(row);
      }
    for (const LoadRun& l : t.loads) {
      std::vector<std::string> row = test_fields;
      row[1] = "load";
      // Grows the 12 test fields to 23 with empty ones, so that the six load fields pushed below
      // end at column 29. Index 18 is "verdicts", which belongs to single measurements, and 19 is
      // "test_verdicts".
      row.resize(kFields - 6);
      row[18] = "";
      row[19] = csv_text(test_verdicts);
      for (const std::string& f :
           {std::to_string(l.station), csv_text(l.load), l.rate, l.start_delay, l.stop_delay,
            std::string(l.found_by_report ? "true" : "false")})
        row.push_back(f);
      if (series)
        for (std::string& f : series_csv_fields(t)) row.push_back(std::move(f));
      put(row);
    }
  }
  if (series)
    for (const std::vector<std::string>& row :
         series_csv_rows(series_columns(tests), std::size(kHeader)))
      put(row);
}

// ---------------------------------------------------------------------------
// JSON.

namespace {

// The record's line as its file holds it, read again; "" when it cannot be,
// or is no longer a JSON object within the readers' limits (the file changed
// meanwhile). The bytes that were parsed when the record was read need no
// second parse; changed bytes are checked again.
std::string checked_line(RecordLines& lines, const Test& t) {
  std::optional<std::string> read = lines.bytes_of(t);
  if (!read) return {};
  std::string& line = *read;
  // Compared before the trimming below, since line_hash was taken over the bytes as they were
  // read; trimmed first, a line with a trailing '\r' would look changed.
  const bool as_read = std::hash<std::string_view>{}(line) == t.line_hash;
  // The last byte must be the closing brace itself, because write_json() removes exactly one byte
  // to add its member.
  while (!line.empty() && (line.back() == '\r' || line.back() == ' ' || line.back() == '\t'))
    line.pop_back();
  // The full check runs only when the hash differs, as the || stops early for unchanged bytes.
  if (line.empty() || line.back() != '}' || (!as_read && !results::is_record_json(line))) return {};
  return line;
}

// DEL and the C1 controls (U+0080-U+009F) unescaped in a JSON text are valid
// JSON that some terminals would still obey. In valid JSON they stand only
// inside strings, so each is written as its \u escape in place: the same
// value, every other byte as the file holds it.
void escape_raw_controls(std::string& line) {
  std::string out;
  // The first byte of `line` not yet copied to `out`. Unchanged stretches are copied whole when an
  // escape is met, and the rest after the loop.
  std::size_t done = 0;
  for (std::size_t i = 0; i < line.size(); ++i) {
    const auto c = static_cast<unsigned char>(line[i]);
    unsigned code = 0;
    std::size_t len = 0;
    if (c == 0x7F) {
      code = c;
      len = 1;
    } else if (c == 0xC2 && i + 1 < line.size() &&
               static_cast<unsigned char>(line[i + 1]) >= 0x80 &&
               static_cast<unsigned char>(line[i + 1]) < 0xA0) {
      code = static_cast<unsigned char>(line[i + 1]);
      len = 2;
    }
    if (len == 0) continue;
    char esc[8];
    std::snprintf(esc, sizeof esc, "\\u%04x", code);
    out.append(line, done, i - done);
    out += esc;
    // Steps over the second byte of a pair; the loop's own ++i accounts for the first.
    i += len - 1;
    done = i + 1;
  }
  // Any escape sets `done` to at least 1, so 0 means that nothing was found and the line stays as
  // it is.
  if (done == 0) return;
  out.append(line, done, std::string::npos);
  line = std::move(out);
}

// Builds an object from the fields of the Test, for a test that has no record line to copy.
// Figures stay the strings that were read, under names ending in "_shown", and missing figures and
// averages are left out, not written as empty.
json block_object(const Test& t) {
  json j = {{"schema", results::kSchema},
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
  json verdicts = json::array();
  for (const ShownVerdict& v : t.verdicts) {
    json jv = {{"code", v.code}, {"scope", v.block >= 0 ? "measurement" : "test"}};
    // A verdict gets a place only when both indexes are known; -1 cast to an index would read far
    // outside the tables.
    if (v.block >= 0 && v.op >= 0) {
      jv["block"] = kBlocks[static_cast<std::size_t>(v.block)];
      jv["operation"] = kOperations[static_cast<std::size_t>(v.op)].key;
    }
    jv["sentence"] = v.sentence;
    verdicts.push_back(std::move(jv));
  }
  j["verdicts"] = verdicts;
  return j;
}

}  // namespace

// Writes one array: an object per test, each with a "report" member, then the texts of `appended`.
// A record's line is spliced as text where possible and goes through the JSON library only when it
// has to.
void write_json(std::ostream& out, const std::vector<const Test*>& tests,
                const std::vector<std::string>& appended) {
  RecordLines lines;
  out << "[";
  for (std::size_t i = 0; i < tests.size(); ++i) {
    const Test& t = *tests[i];
    json about = {{"test", t.number}, {"file", t.file}, {"line", t.line}};
    about["date"] = iso_local(t);
    about["date_is_end"] = t.date_is_end;
    if (t.duration_s >= 0) about["duration_s"] = t.duration_s;
    if (t.source == Source::timed_dat) {
      about["offset"] = t.offset;
      about["provenance"] = "from timed.dat alone: no provenance";
    }
    // The figures by the nanosecond clock beside the station's.
    json figures = json::array();
    for (std::size_t b = 0; b < kBlocks.size(); ++b)
      for (std::size_t op = 0; op < kOperations.size(); ++op)
        if (!t.precise[b][op].empty())
          figures.push_back({{"block", kBlocks[b]},
                             {"operation", kOperations[op].key},
                             {"mbit", t.precise[b][op]},
                             {"mbit_shown", t.mbit[b][op]},
                             {"shown_differs", t.shown_differs[b][op]}});
    if (!figures.empty()) about["figures"] = figures;
    json rejudged = json::array();
    for (const ShownVerdict& v : t.verdicts)
      if (v.rejudged) rejudged.push_back({{"code", v.code}, {"sentence", v.sentence}});
    // Both members appear when either has content, so withdrawn codes can stand beside an empty
    // list when judging again gave no verdict.
    if (!rejudged.empty() || !t.withdrawn.empty()) {
      about["load_verdicts_rejudged"] = rejudged;
      about["load_verdicts_withdrawn"] = t.withdrawn;
    }
    json cols = json::array();
    // A missing average becomes null and is not skipped, so that the place in the array still
    // tells the column.
    for (const std::string& c : t.column_average)
      cols.push_back(c.empty() ? json(nullptr) : json(c));
    if (t.source == Source::timed_dat || t.matched_block) about["column_averages_shown"] = cols;
    json found = json::array();
    for (const LoadRun& l : t.loads) {
      if (!l.found_by_report) continue;
      json r = {{"station", l.station}, {"load", l.load}};
      // The text is parsed back into a JSON number; the `false` turns off exceptions, so a text
      // that does not parse cannot end the output halfway.
      r["rate"] = l.rate.empty() ? json(nullptr) : json::parse(l.rate, nullptr, false);
      if (!l.start_delay.empty()) {
        r["start_delay_s"] = json::parse(l.start_delay, nullptr, false);
        r["stop_delay_s"] = json::parse(l.stop_delay, nullptr, false);
      }
      found.push_back(r);
    }
    if (!found.empty()) about["loads_found"] = found;
    // Bytes that are not valid UTF-8, in a path for example, are replaced; by default dump() would
    // throw on them.
    const std::string about_text = about.dump(-1, ' ', false, json::error_handler_t::replace);
    out << (i ? ",\n" : "\n");
    // A record is copied byte for byte (its numbers exactly as written, raw
    // controls escaped in place), the report's member added before its
    // closing brace; one that holds a "report" member of its own is rewritten
    // instead (its nesting is within the readers' bound).
    std::string line = t.source == Source::record ? checked_line(lines, t) : std::string();
    if (!line.empty() && !t.has_report_member) {
      escape_raw_controls(line);
      // Takes off the closing brace that checked_line() made sure of: {"a":1} becomes
      // {"a":1,"report":{...}}.
      line.pop_back();
      // JSON allows no comma straight after the opening brace, so {} and { } get the member
      // without one.
      const bool empty_object = line.find_first_not_of(" \t", 1) == std::string::npos;
      out << line << (empty_object ? "" : ",") << "\"report\":" << about_text << '}';
      continue;
    }
    // The line is empty for a block and for a record that could not be read again. Otherwise it
    // has a "report" member of its own, which the assignment below replaces, so the name does not
    // occur twice.
    json j = line.empty() ? block_object(t) : json::parse(line);
    j["report"] = about;
    // Everything beyond ASCII escaped: no control character reaches a terminal.
    out << j.dump(-1, ' ', true, json::error_handler_t::replace);
  }
  // These texts are written as given, so each must already be a JSON value. The first takes a
  // comma only when tests came before it.
  for (std::size_t i = 0; i < appended.size(); ++i)
    out << (i || !tests.empty() ? ",\n" : "\n") << appended[i];
  // With nothing written this closes to "[]" on one line.
  out << (tests.empty() && appended.empty() ? "]\n" : "\n]\n");
}

}  // namespace karvold::report
