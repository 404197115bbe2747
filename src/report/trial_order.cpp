/*
 * Turns the run order of two compared sides into notes for the reader. One check takes the
 * earliest and latest start of each side and speaks up only when one side finished starting before
 * the other began. The other puts each measurement's figures through the trend test and lists
 * those that drift with the trial number. The public function at the end joins both, order first,
 * then side A, then side B, and an empty result means neither check found anything. Nothing is
 * kept between calls.
 */
#include "report/trial_order.hpp"

#include <algorithm>
#include <cstdio>
#include <optional>

#include "report/model.hpp"
#include "results/trend.hpp"

namespace karvold::report {

namespace {

struct Span {
  results::UtcNs first = 0, last = 0;  // the earliest and the latest start
};

// The starts of a side's tests; none where a test's start is unknown (a
// "timed.dat" block) or the side holds fewer than two tests.
std::optional<Span> starts_of(const CompareSide& s) {
  // Tested first because front() below needs at least one test.
  if (s.tests.size() < 2) return std::nullopt;
  Span span{s.tests.front()->start_utc, s.tests.front()->start_utc};
  for (const Test* t : s.tests) {
    // One unknown start drops the whole side, since the note speaks of every test and could not be
    // upheld with one missing.
    if (t->start_utc <= 0) return std::nullopt;
    span.first = std::min(span.first, t->start_utc);
    span.last = std::max(span.last, t->start_utc);
  }
  return span;
}

// Returns an empty string unless the two spans are strictly apart. Starts of 10 and 20 for A
// against 30 and 40 for B give the note, as 20 < 30; with 15 and 40 for B neither comparison
// holds. Equal boundary starts count as interleaved.
std::string order_note(const CompareSide& a, const CompareSide& b) {
  const auto sa = starts_of(a), sb = starts_of(b);
  if (!sa || !sb) return "";
  const char* before = nullptr;
  const char* after = nullptr;
  // These point into sa and sb, which live until the text has been built.
  const Span* x = nullptr;
  const Span* y = nullptr;
  if (sa->last < sb->first) {
    before = "A", after = "B", x = &*sa, y = &*sb;
  } else if (sb->last < sa->first) {
    before = "B", after = "A", x = &*sb, y = &*sa;
  } else {
    return "";
  }
  return std::string("not interleaved: every test of ") + before + " began before every test of " +
         after + " (" + before + "'s last at " + results::format_utc(x->last) + ", " + after +
         "'s first at " + results::format_utc(y->first) +
         "): a drift of the machine between them (its caches, its clock speed, what ran "
         "before) shows as a difference of B from A.";
}

std::string measurement_name(std::size_t b, std::size_t op) {
  return std::to_string(kBlocks[b]) + " B " + std::string(kOperations[op].label);
}

// The paragraph, then a row per drifting measurement; none without a drift.
std::vector<std::string> drift_notes(const char* side, const SideFigures& fig) {
  std::vector<std::string> rows;
  std::size_t measured = 0;
  for (std::size_t b = 0; b < kBlocks.size(); ++b)
    for (std::size_t op = 0; op < kOperations.size(); ++op) {
      // A measurement without figures is left out of the total too, so "2 of 5" counts only what
      // was measured.
      if (fig[b][op].empty()) continue;
      ++measured;
      const results::Trend t = results::trend_of(fig[b][op]);
      if (!t.drifts) continue;
      char row[128];
      // snprintf cuts a longer row to 127 characters and never writes past the buffer.
      std::snprintf(row, sizeof row, "%-20s tau %5.2f, p %.2g %s, %zu trials",
                    measurement_name(b, op).c_str(), t.tau, t.p_value,
                    t.method == results::TrendMethod::exact ? "exact" : "normal", t.n);
      rows.emplace_back(row);
    }
  if (rows.empty()) return rows;
  char alpha[16];
  std::snprintf(alpha, sizeof alpha, "%g", results::kTrendAlpha);
  // The heading goes in last because it states how many rows there are; its text is built before
  // the insertion, so it does not count itself.
  rows.insert(rows.begin(),
              std::string(side) + " drifts with its trial order in " + std::to_string(rows.size()) +
                  " of " + std::to_string(measured) +
                  " measurements (Kendall's tau of each figure against its trial number, "
                  "two-sided p below " +
                  alpha + "): its figures moved with time, not with its set-up alone:");
  return rows;
}

}  // namespace

std::vector<std::string> trial_order_notes(const CompareSide& a, const CompareSide& b,
                                           const SideFigures& fig_a, const SideFigures& fig_b) {
  std::vector<std::string> notes;
  if (std::string apart = order_note(a, b); !apart.empty()) {
    notes.push_back(std::move(apart));
    notes.push_back("Run the two in turn to compare set-ups: karvold test --trials N --dirs A,B");
  }
  // An empty list adds nothing, so a side without drift leaves no heading behind.
  for (const auto& side : {drift_notes("A", fig_a), drift_notes("B", fig_b)})
    notes.insert(notes.end(), side.begin(), side.end());
  return notes;
}

}  // namespace karvold::report
