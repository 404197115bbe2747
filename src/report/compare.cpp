// report/compare.cpp - two sides' set-ups and figures side by side.
#include "report/compare.hpp"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <map>
#include <set>

#include "report/outputs.hpp"
#include "report/series_view.hpp"
#include "report/text.hpp"
#include "report/trial_order.hpp"
#include "results/exit_status.hpp"
#include "results/series.hpp"
#include "results/statistics.hpp"
#include "results/test_file_size.hpp"
#include "results/verdicts.hpp"

namespace karvold::report {

namespace {

// `lower` must already be in lower case, because only the test's own text is folded here. An empty
// `lower` is found in every text, so it matches each test.
bool holds(const Test& t, const std::string& lower) {
  return ascii_lower(t.comment).find(lower) != std::string::npos ||
         ascii_lower(t.lan).find(lower) != std::string::npos;
}

// At most nine digits pass, so std::stoul on the same text can neither throw nor overflow. An
// empty string is not a number.
bool all_digits(const std::string& s) {
  return !s.empty() && s.size() < 10 &&
         std::all_of(s.begin(), s.end(), [](char c) { return c >= '0' && c <= '9'; });
}

// Folds the search text once, as holds() expects, and keeps the order of `tests`. The pointers
// still belong to whoever owns the tests.
std::vector<const Test*> matching(const std::vector<const Test*>& tests, const std::string& text) {
  std::vector<const Test*> picked;
  const std::string lower = ascii_lower(text);
  for (const Test* t : tests)
    if (holds(*t, lower)) picked.push_back(t);
  return picked;
}

// The identifier must match in full; tests outside any series are passed over.
std::vector<const Test*> of_series(const std::vector<const Test*>& tests, const std::string& id) {
  std::vector<const Test*> picked;
  for (const Test* t : tests)
    if (t->series && t->series->id == id) picked.push_back(t);
  return picked;
}

}  // namespace

// Tries the readings of a selector in a fixed order, and the first that applies wins: the "m:"
// prefix, a whole series identifier, a test number, part of an identifier, then text in a comment
// or LAN description. `error` is cleared first and set exactly where no tests are selected, so
// callers can rely on either sign.
CompareSide select_side(const std::vector<const Test*>& tests, const std::string& selector,
                        std::string& error) {
  CompareSide side;
  side.selector = selector;
  error.clear();
  const std::string shown = "'" + printable(selector) + "'";
  // The prefix forces a text search for words that would otherwise be read as an identifier or a
  // number: "m:12" looks for "12" in the descriptions, while "12" alone can mean test #12.
  if (selector.rfind("m:", 0) == 0) {
    side.tests = matching(tests, selector.substr(2));
    side.what = "the tests matching '" + printable(selector.substr(2)) + "'";
    if (side.tests.empty())
      error = "no test's comment or LAN description holds '" + printable(selector.substr(2)) + "'";
    return side;
  }
  // A whole identifier goes before the number test, so a series whose identifier is all digits can
  // still be selected.
  side.tests = of_series(tests, selector);
  if (!side.tests.empty()) {
    side.what = "series " + printable(selector);
    return side;
  }
  // Short digit strings end here either way: a number out of range is an error and does not fall
  // through to the text search. Ten digits or more are not taken as a number and go on to the
  // searches below.
  if (all_digits(selector)) {
    const std::size_t n = std::stoul(selector);
    // Numbers start at 1 and index the vector from 0. With 5 tests, "5" picks tests[4], while "0"
    // and "6" give the error.
    if (n >= 1 && n <= tests.size()) {
      side.tests = {tests[n - 1]};
      side.what = "test #" + selector;
    } else {
      error = "no test #" + selector + " (there are " + std::to_string(tests.size()) +
              " tests, numbered oldest first as --last 0 shows them)";
    }
    return side;
  }
  // Shorter selectors skip the search in identifiers and are only looked for as text. A selector
  // found in no identifier falls through to the text search too.
  if (selector.size() >= 4) {
    // A set, so that the many tests of one series count as one candidate; the selector is
    // ambiguous only when different identifiers hold it.
    std::set<std::string> ids;
    for (const Test* t : tests)
      if (t->series && t->series->id.find(selector) != std::string::npos) ids.insert(t->series->id);
    if (ids.size() == 1) {
      side.tests = of_series(tests, *ids.begin());
      side.what = "series " + printable(*ids.begin());
      return side;
    }
    if (ids.size() > 1) {
      // Names the first two candidates in sorted order. std::next is valid here because the set
      // holds at least two.
      error = shown + " is part of " + std::to_string(ids.size()) +
              " series' identifiers: " + printable(*ids.begin()) + ", " +
              printable(*std::next(ids.begin())) + (ids.size() > 2 ? ", ..." : "") +
              "; give more of it";
      return side;
    }
  }
  side.tests = matching(tests, selector);
  side.what = "the tests matching " + shown;
  if (side.tests.empty())
    error =
        "no series of that identifier, no test of that number and no test whose comment or "
        "LAN description holds " +
        shown;
  return side;
}

namespace {

// The loads a test met, as "station 2 network" (with "(latency timed)" in
// `latency` when its load record says the run was timed call by call).
struct MetLoads {
  std::set<std::string> kinds;
  // Each entry is a kind with its timing added, such as "station 2 network: timed", or ": no load
  // record" where none was found.
  std::set<std::string> latency;
};

// Pairs each load the test lists with a gathered record of the same file, station and load name.
// The name from the record goes through printable() before it is compared with the one held in the
// test.
MetLoads met_loads(const Test& t, const std::vector<results::GatheredLoad>& loads) {
  MetLoads met;
  for (const LoadRun& l : t.loads) {
    const std::string kind = "station " + std::to_string(l.station) + " " + l.load;
    met.kinds.insert(kind);
    bool found = false;
    for (const results::GatheredLoad& g : loads) {
      if (g.file != l.record || g.record.station != l.station || printable(g.record.load) != l.load)
        continue;
      // One file may hold several runs of the same load, so the run must also overlap the test's
      // window; spans that only touch at an end still count. A test without a window takes the
      // first record that matches otherwise.
      if (t.window) {
        const results::LoadSpan span = results::load_span(g.record);
        if (span.ended < t.window->srt_server || span.began > t.window->fin_server) continue;
      }
      met.latency.insert(kind + (g.record.latency ? ": timed" : ": not timed"));
      found = true;
      break;
    }
    // Kept apart from "not timed", so a missing record is not reported as a statement about the
    // timing.
    if (!found) met.latency.insert(kind + ": no load record");
  }
  return met;
}

// An empty value is written as "(none)", and so is an empty set. As no value adds an empty string,
// `s` is empty only before the first one, which is what places the commas.
std::string joined(const std::set<std::string>& values) {
  std::string s;
  for (const std::string& v : values) s += (s.empty() ? "" : ", ") + (v.empty() ? "(none)" : v);
  return s.empty() ? "(none)" : s;
}

// Only exact multiples are shown in MB. Anything else is given in bytes, so two sizes that differ
// slightly never read alike.
std::string megabytes(std::int64_t bytes) {
  char buf[32];
  if (bytes % results::kBytesPerMb == 0)
    std::snprintf(buf, sizeof buf, "%lld MB", static_cast<long long>(bytes / results::kBytesPerMb));
  else
    std::snprintf(buf, sizeof buf, "%lld bytes", static_cast<long long>(bytes));
  return buf;
}

// The flushes after the write passes as a side's records state them, and
// how many of its tests do not (the station's records, older ones).
struct Flushes {
  std::set<std::string> stated;
  std::size_t unstated = 0;
};

// The outer test asks whether the record holds a value at all, the inner one what it is: a
// recorded "off" is stated, not missing. A side with both settings ends up with both words in
// `stated`.
Flushes flushes_of(const CompareSide& s) {
  Flushes f;
  for (const Test* t : s.tests) {
    if (t->setup.flushes)
      f.stated.insert(*t->setup.flushes ? "on" : "off");
    else
      ++f.unstated;
  }
  return f;
}

// Where flushes are not recorded: that they were not compared there.
std::string flush_note(const CompareSide& a, const CompareSide& b) {
  // Neither side stating anything gets one general note; otherwise the tests without a statement
  // are counted per side. If 2 of A's 5 tests and B's single test lack it, the text names "2 of
  // A's 5 tests and B's 1 test".
  const Flushes f[2] = {flushes_of(a), flushes_of(b)};
  const CompareSide* s[2] = {&a, &b};
  if (f[0].stated.empty() && f[1].stated.empty())
    return "(flushes on or off: not held by the records, so not compared)";
  std::string where;
  for (int i = 0; i < 2; ++i) {
    if (f[i].unstated == 0) continue;
    const std::size_t n = s[i]->tests.size();
    where += std::string(where.empty() ? "" : " and ") +
             (f[i].unstated == n ? "" : std::to_string(f[i].unstated) + " of ") + (i ? "B" : "A") +
             "'s " + std::to_string(n) + (n == 1 ? " test" : " tests");
  }
  return where.empty()
             ? ""
             : "(flushes on or off: not recorded in " + where + ", so not compared there)";
}

// The sides' values of one property, each side's set of them.
template <class Of>
void differ(std::vector<std::string>& lines, const char* name, const CompareSide& a,
            const CompareSide& b, Of of) {
  // Compares the distinct values and not how often they occur: three tests on one file system and
  // one on another equal one and three. `of` adds a test's value to the set it is given.
  std::set<std::string> va, vb;
  for (const Test* t : a.tests) of(*t, va);
  for (const Test* t : b.tests) of(*t, vb);
  if (va != vb) lines.push_back(std::string(name) + ": A " + joined(va) + "; B " + joined(vb));
}

}  // namespace

// Looks at all the selected tests, complete or not, and returns one line per property that
// differs; an empty result means no difference was found. `loads` serves only the two properties
// about loads.
std::vector<std::string> setup_differences(const CompareSide& a, const CompareSide& b,
                                           const std::vector<results::GatheredLoad>& loads) {
  std::vector<std::string> lines;
  differ(lines, "file system type", a, b,
         [](const Test& t, std::set<std::string>& v) { v.insert(t.setup.fs_type); });
  differ(lines, "mount options", a, b,
         [](const Test& t, std::set<std::string>& v) { v.insert(t.setup.mount_options); });
  differ(lines, "I/O mode", a, b,
         [](const Test& t, std::set<std::string>& v) { v.insert(t.setup.io_mode); });
  // The size in bytes is preferred. Where it is not positive, the configured size stands in and is
  // marked "(as set)", which also makes it a different value from a size taken from bytes.
  differ(lines, "file size", a, b, [](const Test& t, std::set<std::string>& v) {
    v.insert(t.setup.file_size_bytes > 0 ? megabytes(t.setup.file_size_bytes)
                                         : t.file_size + " MB (as set)");
  });
  differ(lines, "host", a, b, [](const Test& t, std::set<std::string>& v) { v.insert(t.host); });
  differ(lines, "program version", a, b,
         [](const Test& t, std::set<std::string>& v) { v.insert(t.setup.program_version); });
  // A side whose records do not say is no difference.
  if (const Flushes fa = flushes_of(a), fb = flushes_of(b);
      !fa.stated.empty() && !fb.stated.empty() && fa.stated != fb.stated)
    lines.push_back("flushes: A " + joined(fa.stated) + "; B " + joined(fb.stated));
  differ(lines, "test file's directory", a, b,
         [](const Test& t, std::set<std::string>& v) { v.insert(t.setup.test_dir); });
  // Each test adds its whole combination of loads as one value, so a test that met two loads at
  // once is not the same as two tests that met one each.
  differ(lines, "loads met", a, b, [&](const Test& t, std::set<std::string>& v) {
    const MetLoads met = met_loads(t, loads);
    v.insert(met.kinds.empty() ? "no load" : joined(met.kinds));
  });
  differ(lines, "latency timing of the loads", a, b, [&](const Test& t, std::set<std::string>& v) {
    const MetLoads met = met_loads(t, loads);
    v.insert(met.latency.empty() ? "no load" : joined(met.latency));
  });
  return lines;
}

namespace {

// `complete` is the number of the side's tests that are complete, as run_compare counted them. The
// series shortfall is worked out separately, since a side may mix several series.
std::string side_text(const CompareSide& s, std::size_t complete) {
  std::string text = s.what + ": ";
  const std::size_t n = s.tests.size();
  if (complete == n)
    text += std::to_string(n) + (n == 1 ? " test" : " tests");
  else
    text += std::to_string(complete) + " of " + std::to_string(n) +
            " tests complete; the statistics use those " + std::to_string(complete);
  // A series whose trials were not all read or not all completed.
  std::map<std::string, std::pair<int, std::size_t>> asked;  // id -> (trials, complete)
  for (const Test* t : s.tests)
    if (t->series) {
      // The reference goes into the map, where a new entry starts as {0, 0}. The largest trial
      // count any test states is taken as the number asked for.
      auto& [trials, done] = asked[t->series->id];
      trials = std::max(trials, t->series->trials);
      done += t->complete ? 1 : 0;
    }
  // Only the tests on this side are counted: with 10 trials asked for and 8 complete ones here,
  // the text ends in "8 of its 10 trials completed".
  for (const auto& [id, counts] : asked)
    if (static_cast<int>(counts.second) < counts.first)
      text += "; series " + printable(id) + ": " + std::to_string(counts.second) + " of its " +
              std::to_string(counts.first) + " trials completed";
  return text;
}

std::string place(std::size_t b, std::size_t op) {
  return std::to_string(kBlocks[b]) + " B " + std::string(kOperations[op].label);
}

// A share as whole per cent: "10".
std::string per_cent(double share) {
  // Rounds instead of truncating, because a product such as 0.29 * 100 falls just below 29 in
  // floating point.
  return std::to_string(std::lround(share * 100));
}

// The side of a client comparison that all of a compare side's tests are
// ("mount" or "url"), or "" when they are not all of one.
std::string client_side(const CompareSide& s) {
  // A test outside any series adds an empty string, so one such test among "mount" tests makes two
  // values and the answer "".
  std::set<std::string> sides;
  for (const Test* t : s.tests) sides.insert(t->series ? t->series->side : std::string());
  return sides.size() == 1 ? *sides.begin() : std::string();
}

// What the client comparison of one measurement shows where it gives no
// verdict; `shown`: the comparison shows a difference.
std::string client_finding(const results::Comparison& c, bool shown, bool& within) {
  // The order of the checks matters. Too few trials rules out any statement; an interval inside
  // both bounds counts as within, whether or not a difference is shown; only then is a missing
  // difference the reason. With a threshold of 0.1, 0.95 to 1.04 is within, while 0.85 to 0.97
  // crosses the lower bound and, if a difference is shown, gets the last text.
  within = false;
  const double share = results::rule_of(results::Rule::client_effect).threshold;
  if (!c.reaches_target) return "no client-effect verdict: too few trials for 95%";
  if (c.ratio_low >= 1 - share && c.ratio_high <= 1 + share) {
    within = true;
    return "the mount within " + per_cent(share) + "% of the server itself";
  }
  if (!shown) return "no client-effect verdict: no difference shown";
  return "no client-effect verdict: the interval reaches across " + per_cent(share) + "%";
}

}  // namespace

// Gives both identifiers of one client comparison, whichever half `text` matched. The latest pair
// is the last one in `tests`, so the tests must come oldest first.
bool find_client_pair(const std::vector<const Test*>& tests, const std::string& text,
                      std::string& url_id, std::string& mount_id, std::string& error) {
  // The latest test of a client comparison, or of the one whose identifier holds `text`.
  const Test* pick = nullptr;
  std::set<std::string> ids;
  for (const Test* t : tests) {
    // Both the side and the partner must be recorded; without either, the pair could not be put in
    // order below.
    if (!t->series || t->series->side.empty() || t->series->paired_with.empty()) continue;
    if (!text.empty() && t->series->id.find(text) == std::string::npos) continue;
    ids.insert(t->series->id);
    pick = t;
  }
  if (pick == nullptr) {
    error = text.empty() ? "no series of a client comparison (karvold test --compare-client)"
                         : "no series of a client comparison whose identifier holds '" +
                               printable(text) + "'";
    return false;
  }
  // The smaller identifier goes first in the key, so "a1" paired with "b2" and "b2" paired with
  // "a1" both give "a1 b2" and count once.
  std::set<std::string> pairs;  // each pair once, whichever side was named
  for (const std::string& id : ids)
    for (const Test* t : tests)
      if (t->series && t->series->id == id)
        pairs.insert(std::min(id, t->series->paired_with) + " " +
                     std::max(id, t->series->paired_with));
  // Several pairs are an error only when text was given to choose by; with no text, the latest is
  // meant.
  if (!text.empty() && pairs.size() > 1) {
    error = "'" + printable(text) + "' is part of the identifiers of " +
            std::to_string(pairs.size()) + " client comparisons; give more of it";
    return false;
  }
  // Any side other than "url" is taken as the mount; the partner's identifier fills the other
  // role.
  const bool url = pick->series->side == "url";
  url_id = url ? pick->series->id : pick->series->paired_with;
  mount_id = url ? pick->series->paired_with : pick->series->id;
  return true;
}

// All checks that can fail come before the first write to `out` or `*drawn`, so a failure leaves
// both untouched and only `err` has text. After them, both sides have complete tests of one common
// file size and the same measurements, which the statistics below build on.
int run_compare(const std::vector<const Test*>& tests,
                const std::vector<results::GatheredLoad>& loads, const std::string& a_sel,
                const std::string& b_sel, std::ostream& out, std::ostream& err, Compared* drawn) {
  std::string error;
  CompareSide side[2];
  const std::string* sel[2] = {&a_sel, &b_sel};
  for (int i = 0; i < 2; ++i) {
    // select_side clears `error` on each call, so the message always belongs to the side being
    // handled.
    side[i] = select_side(tests, *sel[i], error);
    if (!error.empty() || side[i].tests.empty()) {
      err << "karvold report: --compare: " << (i ? "B" : "A") << " ('" << printable(*sel[i])
          << "') selects nothing: " << error << '\n';
      return results::kExitFailure;
    }
  }
  // The figures: each side's complete tests, per measurement.
  results::PerMeasurement<std::vector<double>> fig[2];
  std::size_t complete[2] = {0, 0};
  std::set<std::int64_t> sizes[2];
  for (int i = 0; i < 2; ++i)
    for (const Test* t : side[i].tests) {
      if (!t->complete) continue;
      ++complete[i];
      sizes[i].insert(t->setup.file_size_bytes);
      // Figures of zero or less are left out, so the number of figures can differ between
      // measurements of the same side.
      for (std::size_t b = 0; b < kBlocks.size(); ++b)
        for (std::size_t op = 0; op < kOperations.size(); ++op)
          if (t->precise_value[b][op] > 0) fig[i][b][op].push_back(t->precise_value[b][op]);
    }
  // Besides the message, this makes sure each set of sizes has an element, which the size checks
  // below dereference.
  for (int i = 0; i < 2; ++i)
    if (complete[i] == 0) {
      err << "karvold report: --compare: " << (i ? "B" : "A") << " (" << side[i].what
          << "): none of its " << side[i].tests.size()
          << " tests is a complete test with figures to the nanosecond\n";
      return results::kExitFailure;
    }
  // Sides of different sizes, or of different measurements, are not compared.
  for (int i = 0; i < 2; ++i)
    if (sizes[i].size() > 1) {
      std::string list;
      for (std::int64_t s : sizes[i]) list += (list.empty() ? "" : ", ") + megabytes(s);
      err << "karvold report: --compare: " << (i ? "B" : "A")
          << " holds tests of different file sizes (" << list << "); select one size\n";
      return results::kExitFailure;
    }
  // Each set holds exactly one size by now, so comparing the sets compares the two sizes.
  if (sizes[0] != sizes[1]) {
    err << "karvold report: --compare: the sides differ in file size: A "
        << megabytes(*sizes[0].begin()) << ", B " << megabytes(*sizes[1].begin())
        << "; figures of different sizes are not comparable\n";
    return results::kExitFailure;
  }
  // only[i] lists the measurements that side i has and the other lacks. Once both are empty, every
  // measurement has figures on both sides or on neither, so the later loop need only look at A's.
  std::string only[2];
  for (std::size_t b = 0; b < kBlocks.size(); ++b)
    for (std::size_t op = 0; op < kOperations.size(); ++op)
      for (int i = 0; i < 2; ++i)
        if (!fig[i][b][op].empty() && fig[1 - i][b][op].empty())
          only[i] += (only[i].empty() ? "" : ", ") + place(b, op);
  if (!only[0].empty() || !only[1].empty()) {
    err << "karvold report: --compare: the sides differ in block sizes or measurements:";
    for (int i = 0; i < 2; ++i)
      if (!only[i].empty()) err << " only " << (i ? "B" : "A") << " has " << only[i] << ';';
    err << " compare sides of the same plan\n";
    return results::kExitFailure;
  }

  // Starts the caller's result afresh with no rows; they are added as the measurements are
  // printed. `drawn` may be null.
  if (drawn) *drawn = {side[0].what, side[1].what, {}};
  out << "A = " << side_text(side[0], complete[0]) << '\n';
  out << "B = " << side_text(side[1], complete[1]) << '\n';
  out << "\nSet-up, B against A:\n";
  const std::vector<std::string> differences = setup_differences(side[0], side[1], loads);
  if (differences.empty()) out << "  the same in every recorded respect\n";
  for (const std::string& d : differences)
    for (const std::string& line : wrap(d, kTableWidth - 4, 20)) out << "  " << line << '\n';
  if (const std::string note = flush_note(side[0], side[1]); !note.empty())
    for (const std::string& line : wrap(note, kTableWidth - 4, 20)) out << "  " << line << '\n';
  // Sides run one after the other, or drifting with their trial order.
  if (const auto notes = trial_order_notes(side[0], side[1], fig[0], fig[1]); !notes.empty()) {
    out << "\nOrder of the trials:\n";
    for (const std::string& note : notes)
      for (const std::string& line : wrap(note, kTableWidth - 4, 20)) out << "  " << line << '\n';
  }

  // The comparisons, then Holm's correction over all of them.
  struct Row {
    // Indices into kBlocks and kOperations, kept so that the printing loop can name the
    // measurement and find its figures again.
    std::size_t b, op;
    results::Comparison c;
  };
  std::vector<Row> rows;
  for (std::size_t b = 0; b < kBlocks.size(); ++b)
    for (std::size_t op = 0; op < kOperations.size(); ++op)
      if (!fig[0][b][op].empty())
        rows.push_back({b, op, results::compare(fig[0][b][op], fig[1][b][op])});
  // Holm's correction needs all the p-values at once, so every comparison is made before any is
  // printed. For 0.01, 0.03 and 0.04 it gives 0.03, 0.06 and 0.06: the smallest times 3, the next
  // times 2, and the last raised to the one before it. rows, p and adjusted share one index.
  std::vector<double> p;
  for (const Row& r : rows) p.push_back(r.c.p_value);
  const std::vector<double> adjusted = results::holm(p);
  // A client comparison's pair: its mount's figures over its URL's, whichever
  // side was named first.
  const std::string sides[2] = {client_side(side[0]), client_side(side[1])};
  // Needs one side wholly "url" and the other wholly "mount", in either order. `url_side` has a
  // meaning only when this holds.
  const bool client_pair =
      (sides[0] == "url" && sides[1] == "mount") || (sides[0] == "mount" && sides[1] == "url");
  const int url_side = sides[0] == "url" ? 0 : 1;
  if (client_pair) {
    const std::string how = std::string(url_side == 0 ? "A" : "B") +
                            " ran through the protocol's library (the server itself, no client "
                            "between), " +
                            (url_side == 0 ? "B" : "A") + " through the mount, interleaved: " +
                            (url_side == 0 ? "B/A" : "mount/URL") +
                            " is the client's share of each figure.";
    out << '\n';
    for (const std::string& l : wrap(how, kTableWidth, 4)) out << l << '\n';
  }

  out << "\nMbit/s, median of A and of B; B/A with its interval and level; the exact\n"
         "Mann-Whitney U p-value and Holm's over the "
      << rows.size() << " measurements:\n\n";
  std::size_t differing = 0;
  // For a client pair each measurement adds to exactly one of these four, so they sum to
  // rows.size().
  std::size_t client_faster = 0, client_slower = 0, client_within = 0, client_unshown = 0;
  for (std::size_t i = 0; i < rows.size(); ++i) {
    const Row& r = rows[i];
    const results::Comparison& c = r.c;
    char line[160];
    std::snprintf(line, sizeof line, "%-20s A %-10s B %-10s n %zu, %zu", place(r.b, r.op).c_str(),
                  figure_text(c.median_a).c_str(), figure_text(c.median_b).c_str(), c.n_a, c.n_b);
    out << line << '\n';
    char pv[96];
    std::snprintf(pv, sizeof pv, "p %.2g%s, Holm %.2g", c.p_value,
                  c.method == results::PMethod::exact ? " exact" : " normal", adjusted[i]);
    out << "  B/A " << results::ratio_text(c) << "  " << pv << '\n';
    // The verdict rests on the adjusted p-value, not on the raw one printed beside it.
    const std::string verdict = results::verdict_text(c, adjusted[i], results::Better::higher);
    // Whether a difference is shown is read from the wording: a verdict that begins with "B "
    // states one. A change to how verdict_text starts its sentences would alter the count, the
    // rows for the chart and the client effect.
    const bool shown = verdict.rfind("B ", 0) == 0;
    if (shown) ++differing;
    if (drawn) drawn->rows.push_back({place(r.b, r.op), c, shown});
    for (const std::string& l : wrap(verdict, kTableWidth - 4, 6)) out << "  " << l << '\n';
    if (!client_pair) continue;
    // With the URL as A, B/A above is already mount/URL.
    const results::Comparison cc =
        url_side == 0 ? c : results::compare(fig[1][r.b][r.op], fig[0][r.b][r.op]);
    // With the URL as B, the comparison was made again with the sides exchanged, so this ratio has
    // the mount on top and its own interval.
    if (url_side == 1) out << "  mount/URL " << results::ratio_text(cc) << '\n';
    // One decision: the client effect is judged only where the comparison
    // above (Holm's correction) shows the mount differs from the URL.
    bool within = false;
    std::string finding;
    // Empty in two cases: no difference is shown, or the judge gives no verdict. client_finding
    // tells them apart in its text.
    const auto v = shown ? results::judge_client_effect(cc) : std::nullopt;
    if (v) {
      finding = v->code + ": " + v->sentence;
      // An interval wholly above 1 means the mount was faster, so the lower end decides: 1.15 to
      // 1.30 counts as faster, 0.70 to 0.85 as slower.
      ++(cc.ratio_low > 1 ? client_faster : client_slower);
    } else {
      finding = client_finding(cc, shown, within);
      // `client_unshown` also takes the measurements with too few trials and those whose interval
      // crosses the threshold.
      ++(within ? client_within : client_unshown);
    }
    for (const std::string& l : wrap(finding, kTableWidth - 4, 6)) out << "  " << l << '\n';
  }
  out << '\n'
      << (differing == 0 ? "No difference shown in any measurement"
                         : "B differs from A in " + std::to_string(differing) + " of " +
                               std::to_string(rows.size()) + " measurements")
      << " (Holm's correction, 95%).\n";
  if (client_pair)
    out << "Client effect, mount over URL beyond "
        << per_cent(results::rule_of(results::Rule::client_effect).threshold) << "%: faster in "
        << client_faster << ", slower in " << client_slower << ", within in " << client_within
        << ", not shown in " << client_unshown << " of " << rows.size() << " measurements.\n";
  // The status tells that the comparison was made, not what it found; no difference shown is a
  // success as well.
  return results::kExitOk;
}

// Finds the pair and hands both identifiers to run_compare as ordinary selectors. The URL goes
// first, as A, so B/A is already the mount over the URL and no second ratio is printed.
int run_client_effect(const std::vector<const Test*>& tests,
                      const std::vector<results::GatheredLoad>& loads, const std::string& text,
                      std::ostream& out, std::ostream& err, Compared* drawn) {
  std::string url_id, mount_id, error;
  if (!find_client_pair(tests, text, url_id, mount_id, error)) {
    err << "karvold report: --client-effect: " << error << '\n';
    return results::kExitFailure;
  }
  return run_compare(tests, loads, url_id, mount_id, out, err, drawn);
}

}  // namespace karvold::report
