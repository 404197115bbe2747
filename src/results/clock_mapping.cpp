// results/clock_mapping.cpp - clock offsets from mtimes, and the load join.
#include "results/clock_mapping.hpp"

#include <fcntl.h>
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <ctime>
#include <limits>

#include "files/append.hpp"
#include "files/clock.hpp"
#include "results/verdicts.hpp"

namespace karvold::results {

namespace {

constexpr std::int64_t kSecond = 1000000000;

double seconds(std::int64_t ns) {
  return static_cast<double>(ns) / 1e9;
}
// Rounds to the nearest nanosecond; the caller keeps s within the range of 64-bit nanoseconds, as
// saturating() does for values from records.
UtcNs ns_of(double s) {
  return static_cast<UtcNs>(std::llround(s * 1e9));
}

}  // namespace

// Finds the largest power-of-ten step, from one second down, that divides the sub-second part of
// every mtime. Fractions of .25 and .30 reduce it to 0.01 s: .25 is no multiple of 0.1, and both
// are multiples of 0.01. Whole-second mtimes leave it at 1 s, and so does an empty list.
double detect_resolution(std::span<const UtcNs> mtimes, std::string_view fs_type) {
  std::int64_t step = kSecond;
  for (UtcNs t : mtimes) {
    std::int64_t sub = t % kSecond;
    // The remainder is negative for times before 1970; this brings it back into 0 to just under
    // one second.
    if (sub < 0) sub += kSecond;
    while (step > 1 && sub % step != 0) step /= 10;
  }
  double r = mtimes.empty() ? 1.0 : std::max(seconds(step), kFinestResolution);
  if (fs_type == "fuse.sshfs") r = std::max(r, 1.0);
  // The digits cannot show a step above one second, so the two-second step of these file systems
  // has to come from the type.
  if (fs_type == "vfat" || fs_type == "msdos") r = std::max(r, 2.0);
  return r;
}

// The server's time at the stamp lies between the mtime and one resolution later, and the local
// time between the two readings. The offset, server minus local, is the middle of the range this
// allows, and the uncertainty is half its width. With local 100.0 to 100.2, mtime 103 and
// resolution 1, the range is 2.8 to 4.0, giving 3.4 with uncertainty 0.6.
ClockMapping map_clock(const ClockSample& s, double resolution_s) {
  const double lo = seconds(s.server_mtime - s.local_after);
  const double hi = seconds(s.server_mtime - s.local_before) + resolution_s;
  return ClockMapping{(lo + hi) / 2, (hi - lo) / 2, resolution_s};
}

UtcNs to_server(UtcNs local, const ClockMapping& m) {
  return local + ns_of(m.offset_s);
}

UtcNs system_real_clock() {
  return files::read_realtime_ns();
}

std::optional<UtcNs> mtime_of(const files::SharedDir& dir, const char* name) {
  struct stat sb {};
  // A symbolic link is not followed: the time is that of the link itself. Any failure, a missing
  // file included, gives nullopt.
  if (::fstatat(dir.fd(), name, &sb, AT_SYMLINK_NOFOLLOW) != 0) return std::nullopt;
  return static_cast<UtcNs>(sb.st_mtim.tv_sec) * kSecond + sb.st_mtim.tv_nsec;
}

ClockProbe probe_server_clock(const files::SharedDir& dir, const char* name, std::string_view line,
                              const RealClock& clock) {
  files::PosixAccess share(dir);
  return probe_server_clock(share, name, line, clock);
}

// The order of calls makes the sample usable: the local clock is read before the append and again
// after the stat, so the two readings enclose the moment the server stamped the file. On an error
// the sample is incomplete, so test error before giving it to map_clock.
ClockProbe probe_server_clock(files::ShareAccess& share, const char* name, std::string_view line,
                              const RealClock& clock) {
  ClockProbe p;
  p.sample.local_before = clock();
  p.error = share.append_line(name, line);
  p.sample.local_written = clock();
  if (p.error) return p;
  files::ShareStat st;
  const int stat_error = share.stat(name, st);
  p.sample.local_after = clock();
  if (stat_error != 0) {
    p.error = stat_error;
    return p;
  }
  p.sample.server_mtime = st.mtime_ns;
  return p;
}

std::string clock_probe_line(const ProgramInfo& program, std::string_view host, int station,
                             UtcNs local_now) {
  const nlohmann::json j{{"schema", kSchema},
                         {"kind", kClockKind},
                         {"program", {{"name", program.name}, {"version", program.version}}},
                         {"host", host},
                         {"station", station},
                         {"local_utc", format_utc(local_now)}};
  // The replace handler puts U+FFFD for invalid UTF-8, such as in a host name, where the default
  // handler would throw.
  return j.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace) + '\n';
}

