// tests/results/join_cases.hpp - load runs around one test, as their stations
// would record them, and whether each belongs to the test. The station's
// join (tests/results) and the report's (tests/report) run the same table.
#pragma once
#include <string>
#include <vector>

#include "results/clock_mapping.hpp"
#include "results/json_lines.hpp"
#include "results/records.hpp"

namespace karvold::results::testing {

inline constexpr UtcNs kSec = 1000000000;
// The test: flag.srt stamped at kJoinBase, flag.fin 60 s later, whole seconds,
// so its ends are taken at +0.5 s of each stamp.
inline constexpr UtcNs kJoinBase = 1798029600 * kSec;
inline const TestWindow kJoinWindow{kJoinBase, kJoinBase + 60 * kSec, 1.0};

struct JoinCase {
  const char* name;
  std::vector<GatheredLoad> runs;
  std::vector<std::size_t> joined;  // indexes into runs
  double start_delay = 0;           // of the first joined run, seconds
  bool late_start = false;          // load-late-start over the test's 60 s
};

// A run in server time, recorded by a station whose clock is `skew` ahead of
// the server's; with its flag sightings, or (a run that did not wait for the
// flags) with its start and end only.
inline GatheredLoad recorded_run(int station, const char* host, UtcNs began, UtcNs ended,
                                 double uncertainty_s, UtcNs skew, bool sightings) {
  LoadRecord r;
  r.station = station;
  r.host = host;
  r.load = "network";
  r.ops_per_second = 50;
  r.clock.mapping_offset_s = -static_cast<double>(skew) / 1e9;
  r.clock.uncertainty_s = uncertainty_s;
  r.clock.resolution_s = 1.0;
  if (sightings) {
    r.start_utc = began - 10 * kSec + skew;
    r.end_utc = ended + kSec / 10 + skew;
    r.clock.srt_seen_utc = began + skew;
    r.clock.fin_seen_utc = ended + skew;
  } else {
    r.start_utc = began + skew;
    r.end_utc = ended + skew;
  }
  return {r, load_record_file(station)};
}

// A run that saw flag.srt but never flag.fin (a view that caches "not
// found"): it ended on its own, its end in its own time.
inline GatheredLoad without_finish(GatheredLoad g) {
  g.record.clock.fin_seen_utc.reset();
  g.record.ended_by = "test_record";
  return g;
}

inline std::vector<JoinCase> join_cases() {
  const UtcNs b = kJoinBase, f = kJoinBase + 60 * kSec, h = 3600 * kSec;
  return {
      // The flags' moments are srt + 0.5 s and fin + 0.5 s; a run within its
      // uncertainty plus 0.5 s of them belongs to the test.
      {"ended before the test, outside the uncertainty",
       {recorded_run(2, "ws2", b - 100 * kSec, b - kSec / 2, 0.0, 0, true)},
       {}},
      {"ended before the test, inside the uncertainty",
       {recorded_run(2, "ws2", b - 100 * kSec, b - kSec / 2, 0.6, 0, true)},
       {0},
       -100.5},
      {"started after the test",
       {recorded_run(2, "ws2", f + 2 * kSec, f + 90 * kSec, 0.2, 0, true)},
       {}},
      {"overlapping", {recorded_run(2, "ws2", b + 3 * kSec, f - 5 * kSec, 0.2, 0, true)}, {0}, 2.5},
      {"two stations of one number",
       {recorded_run(2, "ws2", b + kSec, f, 0.2, 0, true),
        recorded_run(2, "ws9", b + 2 * kSec, f + kSec, 0.3, 7 * kSec, true)},
       {0, 1},
       0.5},
      {"a clock hours off, with its sightings",
       {recorded_run(3, "ws3", b + 4 * kSec, f, 0.2, 3 * h, true)},
       {0},
       3.5},
      {"a clock hours off, start and end only",
       {recorded_run(3, "ws3", b + 4 * kSec, f, 0.2, -5 * h, false)},
       {0},
       3.5},
      {"started 17.5 s late and never saw flag.fin: the start delay from its one sighting",
       {without_finish(recorded_run(5, "ws5", b + 35 * kSec / 2, f + 2 * kSec, 0.2, 2 * h, true))},
       {0},
       17.0,
       true},
      {"a clock hours off, a run that overlaps the test on its own clock only",
       {recorded_run(4, "ws4", b - 2 * h, b - 2 * h + 60 * kSec, 0.2, 2 * h, false)},
       {}},
  };
}

}  // namespace karvold::results::testing
