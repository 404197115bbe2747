// report/record_source.cpp - the test and load records of a JSON Lines file,
// read by the records' own readers (results/records.hpp) and shown as the
// report's tests. Texts are made printable here; figures are checked to be
// figures.
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <functional>
#include <limits>

#include "report/source_files.hpp"
#include "report/sources.hpp"
#include "report/text.hpp"
#include "results/json_lines.hpp"
#include "results/line_reader.hpp"
#include "results/precise_rate.hpp"
#include "results/records.hpp"
#include "results/series.hpp"
#include "results/timed_dat.hpp"

namespace karvold::report {

namespace {

// A figure is shown only when it reads as a number (noted once per record
// by note_figures).
void take_figure(const std::string& figure, std::string& slot) {
  if (!figure.empty() && valid_figure(figure)) slot = figure;
}

// An empty figure passes without a note, just as take_figure leaves the slot alone for it. Only
// text that is present and fails valid_figure is counted.
void note_figure(const std::string& figure, FileNotes& notes, std::uint64_t line) {
  if (!figure.empty() && !valid_figure(figure)) notes.skip("figures that are not numbers", line);
}

// A number as the report shows it: as nlohmann writes the double back, the
// shortest text that reads as the same number (the record's own text for
// every record this program writes).
std::string number_text(double v) {
  return nlohmann::json(v).dump();
}

// The figure to the nanosecond, as the series' statistics take it.
double precise_figure(const results::Measurement& m) {
  // A measurement without a precise rate gives 0 here, while show_record leaves its `precise` text
  // untouched, so the 0 alone does not tell a missing rate from a measured one.
  return results::precise_mbit(m).value_or(0);
}

// The local date line of a UTC time, as "timed.dat" writes dates; "" when unknown.
std::string start_line(results::UtcNs utc) {
  // Zero and negative times count as unknown, and the empty result makes head_of fall back on the
  // record's own "start_local".
  if (utc <= 0) return {};
  const std::time_t s = static_cast<std::time_t>(utc / 1000000000);
  std::tm local{};
  if (!::localtime_r(&s, &local)) return {};
  std::string line = results::date_text(local);
  while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) line.pop_back();
  return line;
}

}  // namespace

// Fills what a test is ordered, matched to its block and filtered by, before it is known whether
// the test is kept. The Keeper in selection.cpp calls show_record for the rest, and only for tests
// it keeps.
void head_of(const results::TestRecord& r, Test& t) {
  // A negative offset means that the record names no block. The Keeper looks for a matching block
  // only for offsets of 0 or more.
  if (r.timed_dat.offset >= 0) t.dat_offset = r.timed_dat.offset;
  t.dat_date_line = printable(r.timed_dat.date_line);
  // Dated by its start; a complete test's "start_local" holds its block's
  // date line, written at the end.
  t.date_line = start_line(r.start_utc);
  if (t.date_line.empty()) {
    t.date_line = printable(r.start_local);
    t.date_is_end = !t.dat_date_line.empty() && t.date_line == t.dat_date_line;
  }
  // Taken after the fallback above, so the key always belongs to the date line shown. A negative
  // key fails any --since or --until limit.
  t.date_key = date_key(t.date_line);
  t.series = r.series;
}