// Each end takes the best source there is: the server time at which the flag was seen, else the
// local time it was seen, else the run's own start or end. The last two are local times and go
// through the record's offset.
LoadSpan load_span(const LoadRecord& r) {
  const ClockMapping m{r.clock.mapping_offset_s, r.clock.uncertainty_s, r.clock.resolution_s};
  const auto server = [&m](const std::optional<UtcNs>& seen_server,
                           const std::optional<UtcNs>& seen_local, UtcNs local) {
    if (seen_server) return *seen_server;
    return to_server(seen_local.value_or(local), m);
  };
  return {server(r.clock.srt_seen_server_utc, r.clock.srt_seen_utc, r.start_utc),
          server(r.clock.fin_seen_server_utc, r.clock.fin_seen_utc, r.end_utc)};
}

// Both flags are needed; a test with only one has no window and gets no loads.
std::optional<TestWindow> test_window(const TestRecord& r) {
  if (!r.flags.srt_server_utc || !r.flags.fin_server_utc) return std::nullopt;
  return TestWindow{*r.flags.srt_server_utc, *r.flags.fin_server_utc, r.flags.resolution_s};
}

namespace {

// The test's ends at the middle of their resolution, and the run's
// uncertainty with that half added.
struct Placed {
  UtcNs srt, fin;
  double half;
};
// An mtime cut to its resolution stands for any moment up to one resolution later. Taking the
// middle makes the error symmetric: 100 s at resolution 2 becomes 101 s, give or take 1.
Placed place(const TestWindow& test) {
  const double half = test.resolution_s / 2;
  return {test.srt_server + ns_of(half), test.fin_server + ns_of(half), half};
}

// The rule for whether a run belongs to a test: it must not begin after the end, nor end before
// the start, by more than the joint uncertainty u. With the end at 160 s and u at 1.5 s, a run
// begun at 161 s is kept and one begun at 162 s is not. A negative delay means the run was ahead
// of the test.
std::optional<LoadEntry> entry_of(const Placed& t, const GatheredLoad& g) {
  const LoadRecord& r = g.record;
  const LoadSpan span = load_span(r);
  const double u = r.clock.uncertainty_s + t.half;
  if (seconds(span.began - t.fin) > u || seconds(t.srt - span.ended) > u) return std::nullopt;
  LoadEntry e;
  e.station = r.station;
  e.load = r.load;
  e.rate = r.ops_per_second;
  e.start_delay_s = seconds(span.began - t.srt);
  e.stop_delay_s = seconds(span.ended - t.fin);
  e.uncertainty_s = u;
  e.record = g.file;
  return e;
}

// Beyond the rule's own bounds, so that the index never leaves out a run the
// rule takes (the rule is then applied to each run found).
constexpr UtcNs kSlack = kSecond / 1000;

UtcNs saturating(double s) {
  // llround has no defined result beyond the 64-bit range, so such values are replaced first. A
  // quarter of the limit leaves room to add kSlack and to negate the sum.
  if (!(s < 9e9)) return std::numeric_limits<UtcNs>::max() / 4;  // also NaN
  if (s < -9e9) return std::numeric_limits<UtcNs>::min() / 4;
  return ns_of(s);
}

// Times from a damaged record may lie anywhere; the index's bounds must not wrap.
UtcNs add_saturating(UtcNs a, UtcNs b) {
  // A sum can only overflow when both terms have the same sign, so the sign of b tells which limit
  // was passed.
  UtcNs r = 0;
  if (!__builtin_add_overflow(a, b, &r)) return r;
  return b > 0 ? std::numeric_limits<UtcNs>::max() : std::numeric_limits<UtcNs>::min();
}

}  // namespace

JoinBounds join_bounds(const LoadRecord& run) {
  const LoadSpan span = load_span(run);
  const UtcNs u = saturating(std::abs(run.clock.uncertainty_s));
  return {add_saturating(span.began, -(u + kSlack)), add_saturating(span.ended, u + kSlack)};
}

// Only the upper end gets the resolution. The rule shifts both ends by half of it and allows
// another half, which adds up to a whole one at the end and cancels at the start. The run's own
// uncertainty is already in the run's bounds.
JoinBounds join_bounds(const TestWindow& test) {
  return {add_saturating(test.srt_server, -kSlack),
          add_saturating(test.fin_server, saturating(std::abs(test.resolution_s)) + kSlack)};
}

