// report/series_view.cpp - series as columns: grouping, the table, the CSV
// and JSON additions, the chart.
#include "report/series_view.hpp"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <map>
#include <nlohmann/json.hpp>

#include "report/chart.hpp"
#include "report/markdown.hpp"
#include "report/outputs.hpp"
#include "report/text.hpp"
#include "results/series.hpp"
#include "results/verdicts.hpp"

namespace karvold::report {

using nlohmann::json;

// Groups tests into columns, one per series and one per lone test, and renders them as a text
// table, Markdown, CSV rows, JSON objects or a gnuplot script. series_columns does the computing:
// it gathers each series' trials, collects their figures by block size and operation, and
// summarises them. The writers take its columns and do no statistics of their own. They rely on
// what it leaves behind: at least one trial in a column, trials in trial order, an empty id for a
// lone test, and figures and trial numbers at matching positions. The two table writers share
// series_group, which builds rows and notes together so that a mark in a cell points to its note.
bool any_series(const std::vector<const Test*>& tests) {
  return std::any_of(tests.begin(), tests.end(),
                     [](const Test* t) { return t->series.has_value(); });
}

std::string figure_text(double v) {
  if (!std::isfinite(v)) return "-";
  const double a = std::fabs(v);
  const int decimals = a >= 1000 ? 0 : a >= 100 ? 1 : a >= 10 ? 2 : 3;
  char buf[48];
  std::snprintf(buf, sizeof buf, "%.*f", decimals, v);
  return buf;
}

// One pass places the tests, a second orders each column's trials and computes its statistics.
// Columns stand in the order their first test appears, so a series whose trials are scattered
// among other tests still has one column, at the place of its first.
std::vector<SeriesColumn> series_columns(const std::vector<const Test*>& tests) {
  std::vector<SeriesColumn> columns;
  std::map<std::string, std::size_t> by_id;
  std::size_t series_count = 0;
  for (std::size_t i = 0; i < tests.size(); ++i) {
    const Test* t = tests[i];
    if (!t->series) {
      SeriesColumn c;
      // A test without a number takes its position in the list, counted from 1: the fifth test
      // becomes "#5".
      c.label = "#" + std::to_string(t->number ? t->number : i + 1);
      c.trials.push_back(t);
      columns.push_back(std::move(c));
      continue;
    }
    // The value offered is the index the new column will get, so it must be taken before the
    // push_back below. For a known id try_emplace changes nothing and returns the index stored
    // earlier.
    const auto [it, added] = by_id.try_emplace(t->series->id, columns.size());
    if (added) {
      SeriesColumn c;
      c.id = t->series->id;
      ++series_count;
      // The fallback number counts series only, so lone tests between them leave no gaps in S1,
      // S2, S3.
      c.label = "S" + std::to_string(t->series_number ? t->series_number : series_count);
      columns.push_back(std::move(c));
    }
    // The reference is taken only after a possible push_back, which may move the columns in
    // memory.
    SeriesColumn& c = columns[it->second];
    c.trials.push_back(t);
    // A trial's own number also counts: a record that asks for 5 trials but is itself trial 7
    // makes this 7, so "n of asked" cannot fall below a trial number that was seen.
    c.asked = std::max({c.asked, t->series->trials, t->series->trial});
  }
  const double share = results::rule_of(results::Rule::noisy).threshold;
  for (SeriesColumn& c : columns) {
    // Everything that reads trials.front() relies on this order to get the lowest trial number.
    // The sort is stable, so trials with the same number stay in the order they were given.
    std::stable_sort(c.trials.begin(), c.trials.end(), [](const Test* a, const Test* b) {
      return (a->series ? a->series->trial : 0) < (b->series ? b->series->trial : 0);
    });
    for (const Test* t : c.trials) {
      // An incomplete trial stays in the column and counts as read, but adds nothing to the
      // completed count or to the figures.
      if (!t->complete) continue;
      ++c.complete;
      for (std::size_t b = 0; b < kBlocks.size(); ++b)
        for (std::size_t op = 0; op < kOperations.size(); ++op) {
          // The precise value comes first; the shown text is parsed only when there is none, and
          // not when it ends in '*'. Text that is no number parses as 0 and is dropped by the
          // check that follows.
          double f = t->precise_value[b][op];
          // A test of "timed.dat" has only its shown figure.
          if (f <= 0 && !t->mbit[b][op].empty() && t->mbit[b][op].back() != '*')
            f = std::strtod(t->mbit[b][op].c_str(), nullptr);
          if (f <= 0) continue;
          // The two lists grow together: entry k of trial_of names the trial that gave entry k of
          // figures. The outliers in the statistics are such positions, so filling one list
          // without the other would blame the wrong trial.
          c.figures[b][op].push_back(f);
          c.trial_of[b][op].push_back(t->series ? t->series->trial : 1);
        }
    }
    // Places without a figure are summarised too; their n is 0, which the writers test before
    // using any other statistic.
    for (std::size_t b = 0; b < kBlocks.size(); ++b)
      for (std::size_t op = 0; op < kOperations.size(); ++op)
        c.stats[b][op] = results::summarise(c.figures[b][op], share);
  }
  return columns;
}

namespace {

// Whole columns that fit beside the row labels; the integer division drops the remainder.
constexpr std::size_t kPerGroup = (kTableWidth - kTableLabelWidth) / kTableColumnWidth;

using Row = TableRow;

std::string place(std::size_t b, std::size_t op) {
  return std::to_string(kBlocks[b]) + " B " + std::string(kOperations[op].label);
}

// The level shared by a column's measurements (they have the same trials),
// or "" when none has two figures.
std::string level_of(const SeriesColumn& c) {
  // One figure gives no interval and so no level, hence the search for the first place with two or
  // more.
  for (const auto& row : c.stats)
    for (const results::SeriesStats& s : row)
      if (s.n >= 2) return results::level_text(s.interval.level);
  return {};
}

// The distance is that of the farther end, as a percentage of the median: with median 100 and
// interval 92 to 105 the ends lie 8 and 5 away, so the note says 8.0%. A median that is not above
// 0 is replaced by 1 to avoid dividing by zero.
std::string noisy_note(const results::SeriesStats& s) {
  const double spread =
      std::max(s.median - s.low, s.high - s.median) / (s.median > 0 ? s.median : 1) * 100;
  char buf[32];
  std::snprintf(buf, sizeof buf, "%.1f", spread);
  return std::string("noisy: an end of the interval lies ") + buf + "% from the median; " +
         results::trials_advice(s, results::rule_of(results::Rule::noisy).threshold);
}

std::string trials_word(std::size_t n) {
  return std::to_string(n) + (n == 1 ? " trial" : " trials");
}

// "1-3, 5, 7-9": trial numbers, ascending, runs of three or more as ranges.
std::string trial_ranges(const std::vector<int>& trials) {
  // Each turn extends j to the end of a run of consecutive numbers, then starts again after it. 1,
  // 2, 3, 5, 7, 8 becomes "1-3, 5, 7, 8": a run of two is written out. The caller must sort and
  // remove duplicates first, as a repeated number breaks a run and is printed twice.
  std::string s;
  for (std::size_t i = 0; i < trials.size();) {
    std::size_t j = i;
    while (j + 1 < trials.size() && trials[j + 1] == trials[j] + 1) ++j;
    s += (s.empty() ? "" : ", ") + std::to_string(trials[i]);
    if (j >= i + 2)
      s += "-" + std::to_string(trials[j]);
    else if (j == i + 1)
      s += ", " + std::to_string(trials[j]);
    i = j + 1;
  }
  return s;
}

// The loads its trials met, as the table of single tests names them, each
// with the trials it met: those the records list and those the report's
// join found for each trial's own window.
Cell loads_cell(const SeriesColumn& c) {
  // The map finds a load by name but sorts by it, so `order` keeps the sequence in which the loads
  // were first met, which is how the cell lists them.
  std::map<std::string, std::vector<int>> met;  // "2 network" -> trials
  std::vector<std::string> order;
  for (const Test* t : c.trials)
    for (const LoadRun& l : t->loads) {
      const std::string name = (l.station ? std::to_string(l.station) + " " : "") + l.load;
      auto [it, added] = met.try_emplace(name);
      if (added) order.push_back(name);
      const int trial = t->series ? t->series->trial : 1;
      // A trial that met the same load several times is entered once, as its entries arrive one
      // after another.
      if (it->second.empty() || it->second.back() != trial) it->second.push_back(trial);
    }
  Cell cell;
  for (const std::string& name : order) {
    cell.push_back(name);
    // For a lone test the load's name is enough; the list of trials is added for series only.
    if (c.id.empty()) continue;
    std::vector<int>& trials = met[name];
    std::sort(trials.begin(), trials.end());
    trials.erase(std::unique(trials.begin(), trials.end()), trials.end());
    // Measured against the trials read, not those asked for or completed: a load met by all 4
    // trials read of a series of 5 is shown as "every trial".
    const std::string which = trials.size() == c.trials.size() ? "every trial"
                              : trials.size() == 1             ? "trial " + trial_ranges(trials)
                                                               : "trials " + trial_ranges(trials);
    for (const std::string& line : wrap(which, kTableColumnWidth - 2, 8))
      cell.push_back(" " + line);
  }
  // With no load recorded, the source of the first trial decides the word: for a timed.dat test it
  // is unknown whether there was a load, for other sources there was none.
  if (cell.empty())
    cell.push_back(c.trials.front()->source == Source::timed_dat ? "unknown" : "none");
  return cell;
}

// A note said once for every figure it is about.
struct Note {
  // `places` stays empty for a note about the whole column; its text then has no brackets, as in
  // "S1: body".
  std::string label, body;
  std::vector<std::string> places;
  // "S1 (512 B seq. read): body", as the list below the table says it.
  std::string text() const {
    std::string where;
    for (const std::string& p : places) where += (where.empty() ? "" : ", ") + p;
    return label + (where.empty() ? "" : " (" + where + ")") + ": " + body;
  }
};

// The position of a note gives its mark, so notes may only be appended: removing or reordering one
// would leave the marks already in the cells pointing elsewhere.
struct Group {
  std::vector<Row> rows;
  std::vector<Note> notes;  // in the order of their marks
};

constexpr std::string_view kMarks = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ";

// Positions 0 to 25 give a to z and 26 to 51 give A to Z. Later notes all share "+", so they can
// no longer be told apart by their mark.
std::string mark_of(std::size_t i) {
  return i < kMarks.size() ? std::string(1, kMarks[i]) : std::string("+");
}

// The rows of columns[first .. first + count) and their notes.
Group series_group(const std::vector<SeriesColumn>& columns, std::size_t first, std::size_t count) {
  // Cells are filled row by row and left to right, and a note is added at the moment its cell is
  // built. The marks therefore run in reading order, and changing the order of the rows below
  // changes the letters.
  Group group;
  std::vector<Row>& rows = group.rows;
  std::vector<Note>& notes = group.notes;
  auto row_of = [&](std::string label, auto cell_of) {
    Row r{std::move(label), {}};
    for (std::size_t i = first; i < first + count; ++i) r.cells.push_back(cell_of(columns[i]));
    rows.push_back(std::move(r));
  };
  // Returns the mark for a note, adding the note if it is new. A label and body seen before reuse
  // the note and only add the place, so one remark about three figures is listed once with three
  // places. Equal bodies under different labels remain separate notes.
  auto mark = [&](const std::string& label, const std::string& where, const std::string& body) {
    std::size_t i = 0;
    while (i < notes.size() && (notes[i].label != label || notes[i].body != body)) ++i;
    // The new note lands at position i, so the mark returned below is right whether the note was
    // found or added.
    if (i == notes.size()) notes.push_back({label, body, {}});
    if (!where.empty()) notes[i].places.push_back(where);
    return mark_of(i);
  };
  // The verdicts at one place (block and operation; -1, -1: the whole test):
  // a lone test's as its record says them, a series' trials' each with how
  // many of the trials it holds for.
  auto verdict_marks = [&](const SeriesColumn& c, int b, int op) {
    const std::string where =
        b < 0 ? std::string() : place(static_cast<std::size_t>(b), static_cast<std::size_t>(op));
    struct Seen {
      std::string code, sentence;
      std::vector<int> trials;
    };
    std::vector<Seen> seen;
    for (const Test* t : c.trials)
      for (const ShownVerdict& v : t->verdicts) {
        // For the whole test only the block is compared; the operation matters only when a block
        // is given.
        if (v.block != b || (b >= 0 && v.op != op)) continue;
        // A verdict without a code is identified by its sentence. The body then starts with that
        // sentence, and the comparison further down keeps it from being said twice.
        const std::string code = v.code.empty() ? v.sentence : v.code;
        auto it =
            std::find_if(seen.begin(), seen.end(), [&](const Seen& x) { return x.code == code; });
        // Trials with the same code share one entry, and the sentence shown is that of the first
        // trial that had it.
        if (it == seen.end()) it = seen.insert(seen.end(), {code, v.sentence, {}});
        const int trial = t->series ? t->series->trial : 1;
        if (it->trials.empty() || it->trials.back() != trial) it->trials.push_back(trial);
      }
    std::string marks;
    for (Seen& x : seen) {
      std::string body = x.code;
      // For a series the body says how widely the verdict holds, such as "code in 3 of 5 trials
      // (1-3)", where 5 is the number of trials read. The sort is there because trial_ranges needs
      // ascending numbers.
      if (!c.id.empty()) {
        std::sort(x.trials.begin(), x.trials.end());
        body += " in " + std::to_string(x.trials.size()) + " of " +
                std::to_string(c.trials.size()) + " trials (" + trial_ranges(x.trials) + ")";
      }
      if (!x.sentence.empty() && x.sentence != x.code) body += ": " + x.sentence;
      const std::string m = mark(c.label, where, body);
      // Past the last letter several notes share "+", which a cell shows only once.
      if (marks.find(m) == std::string::npos) marks += m;
    }
    return marks;
  };
  row_of("Series", [&](const SeriesColumn& c) {
    if (c.id.empty()) {
      const std::string marks = verdict_marks(c, -1, -1);
      return Cell{c.label + (marks.empty() ? "" : " " + marks)};
    }
    // Each series gets at least this note, which ties its short label to the full id. It is made
    // before the verdicts, so its mark comes first in the cell.
    std::string marks =
        mark(c.label, "", "series " + c.id + ", " + trials_word(c.trials.size()) + " read");
    marks += verdict_marks(c, -1, -1);
    // The count covers both kinds of loss: with 5 trials asked for, 4 read and one of those
    // failed, it says 3 of the 5 completed.
    if (c.complete < static_cast<std::size_t>(c.asked))
      marks += mark(c.label, "",
                    std::to_string(c.complete) + " of the " + std::to_string(c.asked) +
                        " trials completed (the others failed or are " +
                        "missing): the statistics are over those " + std::to_string(c.complete));
    return Cell{c.label + " " + marks};
  });
  row_of("Trials (n)", [&](const SeriesColumn& c) {
    if (c.id.empty()) return Cell{"single test"};
    return Cell{std::to_string(c.complete) + " of " + std::to_string(c.asked)};
  });
  // The trial with the lowest number, whether or not it completed. Without a usable date key the
  // date line is shown as it was recorded; otherwise the date and the time go on two lines,
  // leaving out the character between them.
  row_of("First trial", [&](const SeriesColumn& c) {
    const Test& t = *c.trials.front();
    if (t.date_key < 0) return Cell{t.date_line.empty() ? "-" : t.date_line};
    const std::string iso = iso_local(t);
    return Cell{iso.substr(0, 10), iso.substr(11)};
  });
  // From here to the station, the set-up is read from the first trial alone; a later trial that
  // differs is not pointed out.
  row_of("Server (LAN)", [&](const SeriesColumn& c) {
    Cell cell = wrap(c.trials.front()->lan, kTableColumnWidth - 1, 2);
    return cell.empty() ? Cell{"-"} : cell;
  });
  row_of("Comment", [&](const SeriesColumn& c) {
    Cell cell = wrap(c.trials.front()->comment, kTableColumnWidth - 1, 3);
    return cell.empty() ? Cell{"-"} : cell;
  });
  row_of("File size (MB)", [&](const SeriesColumn& c) {
    const std::string& f = c.trials.front()->file_size;
    return Cell{f.empty() ? "-" : f};
  });
  row_of("Station", [&](const SeriesColumn& c) {
    const Test& t = *c.trials.front();
    std::string s = t.station ? std::to_string(t.station) : "-";
    if (!t.host.empty()) s += " " + t.host;
    return Cell{s};
  });
  row_of("Interval level", [&](const SeriesColumn& c) {
    const std::string level = level_of(c);
    return Cell{level.empty() ? "-" : level};
  });
  for (std::size_t b = 0; b < kBlocks.size(); ++b) {
    // A heading for the block size: a row with a label and no cells, so code that walks the rows
    // cannot expect a cell for each column.
    rows.push_back({"Mbit/s, " + std::to_string(kBlocks[b]) + " B", {}});
    for (std::size_t op = 0; op < kOperations.size(); ++op)
      row_of("  " + std::string(kOperations[op].label), [&](const SeriesColumn& c) {
        const results::SeriesStats& s = c.stats[b][op];
        const std::string verdicts = verdict_marks(c, static_cast<int>(b), static_cast<int>(op));
        // Without a usable figure a lone test still shows the text it was recorded with, for
        // instance one marked with '*', while a series shows "-". Verdicts are kept in both cases.
        if (s.n == 0) {
          const std::string& shown = c.trials.front()->mbit[b][op];
          return Cell{(c.id.empty() && !shown.empty() ? shown : "-") +
                      (verdicts.empty() ? "" : " " + verdicts)};
        }
        std::string marks = verdicts;
        if (s.noise == results::Noise::noisy) marks += mark(c.label, place(b, op), noisy_note(s));
        // k is a position among the figures, not a trial number. trial_of turns it into the trial,
        // which differs from k + 1 as soon as an earlier trial failed or is missing.
        if (!s.outliers.empty()) {
          std::string which;
          for (std::size_t k : s.outliers)
            which += (which.empty() ? "" : ", ") + std::string("trial ") +
                     std::to_string(c.trial_of[b][op][k]) + " (" +
                     figure_text(c.figures[b][op][k]) + ")";
          marks += mark(c.label, place(b, op),
                        std::string("outlier") + (s.outliers.size() == 1 ? " " : "s ") + which +
                            ", outside the interquartile fence " + figure_text(s.fence_low) + ".." +
                            figure_text(s.fence_high) + "; kept in the statistics");
        }
        // The median with its marks goes on the first line and the interval on the second; a
        // single figure has no interval and takes one line.
        Cell cell{figure_text(s.median) + (marks.empty() ? "" : " " + marks)};
        if (s.n >= 2) cell.push_back(figure_text(s.low) + ".." + figure_text(s.high));
        return cell;
      });
  }
  row_of("Loads met", loads_cell);
  return group;
}

// Writes one group of columns and, directly below it, the notes its marks refer to. The heading is
// left out when there are no notes, as can happen when the group holds only lone tests.
void write_group(std::ostream& out, const std::vector<SeriesColumn>& columns, std::size_t first,
                 std::size_t count) {
  const Group group = series_group(columns, first, count);
  for (const Row& r : group.rows) put_row(out, r);
  if (group.notes.empty()) return;
  out << "\nSeries and notes:\n";
  for (std::size_t i = 0; i < group.notes.size(); ++i) {
    // The 5 characters taken from the width are the indent: two spaces and a mark field of three
    // on the first line, five spaces on the lines that follow.
    const std::vector<std::string> lines = wrap(group.notes[i].text(), kTableWidth - 5, 50);
    const std::string m = mark_of(i);
    for (std::size_t l = 0; l < lines.size(); ++l)
      out << (l == 0 ? "  " + fit(m, 3) : std::string(5, ' ')) << lines[l] << '\n';
  }
}

}  // namespace

void write_series_markdown(std::ostream& out, const std::vector<SeriesColumn>& columns,
                           bool each_trial) {
  out << "Each series: the median of its trials' figures (to the nanosecond) and below "
         "it the median's interval, distribution-free, at the level stated.\n\n";
  // Markdown has no fixed line width, so all columns form one group and the marks run through the
  // whole table.
  const Group group = series_group(columns, 0, columns.size());
  write_markdown_rows(out, group.rows);
  std::vector<std::pair<std::string, std::string>> notes;
  for (std::size_t i = 0; i < group.notes.size(); ++i)
    notes.emplace_back(mark_of(i), group.notes[i].text());
  write_markdown_notes(out, "Series and notes:", notes);
  // The trials' own tables are optional and follow the summary. Lone tests are skipped, since
  // their column already shows their recorded figures.
  if (!each_trial) return;
  for (const SeriesColumn& c : columns) {
    if (c.id.empty()) continue;
    out << "\n"
        << markdown_text("Trials of " + c.label + " (" + c.id + "), as recorded:") << "\n\n";
    write_markdown_table(out, c.trials);
  }
}

void write_series_table(std::ostream& out, const std::vector<SeriesColumn>& columns,
                        bool each_trial) {
  out << "Each series: the median of its trials' figures (to the nanosecond) and below\n"
         "it the median's interval, distribution-free, at the level stated.\n\n";
  // Columns are cut into groups that fit the width, the last taking what is left. Each group
  // collects its own notes, so the letters start again at "a" in the next one.
  for (std::size_t first = 0; first < columns.size(); first += kPerGroup) {
    if (first > 0) out << '\n';
    write_group(out, columns, first, std::min(kPerGroup, columns.size() - first));
  }
  if (!each_trial) return;
  for (const SeriesColumn& c : columns) {
    if (c.id.empty()) continue;
    out << "\nTrials of " << c.label << " (" << c.id << "), as recorded:\n\n";
    write_table(out, c.trials);
  }
}

// ---------------------------------------------------------------------------
// CSV and JSON.

namespace {

// The JSON library writes as many digits as are needed to read the same double back, so CSV and
// JSON figures agree. A value that is not finite comes out as "null".
std::string number(double v) {
  return json(v).dump();
}

}  // namespace

// The order is a contract with series_csv_fields, which fills the first two by index, and with the
// tail built in series_csv_rows, which lists all ten in this order. A column added here must be
// added to that tail too.
std::vector<std::string> series_csv_header() {
  return {"series", "trial", "n",   "interval_low", "interval_high",
          "level",  "min",   "max", "cv",           "outlier_trials"};
}

std::vector<std::string> series_csv_fields(const Test& t) {
  // Sized from the header, so a single test's row has as many fields as a series' row. Without a
  // series all of them stay empty.
  std::vector<std::string> f(series_csv_header().size());
  if (t.series) {
    f[0] = csv_text(t.series->id);
    f[1] = std::to_string(t.series->trial);
  }
  return f;
}

std::vector<std::vector<std::string>> series_csv_rows(const std::vector<SeriesColumn>& columns,
                                                      std::size_t field_count) {
  std::vector<std::vector<std::string>> rows;
  for (const SeriesColumn& c : columns) {
    // Lone tests get no row here; only series have a summary to add.
    if (c.id.empty()) continue;
    const Test& t = *c.trials.front();
    for (std::size_t b = 0; b < kBlocks.size(); ++b)
      for (std::size_t op = 0; op < kOperations.size(); ++op) {
        const results::SeriesStats& s = c.stats[b][op];
        if (s.n == 0) continue;
        // The single tests' fields: the series' label for the test, the
        // first trial's date and set-up, the median as the figure, `noisy`
        // as its verdict.
        std::vector<std::string> row = {c.label,
                                        "series",
                                        csv_text(iso_local(t)),
                                        t.date_is_end ? "true" : "false",
                                        "",
                                        "series",
                                        t.station ? std::to_string(t.station) : "",
                                        csv_text(t.host),
                                        csv_text(t.evaluator),
                                        csv_text(t.lan),
                                        csv_text(t.comment),
                                        csv_text(t.file_size),
                                        std::to_string(kBlocks[b]),
                                        std::string(kOperations[op].key),
                                        number(s.median),
                                        "",
                                        "",
                                        "",
                                        s.noise == results::Noise::noisy ? "noisy" : ""};
        // Brings the leading fields to exactly field_count, adding empty ones at the end or
        // cutting surplus ones. Only then do the series fields appended below fall under their own
        // headings.
        row.resize(field_count);
        // The trial numbers are joined with ";" rather than a comma, so that several of them, as
        // in "2;5", stay in one CSV field.
        std::string outliers;
        for (std::size_t k : s.outliers)
          outliers += (outliers.empty() ? "" : ";") + std::to_string(c.trial_of[b][op][k]);
        const std::vector<std::string> tail = {csv_text(c.id),
                                               "",
                                               std::to_string(s.n),
                                               s.n >= 2 ? number(s.low) : "",
                                               s.n >= 2 ? number(s.high) : "",
                                               s.n >= 2 ? number(s.interval.level) : "",
                                               number(s.min),
                                               number(s.max),
                                               s.cv ? number(*s.cv) : "",
                                               outliers};
        row.insert(row.end(), tail.begin(), tail.end());
        rows.push_back(std::move(row));
      }
  }
  return rows;
}

// Returns one serialised object per series; lone tests are left out. Optional results differ in
// form: cv is null when absent, whereas the interval, its level and trials_needed are missing as
// keys, so a reader must test for them.
std::vector<std::string> series_json(const std::vector<SeriesColumn>& columns) {
  std::vector<std::string> objects;
  for (const SeriesColumn& c : columns) {
    if (c.id.empty()) continue;
    // Lists each trial read, failed ones included, with the file and line it came from. The
    // figures further down come from completed trials only.
    json trials = json::array();
    for (const Test* t : c.trials)
      trials.push_back({{"trial", t->series ? t->series->trial : 0},
                        {"file", t->file},
                        {"line", t->line},
                        {"complete", t->complete}});
    json ms = json::array();
    for (std::size_t b = 0; b < kBlocks.size(); ++b)
      for (std::size_t op = 0; op < kOperations.size(); ++op) {
        const results::SeriesStats& s = c.stats[b][op];
        if (s.n == 0) continue;
        json m = {{"block", kBlocks[b]},
                  {"operation", kOperations[op].key},
                  {"n", s.n},
                  {"median_mbit", s.median},
                  {"min_mbit", s.min},
                  {"max_mbit", s.max},
                  {"cv", s.cv ? json(*s.cv) : json(nullptr)},
                  {"noisy", s.noise == results::Noise::noisy}};
        if (s.n >= 2) {
          m["interval_mbit"] = {s.low, s.high};
          m["level"] = s.interval.level;
        }
        if (s.trials_needed) m["trials_needed"] = *s.trials_needed;
        json out = json::array();
        for (std::size_t k : s.outliers) out.push_back(c.trial_of[b][op][k]);
        m["outlier_trials"] = out;
        // These two arrays run in parallel: the trial at one position gave the figure at the same
        // position.
        m["trials"] = c.trial_of[b][op];
        m["figures_mbit"] = c.figures[b][op];
        ms.push_back(std::move(m));
      }
    // Three counts that may differ: "trials" is how many were asked for, "read" how many records
    // were found and "complete" how many of those finished.
    json j = {{"kind", "series"},        {"id", c.id},
              {"label", c.label},        {"trials", c.asked},
              {"read", c.trials.size()}, {"complete", c.complete},
              {"records", trials},       {"measurements", ms}};
    // Compact and in ASCII, with other characters escaped. Recorded text may hold bytes that are
    // not valid UTF-8; the replace handler substitutes them, where the default one would throw and
    // lose the whole report.
    objects.push_back(j.dump(-1, ' ', true, json::error_handler_t::replace));
  }
  return objects;
}

// ---------------------------------------------------------------------------
// The chart.

namespace {

// Colours and points both repeat after eight. The seventh and eighth point shapes equal the first
// two, but the colours still differ, so the first eight columns can be told apart.
constexpr const char* kColours[] = {"#1f77b4", "#d62728", "#2ca02c", "#9467bd",
                                    "#ff7f0e", "#8c564b", "#e377c2", "#17becf"};
// Filled shapes for the series' medians; the verdict mark is an open ring.
constexpr int kPoints[] = {7, 5, 9, 13, 11, 15, 7, 5};
// Nearly three times the size of the medians' own points (1.1), so the ring surrounds the point
// instead of covering it.
constexpr const char* kVerdictPoint = "pt 6 ps 3.2 lw 1.5";

// The legend text of a column. n is the number of completed trials and is given for series only;
// date and comment are those of the first trial. A known date is cut to 16 characters, the date
// and the start of the time.
std::string column_title(const SeriesColumn& c) {
  const Test& t = *c.trials.front();
  std::string s = c.label;
  if (!c.id.empty()) s += " (n=" + std::to_string(c.complete) + ")";
  const std::string iso = iso_local(t);
  s += " " + (t.date_key >= 0 ? iso.substr(0, 16) : iso);
  if (!t.comment.empty()) s += " " + t.comment;
  return s;
}

// The range leaves room on both sides, about 0.78 times the smallest block and 1.28 times the
// largest: a smallest block of 512 starts the axis at 400. The multiplication has to come first,
// as 25 / 32 alone is 0 in integers. Ticks are set at the block sizes only.
std::string block_axis() {
  std::string s = "set logscale x 2\nset xrange [" + std::to_string(kBlocks.front() * 25 / 32) +
                  ":" + std::to_string(kBlocks.back() * 128 / 100) + "]\nset xtics (";
  for (std::size_t b = 0; b < kBlocks.size(); ++b) {
    const std::string n = std::to_string(kBlocks[b]);
    s += (b ? ", '" : "'") + n + "' " + n;
  }
  return s + ")\n";
}

// A small sideways offset per column, so that error bars at one block size
// stand apart (a factor on the logarithmic axis).
double nudge(std::size_t i, std::size_t count) {
  // With three columns the factors are about 0.96, 1 and 1.04, centred on the true block size. A
  // single column is not moved, which also avoids dividing by count - 1 = 0.
  if (count < 2) return 1;
  const double spread = 0.12;  // of a factor of two, end to end
  return std::pow(2.0, spread * (static_cast<double>(i) / static_cast<double>(count - 1) - 0.5));
}

// The four values are x, median, low and high, in the order the plot command reads them with
// "using 1:2:3:4". A single figure has its median as both ends, which gives an error bar of no
// length.
std::string data_line(double x, const results::SeriesStats& s) {
  char buf[128];
  std::snprintf(buf, sizeof buf, "%.6g %.6g %.6g %.6g\n", x, s.median, s.n >= 2 ? s.low : s.median,
                s.n >= 2 ? s.high : s.median);
  return buf;
}

}  // namespace

std::string series_chart_script(const std::vector<SeriesColumn>& columns,
                                std::string_view terminal) {
  // The text terminal changes the layout, the points and the key; more than two columns switch to
  // panels, but only on the other terminals.
  const bool text = terminal.substr(0, 4) == "dumb";
  const bool panels = columns.size() > 2;
  // 0 stands for "nothing seen yet" in low, which works because only figures above 0 were
  // collected.
  double low = 0, high = 0;
  for (const SeriesColumn& c : columns)
    for (const auto& row : c.stats)
      for (const results::SeriesStats& s : row)
        if (s.n > 0) {
          const double lo = s.n >= 2 ? s.low : s.median, hi = s.n >= 2 ? s.high : s.median;
          low = low == 0 ? lo : std::min(low, lo);
          high = std::max(high, hi);
        }
  // A logarithmic scale is used when the largest value is more than ten times the smallest: 40 to
  // 500 is a ratio of 12.5 and qualifies, 60 to 500 is about 8.3 and stays linear.
  const bool log_y = low > 0 && high / low > 10;

  // The height is changed only if the terminal string holds exactly this size; a terminal with
  // another size keeps it.
  std::string term(terminal);
  // Panels need more height than one plot.
  if (panels)
    if (const std::size_t at = term.find("size 960,600"); at != std::string::npos)
      term.replace(at, 12, "size 960,760");
  std::string s = "set terminal " + term + "\nset encoding utf8\n";

  // The data: one block per column and operation, and the noisy medians.
  std::string marks_data;
  // Each column and operation with figures becomes a named data block, such as $c0o2 for the first
  // column's third operation. Names use positions, since labels like "#5" would not do. The blocks
  // must stand before the plot commands that read them.
  for (std::size_t i = 0; i < columns.size(); ++i) {
    const SeriesColumn& c = columns[i];
    for (std::size_t op = 0; op < kOperations.size(); ++op) {
      std::string data;
      std::string marks;
      for (std::size_t b = 0; b < kBlocks.size(); ++b) {
        const results::SeriesStats& st = c.stats[b][op];
        if (st.n == 0) continue;
        const double x = kBlocks[b] * nudge(i, columns.size());
        data += data_line(x, st);
        // Noisy medians are repeated in a block of their own, named with $n, so that a ring can be
        // drawn on them.
        if (st.noise == results::Noise::noisy) marks += data_line(x, st);
      }
      if (data.empty()) continue;
      s += "$c" + std::to_string(i) + "o" + std::to_string(op) + " << EOD\n" + data + "EOD\n";
      if (!marks.empty())
        s += "$n" + std::to_string(i) + "o" + std::to_string(op) + " << EOD\n" + marks + "EOD\n";
      marks_data += marks;
    }
  }
  // Tells whether a block was written by looking for its opening line in the script so far, so it
  // gives right answers only after the loop above has run. Matching the whole line keeps $c1o1
  // from being taken for $c11o1.
  auto has_block = [&](const std::string& name) {
    return s.find("\n" + name + " << EOD\n") != std::string::npos ||
           s.rfind(name + " << EOD\n", 0) == 0;
  };

  // On a logarithmic axis 0.8 and 1.25 are reciprocal, so the margins look equal, and the axis
  // cannot start at 0. The linear axis does start at 0 and ends 8% above the highest value, so 500
  // gives 540; with no figures it ends at 10.
  std::string y_axis;
  if (log_y)
    y_axis = "set logscale y 10\nset format y '%g'\nset yrange [" + figure_text(low * 0.8) + ":" +
             figure_text(high * 1.25) + "]\n";
  else
    y_axis = "set yrange [0:" + figure_text(high > 0 ? high * 1.08 : 10) + "]\n";
  const std::string heading =
      "Bandwidth by block size: each series' median, its error bar the median's interval";

  // One plot command: the columns' lines with error bars for the operations
  // listed; titles only where `titled`.
  // How lines are told apart: `one` column: a colour per operation; a plot
  // of several columns: a colour per column, a dash and point per operation;
  // panels: a colour and point per column.
  enum class Style { one, several, panels };
  // Builds the plot items for the given operations, passing over combinations without data.
  // Colour, point and dash must be chosen as in key_entries, or the legend would describe other
  // lines than those drawn.
  auto plot_of = [&](const std::vector<std::size_t>& ops, Style style) {
    std::vector<std::string> plots;
    for (std::size_t i = 0; i < columns.size(); ++i)
      for (std::size_t op : ops) {
        const std::string name = "$c" + std::to_string(i) + "o" + std::to_string(op);
        if (!has_block(name)) continue;
        const char* colour = kColours[(style == Style::one ? op : i) % std::size(kColours)];
        const int point = kPoints[(style == Style::panels ? i : op) % std::size(kPoints)];
        const std::size_t dash = style == Style::several ? op + 1 : 1;
        std::string p =
            name + " using 1:2:3:4 with yerrorlines lw 2 lc rgb '" + colour + "' dt " +
            std::to_string(dash) + " pt " +
            std::to_string(text ? static_cast<int>(i * kOperations.size() + op + 1) : point) +
            " ps 1.1";
        // Only the text chart names its lines here, because it gets no separate key entries;
        // elsewhere a title would list each line twice.
        if (text)
          p += " title " +
               gnuplot_quoted(" " + columns[i].label + " " + std::string(kOperations[op].label));
        else
          p += " notitle";
        plots.push_back(p);
        // Added right after its line, so the ring is drawn over that line's median.
        const std::string noisy = "$n" + std::to_string(i) + "o" + std::to_string(op);
        if (has_block(noisy))
          plots.push_back(noisy + " using 1:2 with points " +
                          (text ? std::string("pt 'o'") : std::string(kVerdictPoint)) +
                          " lc rgb 'black' notitle");
      }
    return plots;
  };
  // Legend entries without data: plotting NaN draws nothing but still puts a sample and a title in
  // the key. This lets the key list columns and operations separately instead of one entry for
  // each pairing. In panels the operations are left out, as the panels' titles name them.
  auto key_entries = [&](Style style) {
    std::vector<std::string> plots;
    for (std::size_t i = 0; i < columns.size(); ++i)
      plots.push_back(
          std::string("NaN with linespoints lw 2 lc rgb '") +
          (style == Style::one ? "black" : kColours[i % std::size(kColours)]) + "' dt 1 pt " +
          std::to_string(style == Style::panels ? kPoints[i % std::size(kPoints)] : -1) +
          " title " + gnuplot_quoted(column_title(columns[i])));
    if (style != Style::panels)
      for (std::size_t op = 0; op < kOperations.size(); ++op)
        plots.push_back(std::string("NaN with linespoints lw 2 lc rgb '") +
                        (style == Style::one ? kColours[op] : "black") + "' dt " +
                        std::to_string(style == Style::several ? op + 1 : 1) + " pt " +
                        std::to_string(kPoints[op]) + " title " +
                        gnuplot_quoted(std::string(kOperations[op].label)));
    // The ring is explained only if at least one noisy median was written.
    if (!marks_data.empty())
      plots.push_back(std::string("NaN with points ") + kVerdictPoint +
                      " lc rgb 'black' title 'noisy: an end of the interval beyond " +
                      results::share_text(results::rule_of(results::Rule::noisy).threshold) +
                      " of the median'");
    return plots;
  };
  // Joins the items into a single plot command; the backslash at each line end is what lets
  // gnuplot read on into the next line.
  auto plot_line = [](const std::vector<std::string>& plots) {
    std::string p = "plot ";
    for (std::size_t i = 0; i < plots.size(); ++i) p += (i ? ", \\\n     " : "") + plots[i];
    return p + "\n";
  };

  // The text terminal gets one plot however many columns there are.
  if (!panels || text) {
    // One plot: a colour per column (per operation when there is one column).
    const Style style = columns.size() == 1 ? Style::one : Style::several;
    s += "set title " + gnuplot_quoted(heading) + " noenhanced\n";
    s += "set xlabel 'Block size (bytes)'\n";
    s += text ? "set ylabel 'Mbit/s' norotate\nset lmargin 14\n"
              : "set ylabel 'Bandwidth (Mbit/s)'\nset grid\n";
    s += block_axis() + y_axis;
    s += text ? "set key below Left reverse noenhanced\n"
              : "set key below center vertical maxrows 4 noenhanced\n";
    std::vector<std::size_t> ops;
    for (std::size_t op = 0; op < kOperations.size(); ++op) ops.push_back(op);
    std::vector<std::string> plots = plot_of(ops, style);
    // The real lines come first and the key entries follow them.
    if (!text) {
      std::vector<std::string> key = key_entries(style);
      plots.insert(plots.end(), key.begin(), key.end());
    }
    // A plot command needs at least one item, so a chart without figures plots an empty one.
    if (plots.empty()) plots.push_back("NaN notitle");
    return s + plot_line(plots);
  }

  // Small multiples: a panel per operation (two by two), one shared scale,
  // a colour and point shape per column; the key alone below the panels.
  s += "set multiplot title " + gnuplot_quoted(heading) + " noenhanced\n";
  // Set once before the panels, so all of them share the same scales and can be compared by eye.
  s += block_axis() + y_axis;
  s += "set grid\nunset key\n";
  // Fractions of the page. The left panels span 0.08 to 0.48 and the right ones 0.57 to 0.97; the
  // upper row runs from 0.91 down to 0.65 and the lower from 0.54 to 0.28, which leaves the space
  // below for the key.
  constexpr double kLeft = 0.08, kWidth = 0.40, kGapX = 0.09;
  constexpr double kTop = 0.91, kHeight = 0.26, kGapY = 0.11;
  for (std::size_t op = 0; op < kOperations.size(); ++op) {
    // The remainder picks the column and the quotient the row: operation 3 goes to the right of
    // the lower row, with its left edge at 0.57 and its top at 0.54.
    const double x0 = kLeft + static_cast<double>(op % 2) * (kWidth + kGapX);
    const double y1 = kTop - static_cast<double>(op / 2) * (kHeight + kGapY);
    char m[160];
    std::snprintf(m, sizeof m,
                  "set lmargin at screen %.3f\nset rmargin at screen %.3f\n"
                  "set tmargin at screen %.3f\nset bmargin at screen %.3f\n",
                  x0, x0 + kWidth, y1, y1 - kHeight);
    s += m;
    s += "set title " + gnuplot_quoted(std::string(kOperations[op].name)) + " noenhanced\n";
    // Only the lower row names the x axis and only the left column the y axis. The others set an
    // empty label explicitly, since gnuplot keeps the previous panel's.
    s += op / 2 == 1 ? "set xlabel 'Block size (bytes)'\n" : "set xlabel ''\n";
    s += op % 2 == 0 ? "set ylabel 'Mbit/s'\n" : "set ylabel ''\n";
    std::vector<std::string> plots = plot_of({op}, Style::panels);
    // A panel without data is still plotted, so that its frame and title appear in their place.
    if (plots.empty()) plots.push_back("NaN notitle");
    s += plot_line(plots);
  }
  // The key: an empty plot below the panels holding only the legend.
  s += "set lmargin at screen 0.02\nset rmargin at screen 0.98\n"
       "set tmargin at screen 0.18\nset bmargin at screen 0.01\n";
  // Settings last from one plot to the next, so what the panels used is undone here. The
  // logarithmic scales must go before the ranges are set, as 0 cannot lie on one.
  s += "unset title\nunset xlabel\nunset ylabel\nunset grid\nunset border\nunset tics\n"
       "unset logscale\nset xrange [0:1]\nset yrange [0:1]\n";
  s += "set key at screen 0.5,0.17 center top vertical maxrows 4 width 1 samplen 3 noenhanced\n";
  s += plot_line(key_entries(Style::panels));
  // Ends the multiplot, which completes the page.
  s += "unset multiplot\n";
  return s;
}

}  // namespace karvold::report
