// results/clock_mapping.hpp - a station's clock against the server's. Every
// station sees the server's clock in the modification time of a file it
// writes: a real-time reading just before the write and just after the
// write is committed bracket the moment the server stamped it. From that:
// the offset local -> server with its uncertainty, local sightings in server
// time, and the join of load records to a test's window.
#pragma once
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "files/dos_files.hpp"
#include "files/share_files.hpp"
#include "results/records.hpp"

namespace karvold::results {

// One bracketed stamp: a local real-time reading before the write, one once
// the file's mtime has been read back, and that mtime (the server's clock,
// truncated to the file system's time-stamp resolution). The server may
// stamp the file after the write has returned here (an SMB server at the
// close that a FUSE client sends on after close() returned), but never
// after its stamp has been read back.
struct ClockSample {
  UtcNs local_before = 0;
  UtcNs local_after = 0;  // once the mtime was read back
  UtcNs server_mtime = 0;
  UtcNs local_written = 0;  // when the write returned: only for the lag it shows
};

struct ClockMapping {
  double offset_s = 0;       // server = local + offset
  double uncertainty_s = 0;  // half the width of the interval the offset lies in
  double resolution_s = 0;   // of the server's time stamps
};

// Kernels stamp files from a coarse real-time clock that advances once per
// timer tick (at 250 Hz a stamp was measured up to 7.3 ms before the write
// began, on ext4 and tmpfs), so no resolution is taken finer than 10 ms.
inline constexpr double kFinestResolution = 0.01;

// The time-stamp resolution that a set of mtimes shows: the coarsest power of
// ten from 1 s down that divides every sub-second part (mtimes with no
// sub-second part: whole seconds), at least kFinestResolution. File system
// types known to be coarser than they may look raise it: sshfs (SFTP
// version 3 carries whole seconds), vfat/msdos (2 s).
double detect_resolution(std::span<const UtcNs> mtimes, std::string_view fs_type = "");

// The mapping from one sample. The server stamped the file at some local time
// in [before, after] (after: the mtime read back); the mtime is that server
// time rounded down to the resolution, so offset lies in
// [mtime - after, mtime + resolution - before].
ClockMapping map_clock(const ClockSample& sample, double resolution_s);

UtcNs to_server(UtcNs local, const ClockMapping& m);

// The station's real-time clock; a parameter wherever it is read, so tests
// can run a station hours off.
using RealClock = std::function<UtcNs()>;
UtcNs system_real_clock();

// A file's modification time (links not followed): the server's clock.
std::optional<UtcNs> mtime_of(const files::SharedDir& dir, const char* name);

// Takes a sample for the mapping: reads `clock`, appends `line` to the
// station's own file with append_line (which closes the file, so the client
// has committed the write), reads `clock` (local_written), reads the file's
// mtime back, and reads `clock` once more (local_after).
struct ClockProbe {
  ClockSample sample;
  int error = 0;  // errno of the append or the look-up; the sample is void then
};
ClockProbe probe_server_clock(const files::SharedDir& dir, const char* name, std::string_view line,
                              const RealClock& clock);
// The same through any backend: its append and its stat's mtime.
ClockProbe probe_server_clock(files::ShareAccess& share, const char* name, std::string_view line,
                              const RealClock& clock);

// The line a load station writes to its own file for the probe when a run
// starts waiting (kind "clock"; load record readers pass over it).
inline constexpr const char* kClockKind = "clock";
std::string clock_probe_line(const ProgramInfo& program, std::string_view host, int station,
                             UtcNs local_now);

// A test's window in server time: the mtimes of "flag.srt" and "flag.fin"
// as the timing station read them back, and their resolution.
struct TestWindow {
  UtcNs srt_server = 0;
  UtcNs fin_server = 0;
  double resolution_s = 0;
};

// A load record and the file it was read from ("load2.jsonl").
struct GatheredLoad {
  LoadRecord record;
  std::string file;
};

// When a load run ran, in server time: from the moment it saw "flag.srt"
// (or, without that sighting, began) to the moment it saw "flag.fin" (or
// ended). A sighting's server time where the record holds it; otherwise its
// local time mapped by the record's clock offset.
struct LoadSpan {
  UtcNs began = 0, ended = 0;
};
LoadSpan load_span(const LoadRecord& r);

// A test record's window: its flags' mtimes and their resolution; nullopt
// when it lacks either (no window can be placed without them).
std::optional<TestWindow> test_window(const TestRecord& r);

// The join of load runs to tests, the one rule both the timing station and
// the report use. A run belongs to a test when its span overlaps the test's
// window within the run's clock uncertainty plus half the flags' time-stamp
// resolution (the flags' mtimes are rounded down, so a flag's moment lies in
// [mtime, mtime + resolution)). The entries give start delay = began - test
// start, stop delay = ended - test end, both in server time, the test's ends
// taken at the middle of their resolution.
//
// Built once over the gathered runs, then asked for each test: a test costs
// the logarithm of the run count plus the runs it finds.
class LoadJoin {
 public:
  explicit LoadJoin(std::span<const GatheredLoad> loads);
  // The entries of the runs of `test`, in the order the runs were gathered.
  std::vector<LoadEntry> join(const TestWindow& test) const;
  // The same runs as indices into the gathered loads, in increasing order.
  std::vector<std::size_t> indices(const TestWindow& test) const;

 private:
  struct Run {
    UtcNs lo, hi;  // span widened by the run's own uncertainty
    std::size_t index;
  };
  std::span<const GatheredLoad> loads_;
  std::vector<Run> runs_;      // by lo
  std::vector<UtcNs> max_hi_;  // a tree over runs_: the greatest hi below each node
  std::size_t leaves_ = 0;
};

// The bounds LoadJoin searches by: a run's span widened by its clock
// uncertainty, a test's window by its resolution, both by a margin beyond
// the rule's own. A run whose bounds do not meet a test's is never joined to
// it, so a reader may drop such runs before the join.
struct JoinBounds {
  UtcNs lo = 0, hi = 0;
};
JoinBounds join_bounds(const LoadRecord& run);
JoinBounds join_bounds(const TestWindow& test);
inline bool may_join(const JoinBounds& run, const JoinBounds& test) {
  return run.lo <= test.hi && run.hi >= test.lo;
}

// LoadJoin(loads).join(test): for one test.
std::vector<LoadEntry> join_loads(const TestWindow& test, std::span<const GatheredLoad> loads);

// Fills a test record's loads from the gathered records and its flags, and
// re-judges its load verdicts; the record keeps loads_provisional true.
void attach_loads(TestRecord& record, std::span<const GatheredLoad> loads);

}  // namespace karvold::results