// Completes a Test that head_of has begun. It must run once per test, because verdicts and loads
// are appended and a second call would list them twice.
void show_record(const results::TestRecord& r, Test& t) {
  t.host = printable(r.host);
  t.station = r.station;
  t.evaluator = record_text(r.settings.evaluator);
  t.lan = record_text(r.settings.lan);
  t.file_size = record_text(r.settings.file_size);
  t.comment = record_text(r.comment);
  t.start_utc = r.start_utc;
  // The duration is set only for a known start and an end not before it; 90,000,000,000 ns between
  // them gives 90 s.
  if (r.start_utc > 0 && r.end_utc >= r.start_utc)
    t.duration_s = static_cast<double>(r.end_utc - r.start_utc) / 1e9;
  for (const results::Measurement& m : r.measurements) {
    const int b = block_index(m.block);
    const int op = operation_index(results::operation_name(m.operation));
    // A negative index cast to std::size_t would reach far outside the arrays. note_figures has
    // already noted the measurement skipped here.
    if (b < 0 || op < 0) continue;
    const auto bi = static_cast<std::size_t>(b), oi = static_cast<std::size_t>(op);
    take_figure(m.mbit_shown, t.mbit[bi][oi]);
    take_figure(m.seconds_shown, t.seconds[bi][oi]);
    t.precise_value[bi][oi] = precise_figure(m);
    if (const auto precise = results::precise_mbit(m)) {
      t.precise[bi][oi] = results::figure_text(*precise);
      // Compares with the slot that take_figure filled above, so that call has to come first.
      t.shown_differs[bi][oi] = results::shown_differs(t.mbit[bi][oi], *precise);
    }
  }
  t.complete = r.outcome.complete;
  t.setup.fs_type = printable(r.filesystem.type);
  t.setup.mount_options = printable(r.filesystem.mount_options);
  t.setup.io_mode = results::io_mode_name(r.io.mode);
  t.setup.flushes = r.io.flush_after_writes;
  t.setup.program_version = printable(r.program.version);
  t.setup.file_size_bytes = r.file_size_bytes;
  // "/mnt/a/test.bin" gives "/mnt/a"; a name without a slash gives an empty directory.
  const std::size_t slash = r.test_file.rfind('/');
  t.setup.test_dir = printable(slash == std::string::npos ? "" : r.test_file.substr(0, slash));
  take_figure(r.averages.read_shown, t.read);
  take_figure(r.averages.write_shown, t.write);
  take_figure(r.averages.total_shown, t.total);
  if (r.outcome.failure) {
    t.failure = printable(r.outcome.failure->reason);
    // A failure without a reason still gets a text, so it cannot be mistaken for a record that has
    // no failure.
    if (t.failure.empty()) t.failure = "stopped on a failure";
  }
  for (const results::Verdict& v : r.verdicts) {
    ShownVerdict shown;
    shown.code = printable(v.code);
    shown.sentence = printable(v.sentence);
    shown.provisional = v.provisional;
    if (v.scope == results::Scope::measurement && v.block && v.operation) {
      shown.block = block_index(*v.block);
      shown.op = operation_index(results::operation_name(*v.operation));
      // When either index is unknown both become -1, so no verdict points at half a place in the
      // table.
      if (shown.block < 0 || shown.op < 0) shown.block = shown.op = -1;
    }
    if (!shown.code.empty() || !shown.sentence.empty()) t.verdicts.push_back(shown);
  }
  for (const results::LoadEntry& l : r.loads) {
    LoadRun run;
    run.station = l.station;
    run.load = printable(l.load);
    run.rate = number_text(l.rate);
    run.start_delay = number_text(l.start_delay_s);
    run.stop_delay = number_text(l.stop_delay_s);
    run.uncertainty_s = l.uncertainty_s;
    run.record = l.record;
    t.loads.push_back(run);
  }
  t.loads_provisional = r.loads_provisional;
  t.load_basis.settings = r.settings;
  t.load_basis.flags = r.flags;
  t.load_basis.start_utc = r.start_utc;
  t.load_basis.end_utc = r.end_utc;
  t.load_basis.loads = r.loads;
  // The Keeper picks the load records to read again by this window, so show_record has to run
  // before that step.
  t.window = results::test_window(r);
}

