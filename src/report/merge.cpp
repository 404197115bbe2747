// report/merge.cpp - a test found both as a record and as a timed.dat block
// shown once, the load runs joined to the tests by the station's own rule
// (results::LoadJoin), and the tests in date order.
#include <algorithm>
#include <cstdio>
#include <map>
#include <tuple>

#include "report/sources.hpp"
#include "report/text.hpp"
#include "results/clock_mapping.hpp"
#include "results/verdicts.hpp"

namespace karvold::report {

namespace {

std::string delay_text(double s) {
  char buf[32];
  std::snprintf(buf, sizeof buf, "%.1f", s);
  return buf;
}

// The provisional load verdicts judged again by the verdict table's own
// rules over every run now joined to the test; those that no longer hold are
// named as withdrawn.
void rejudge_loads(Test& t) {
  std::vector<ShownVerdict> kept;
  std::vector<std::string> before;
  for (ShownVerdict& v : t.verdicts) {
    if (v.provisional)
      before.push_back(v.code);
    else
      kept.push_back(std::move(v));
  }
  std::vector<std::string> after;
  for (const results::Verdict& v : results::judge_loads(t.load_basis)) {
    ShownVerdict shown;
    shown.code = v.code;
    shown.sentence = printable(v.sentence);
    shown.rejudged = true;
    after.push_back(shown.code);
    kept.push_back(std::move(shown));
  }
  for (const std::string& code : before)
    if (std::find(after.begin(), after.end(), code) == after.end() &&
        std::find(t.withdrawn.begin(), t.withdrawn.end(), code) == t.withdrawn.end())
      t.withdrawn.push_back(code);
  t.verdicts = std::move(kept);
}

// The runs of a provisional test's window that its record does not list: the
// records that came after the test. A listed entry stands for one run of its
// station, load and file, so two stations of one number are told apart by count.
void join_loads(Test& t, const results::LoadJoin& join) {
  if (!t.loads_provisional || !t.window) return;
  using Key = std::tuple<int, std::string, std::string>;
  std::map<Key, std::size_t> listed;
  for (const LoadRun& l : t.loads) ++listed[{l.station, l.load, l.record}];
  for (const results::LoadEntry& e : join.join(*t.window)) {
    const std::string load = printable(e.load);
    if (auto it = listed.find({e.station, load, e.record}); it != listed.end() && it->second > 0) {
      --it->second;
      continue;
    }
    LoadRun run;
    run.station = e.station;
    run.load = load;
    run.rate = nlohmann::json(e.rate).dump();
    run.start_delay = delay_text(e.start_delay_s);
    run.stop_delay = delay_text(e.stop_delay_s);
    run.uncertainty_s = e.uncertainty_s;
    run.record = e.record;
    run.found_by_report = true;
    t.loads.push_back(std::move(run));
    t.load_basis.loads.push_back(e);
  }
  rejudge_loads(t);
}

}  // namespace

void join_loads(std::vector<Test>& tests, std::span<const results::GatheredLoad> loads) {
  const results::LoadJoin join(loads);
  for (Test& t : tests) join_loads(t, join);
}

void merge(Inputs& in) {
  // Records that name their block, by offset; a block with the same offset
  // and date line is the same test.
  std::multimap<std::int64_t, std::size_t> by_offset;
  for (std::size_t i = 0; i < in.tests.size(); ++i)
    if (in.tests[i].source == Source::record && in.tests[i].dat_offset >= 0)
      by_offset.emplace(in.tests[i].dat_offset, i);
  std::vector<Test> kept;
  kept.reserve(in.tests.size());
  std::vector<bool> drop(in.tests.size(), false);
  for (std::size_t i = 0; i < in.tests.size(); ++i) {
    Test& block = in.tests[i];
    if (block.source != Source::timed_dat) continue;
    const auto [from, to] = by_offset.equal_range(static_cast<std::int64_t>(block.offset));
    for (auto it = from; it != to; ++it) {
      Test& rec = in.tests[it->second];
      if (rec.matched_block || rec.dat_date_line != block.date_line) continue;
      rec.matched_block = true;
      rec.column_average = block.column_average;
      drop[i] = true;
      break;
    }
  }
  for (std::size_t i = 0; i < in.tests.size(); ++i)
    if (!drop[i]) kept.push_back(std::move(in.tests[i]));
  in.tests = std::move(kept);
  join_loads(in.tests, in.loads);
  std::stable_sort(in.tests.begin(), in.tests.end(),
                   [](const Test& a, const Test& b) { return a.date_key < b.date_key; });
  // A test's number is its place in the whole history, whatever is selected.
  for (std::size_t i = 0; i < in.tests.size(); ++i) in.tests[i].number = i + 1;
}

}  // namespace karvold::report
