// report/selection.cpp - the tests and load records one selection can show,
// read as a stream: what cannot be shown is let go as it is read.
#include "report/selection.hpp"

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <map>
#include <memory>
#include <utility>

#include "report/source_files.hpp"
#include "report/text.hpp"
#include "results/json_lines.hpp"
#include "results/records.hpp"

namespace karvold::report {

bool matches(const Test& t, const std::string& lower) {
  return ascii_lower(t.comment).find(lower) != std::string::npos ||
         ascii_lower(t.lan).find(lower) != std::string::npos;
}

bool Selection::passes(const Test& t) const {
  if (!match_lower.empty() && !matches(t, match_lower)) return false;
  if (since >= 0 && (t.date_key < 0 || t.date_key < since)) return false;
  if (until >= 0 && (t.date_key < 0 || t.date_key > until)) return false;
  return true;
}

namespace {

// A test's place in the date order: its date, then the order read (its
// file's place among those given, then its own within the file), as a
// stable sort by date over the tests in file order places them.
using Key = std::pair<std::int64_t, std::uint64_t>;
constexpr int kFileShift = 40;

std::string base_name(const std::string& path) {
  const std::size_t slash = path.rfind('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

class Keeper final : public Sink {
 public:
  Keeper(const Selection& selection, bool blocks_follow, Selected& out)
      : selection_(selection), blocks_follow_(blocks_follow), out_(out) {}

  void begin_file(std::size_t index) {
    file_ = index;
    next_ = 0;
  }

  void test(Test&& t) override { offer(std::move(t), nullptr); }

  // A record is shown (show_record) only once it is known to be kept.
  void record(results::TestRecord&& r, Test&& head) override {
    if (!selection_.match_lower.empty()) {
      head.comment = record_text(r.comment);
      head.lan = record_text(r.settings.lan);
    }
    offer(std::move(head), std::make_unique<results::TestRecord>(std::move(r)));
  }

  void offer(Test&& t, std::unique_ptr<results::TestRecord> record) {
    const Key key{t.date_key, (static_cast<std::uint64_t>(file_) << kFileShift) | next_++};
    if (t.source == Source::timed_dat) {
      if (shown_as_record(t)) return;
    } else if (blocks_follow_ && t.dat_offset >= 0) {
      named_.emplace(t.dat_offset, Named{key, t.dat_date_line, false});
    }
    keys_.push_back(key);
    if (t.series) {
      const auto [it, added] = series_first_.try_emplace(t.series->id, key);
      if (!added && key < it->second) it->second = key;
    }
    if (!selection_.passes(t)) return;
    ++out_.found;
    // A series is one column of --last, whichever of its trials are newest.
    if (t.series || selection_.last == 0) {
      // Kept whatever follows: shown now, its record let go.
      if (record) show_record(*record, t);
      whole_.emplace(key, Held{std::move(t), nullptr});
      return;
    }
    if (ring_.size() == selection_.last && key < ring_.begin()->first) return;
    ring_.emplace(key, Held{std::move(t), std::move(record)});
    if (ring_.size() > selection_.last) ring_.erase(ring_.begin());
  }

  void load(results::LoadRecord&& r, const std::string& file, std::uint64_t offset,
            std::uint64_t length) override {
    if (selection_.all_loads)
      out_.loads.push_back({std::move(r), file});
    else
      places_.push_back({file_, offset, length, results::join_bounds(r)});
  }

  void finish(const std::vector<std::string>& paths) {
    std::sort(keys_.begin(), keys_.end());
    out_.total = keys_.size();
    // Each series numbered by its first trial's place in the whole history.
    std::vector<Key> series_keys;
    series_keys.reserve(series_first_.size());
    for (const auto& [id, first] : series_first_) series_keys.push_back(first);
    std::sort(series_keys.begin(), series_keys.end());
    out_.tests.reserve(ring_.size() + whole_.size());
    auto r = ring_.begin(), w = whole_.begin();
    while (r != ring_.end() || w != whole_.end()) {
      const bool from_ring = w == whole_.end() || (r != ring_.end() && r->first < w->first);
      auto& it = from_ring ? r : w;
      Test& t = it->second.test;
      if (it->second.record) show_record(*it->second.record, t);
      t.number = static_cast<std::size_t>(std::lower_bound(keys_.begin(), keys_.end(), it->first) -
                                          keys_.begin()) +
                 1;
      if (t.series)
        if (const auto first = series_first_.find(t.series->id); first != series_first_.end())
          t.series_number =
              static_cast<std::size_t>(
                  std::lower_bound(series_keys.begin(), series_keys.end(), first->second) -
                  series_keys.begin()) +
              1;
      out_.tests.push_back(std::move(t));
      ++it;
    }
    ring_.clear();
    whole_.clear();
    keys_ = {};
    series_first_.clear();
    named_.clear();
    if (!selection_.all_loads) read_loads_again(paths);
    join_loads(out_.tests, out_.loads);
  }

 private:
  struct Held {  // a test kept, and its record until it is shown
    Test test;
    std::unique_ptr<results::TestRecord> record;
  };
  struct Named {  // a record that names its timed.dat block
    Key key;
    std::string date_line;
    bool matched;
  };
  struct Place {  // a load record's line, and the bounds of its run
    std::size_t file;
    std::uint64_t offset, length;
    results::JoinBounds bounds;
  };

  // A block with the offset and date line a record names is that record's
  // test: the record is shown, with the block's column averages.
  bool shown_as_record(const Test& block) {
    const auto [from, to] = named_.equal_range(static_cast<std::int64_t>(block.offset));
    for (auto it = from; it != to; ++it) {
      Named& n = it->second;
      if (n.matched || n.date_line != block.date_line) continue;
      n.matched = true;
      Test* record = held(n.key);
      if (record) {
        record->matched_block = true;
        record->column_average = block.column_average;
      }
      return true;
    }
    return false;
  }

  Test* held(const Key& key) {
    if (auto it = ring_.find(key); it != ring_.end()) return &it->second.test;
    if (auto it = whole_.find(key); it != whole_.end()) return &it->second.test;
    return nullptr;
  }

  // The load records whose runs may meet a kept test's window, read again
  // from their lines; the join then applies its own rule to them.
  void read_loads_again(const std::vector<std::string>& paths) {
    std::vector<results::JoinBounds> windows;
    for (const Test& t : out_.tests)
      if (t.window) windows.push_back(results::join_bounds(*t.window));
    if (windows.empty()) return;
    std::sort(
        windows.begin(), windows.end(),
        [](const results::JoinBounds& a, const results::JoinBounds& b) { return a.lo < b.lo; });
    std::vector<results::UtcNs> reach;  // the latest end among windows[0..i]
    for (const results::JoinBounds& w : windows)
      reach.push_back(reach.empty() ? w.hi : std::max(reach.back(), w.hi));
    std::vector<files::Fd> open(paths.size());
    std::string text;
    for (const Place& p : places_) {
      const auto before =
          std::upper_bound(windows.begin(), windows.end(), p.bounds.hi,
                           [](results::UtcNs v, const results::JoinBounds& w) { return v < w.lo; });
      if (before == windows.begin() ||
          reach[static_cast<std::size_t>(before - windows.begin()) - 1] < p.bounds.lo)
        continue;
      files::Fd& fd = open[p.file];
      if (!fd.ok()) {
        FileNotes ignored;
        if (!open_regular(paths[p.file], fd, ignored)) continue;
      }
      if (!read_line(fd.get(), p.offset, p.length, text)) continue;
      const results::ParsedLine parsed = results::parse_line(text);
      if (!parsed.skipped.empty() || results::kind_of(parsed.value) != results::kLoadKind)
        continue;  // the file changed since: the line is no longer that record
      results::ReadNotes notes;
      out_.loads.push_back(
          {results::read_load_record(parsed.value, notes), base_name(paths[p.file])});
    }
    places_ = {};
  }

  static bool read_line(int fd, std::uint64_t offset, std::uint64_t length, std::string& text) {
    text.resize(static_cast<std::size_t>(length));
    std::size_t got = 0;
    while (got < text.size()) {
      const ssize_t n =
          ::pread(fd, text.data() + got, text.size() - got, static_cast<off_t>(offset + got));
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) return false;
      got += static_cast<std::size_t>(n);
    }
    return true;
  }

  const Selection& selection_;
  const bool blocks_follow_;
  Selected& out_;
  std::size_t file_ = 0;
  std::uint64_t next_ = 0;
  std::vector<Key> keys_;
  std::map<Key, Held> ring_;   // the newest tests that pass, at most `last`
  std::map<Key, Held> whole_;  // every trial of a series that passes (every test for last 0)
  std::map<std::string, Key> series_first_;  // each series' first trial in the history
  std::multimap<std::int64_t, Named> named_;
  std::vector<Place> places_;
};

}  // namespace

Selected read_selected(const std::vector<std::string>& paths, const Selection& selection) {
  Selected out;
  out.notes.resize(paths.size());
  std::vector<bool> jsonl(paths.size());
  bool any_dat = false;
  for (std::size_t i = 0; i < paths.size(); ++i) {
    jsonl[i] = is_jsonl(paths[i]);
    any_dat = any_dat || !jsonl[i];
  }
  Keeper keeper(selection, any_dat, out);
  // Every record is read before the first block, so that a block is known
  // as a record's the moment it is read; the keys keep the order given.
  for (const bool records : {true, false})
    for (std::size_t i = 0; i < paths.size(); ++i) {
      if (jsonl[i] != records) continue;
      FileNotes& notes = out.notes[i];
      notes.file = paths[i];
      keeper.begin_file(i);
      if (records)
        read_jsonl(paths[i], keeper, notes);
      else
        read_timed_dat(paths[i], keeper, notes);
    }
  keeper.finish(paths);
  return out;
}

}  // namespace karvold::report