// Builds the index once for many tests: runs sorted by lower bound, with a tree over them holding
// the highest upper bound below each node. Each run keeps its position in loads, since sorting
// moves it.
LoadJoin::LoadJoin(std::span<const GatheredLoad> loads) : loads_(loads) {
  runs_.reserve(loads.size());
  for (std::size_t i = 0; i < loads.size(); ++i) {
    const JoinBounds b = join_bounds(loads[i].record);
    runs_.push_back({b.lo, b.hi, i});
  }
  std::sort(runs_.begin(), runs_.end(), [](const Run& a, const Run& b) { return a.lo < b.lo; });
  leaves_ = 1;
  while (leaves_ < runs_.size()) leaves_ *= 2;
  // Node 1 is the root, the children of n are 2n and 2n + 1, and the leaves start at leaves_. Five
  // runs give 8 leaves, with the runs in slots 8 to 12; the unused slots hold the minimum so that
  // they never raise a parent.
  max_hi_.assign(2 * leaves_, std::numeric_limits<UtcNs>::min());
  for (std::size_t i = 0; i < runs_.size(); ++i) max_hi_[leaves_ + i] = runs_[i].hi;
  // Runs from the back so that both children are final before their parent is computed.
  for (std::size_t n = leaves_ - 1; n > 0; --n)
    max_hi_[n] = std::max(max_hi_[2 * n], max_hi_[2 * n + 1]);
}

std::vector<LoadEntry> LoadJoin::join(const TestWindow& test) const {
  const Placed t = place(test);
  std::vector<LoadEntry> out;
  for (std::size_t i : indices(test))
    if (auto e = entry_of(t, loads_[i])) out.push_back(std::move(*e));
  return out;
}

std::vector<std::size_t> LoadJoin::indices(const TestWindow& test) const {
  const Placed t = place(test);
  // A run can belong to the test only if lo <= fin + resolution and hi >= srt.
  const JoinBounds bounds = join_bounds(test);
  const UtcNs last_lo = bounds.hi, first_hi = bounds.lo;
  const auto end = std::upper_bound(runs_.begin(), runs_.end(), last_lo,
                                    [](UtcNs v, const Run& r) { return v < r.lo; });
  // The runs are sorted by lo, so those that begin early enough are exactly the first count.
  const auto count = static_cast<std::size_t>(end - runs_.begin());
  std::vector<std::size_t> found;
  // Down the tree into every node with a run that has not ended too early.
  std::vector<std::size_t> stack{1};
  while (!stack.empty() && count > 0) {
    const std::size_t n = stack.back();
    stack.pop_back();
    // No run below this node ends late enough, so the whole subtree is passed over.
    if (max_hi_[n] < first_hi) continue;
    // The leaves below n are [first, first + width).
    std::size_t first = n;
    while (first < leaves_) first *= 2;
    first -= leaves_;
    // Skips subtrees wholly past the first count runs. At a leaf it also keeps first within runs_,
    // since padding leaves have no run.
    if (first >= count) continue;
    if (n >= leaves_) {
      found.push_back(runs_[first].index);
      continue;
    }
    stack.push_back(2 * n + 1);
    stack.push_back(2 * n);
  }
  // Restores the order of loads, so the result does not depend on when the runs began.
  std::sort(found.begin(), found.end());
  // The index only narrows the choice, with slack to spare; the exact rule decides here.
  std::erase_if(found, [&](std::size_t i) { return !entry_of(t, loads_[i]); });
  return found;
}

// Builds an index for a single test; for many tests over the same loads, construct one LoadJoin
// and call join on it.
std::vector<LoadEntry> join_loads(const TestWindow& test, std::span<const GatheredLoad> loads) {
  return LoadJoin(loads).join(test);
}

void attach_loads(TestRecord& record, std::span<const GatheredLoad> loads) {
  if (const auto window = test_window(record))
    record.loads = join_loads(*window, loads);
  else
    record.loads.clear();  // without the flags' times no window can be placed
  // Rebuilt from the loads just attached, each station once and in ascending order: runs from
  // stations 3, 1 and 3 give 1, 3. Clearing first lets the function be called again on the same
  // record.
  if (record.expected_loads) {
    std::vector<int>& ran = record.expected_loads->ran;
    ran.clear();
    for (const LoadEntry& l : record.loads)
      if (std::find(ran.begin(), ran.end(), l.station) == ran.end()) ran.push_back(l.station);
    std::sort(ran.begin(), ran.end());
  }
  record.loads_provisional = true;
  // Comes last because the verdicts are judged from the record, whose loads and stations have just
  // been replaced.
  record.verdicts = judge_test(record);
}

}  // namespace karvold::results