namespace {

// What showing the record would skip, noted for every record read, shown or not.
void note_figures(const results::TestRecord& r, FileNotes& notes, std::uint64_t line) {
  for (const results::Measurement& m : r.measurements) {
    // The same condition as the skip in show_record, so what is noted here is what would not be
    // shown. The figures of such a measurement are not checked.
    if (block_index(m.block) < 0 || operation_index(results::operation_name(m.operation)) < 0) {
      notes.skip("measurements of an unknown block size", line);
      continue;
    }
    note_figure(m.mbit_shown, notes, line);
    note_figure(m.seconds_shown, notes, line);
  }
  note_figure(r.averages.read_shown, notes, line);
  note_figure(r.averages.write_shown, notes, line);
  note_figure(r.averages.total_shown, notes, line);
}

std::string base_name(const std::string& path) {
  const std::size_t slash = path.rfind('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

}  // namespace

// Each line ends as a test or a load handed to the sink, as a note, or is passed over when blank
// or a clock probe. A bad line never stops the reading of those after it.
void read_jsonl(const std::string& path, Sink& sink, FileNotes& notes) {
  files::Fd f;
  if (!open_regular(path, f, notes)) return;
  const std::string file = base_name(path);
  results::ReadNotes read;
  results::LineReader reader(f.get());
  results::LineReader::Line line{};
  while (reader.next(line)) {
    const results::ParsedLine p = results::parse_line(line);
    if (p.blank) continue;
    // Judged before the parse result, so that an overlong line is noted for its length and not as
    // broken JSON.
    if (line.too_long) {
      notes.skip("lines too long for a record", line.number);
      continue;
    }
    if (!p.skipped.empty() || !p.value.is_object()) {
      // A missing line end matters only for a line that failed to parse; a last line without one
      // that parses is read like the others.
      notes.skip(p.skipped == "nested too deeply for a record" ? "lines nested too deeply"
                 : line.ended                                  ? "lines that are not JSON records"
                                                               : "truncated last line",
                 line.number);
      continue;
    }
    const auto schema = p.value.find("schema");
    if (schema == p.value.end() || !schema->is_number_integer() ||
        schema->get<std::int64_t>() < 1) {
      notes.skip("records without a schema version", line.number);
      continue;
    }
    // A record of a newer schema is counted but still read. The version is held within int's range
    // before the cast.
    if (const std::int64_t v = schema->get<std::int64_t>(); v > results::kSchema) {
      ++notes.newer_schema;
      notes.newest_schema = static_cast<int>(std::min<std::int64_t>(
          std::max<std::int64_t>(notes.newest_schema, v), std::numeric_limits<int>::max()));
    }
    read.line = line.number;
    const std::string_view kind = results::kind_of(p.value);
    if (kind == results::kTestKind) {
      Test t;
      // `file` may be renamed for display by run_report, while `path` stays the real name that
      // RecordLines::bytes_of opens.
      t.file = path;
      t.path = path;
      t.offset = line.offset;
      t.length = line.length;
      // std::hash values are comparable only within one run of the program, so this one must not
      // be stored.
      t.line_hash = std::hash<std::string_view>{}(line.text);
      t.line = line.number;
      t.has_report_member = p.value.contains("report");
      results::TestRecord r = results::read_test_record(p.value, read);
      note_figures(r, notes, line.number);
      head_of(r, t);
      // Both objects are moved away here, so the notes and the head have to be taken from the
      // record first.
      sink.record(std::move(r), std::move(t));
      ++notes.tests;
    } else if (kind == results::kLoadKind) {
      // The offset and length let the Keeper remember only the line's place and read the load
      // again if a kept test may need it.
      sink.load(results::read_load_record(p.value, read), file, line.offset, line.length);
      ++notes.loads;
    } else if (kind != results::kClockKind) {  // a load station's clock probe: nothing to show
      notes.skip("records of an unknown kind", line.number);
    }
  }
  for (const auto& problem : read.problems)
    notes.skip(problem.what, problem.first_line, problem.count);
  notes.unknown_fields = std::move(read.unknown_fields);
  notes.wrong_type_fields = std::move(read.wrong_type_fields);
  // Records handed to the sink before a read error stay there; the error is only added to the
  // notes.
  if (reader.error()) notes.error = std::string("read error: ") + std::strerror(reader.error());
}

// Reads a record's line again from the place read_jsonl stored, or gives nothing when the test is
// no record or its bytes cannot be had in full.
std::optional<std::string> RecordLines::bytes_of(const Test& t) {
  if (t.source != Source::record || t.length > results::kMaxLineBytes) return std::nullopt;
  auto it = fds_.find(t.path);
  // One descriptor per path is kept for later calls, and a failed open is kept as well, so it is
  // not tried again. O_NONBLOCK keeps the open from waiting on a FIFO.
  if (it == fds_.end())
    it = fds_.emplace(t.path, files::Fd(::open(t.path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK)))
             .first;
  if (!it->second.ok()) return std::nullopt;
  std::string line(t.length, '\0');
  std::size_t got = 0;
  // pread may return fewer bytes than asked, so reading goes on from `got`.
  while (got < line.size()) {
    const ssize_t n = ::pread(it->second.get(), line.data() + got, line.size() - got,
                              static_cast<off_t>(t.offset + got));
    if (n <= 0) break;
    got += static_cast<std::size_t>(n);
  }
  // A file that has become shorter gives no line, instead of one padded with NUL bytes.
  if (got != line.size()) return std::nullopt;
  return line;
}

}  // namespace karvold::report
