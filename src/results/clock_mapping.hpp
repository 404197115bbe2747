// results/clock_mapping.hpp - a station's clock against the server's. Every
// station sees the server's clock in the modification time of a file it
// writes: a real-time reading just before the write and just after the
// write is committed bracket the moment the server stamped it. From that:
// the offset local -> server with its uncertainty, local sightings in server
// time, and the join of load records to a test's window.
#pragma once
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "results/records.hpp"

namespace karvold::results {

// One bracketed write: local real-time readings around the write and its
// commit, and the file's mtime as read back (the server's clock, truncated
// to the file system's time-stamp resolution).
struct ClockSample {
  UtcNs local_before = 0;
  UtcNs local_after = 0;
  UtcNs server_mtime = 0;
};

struct ClockMapping {
  double offset_s = 0;       // server = local + offset
  double uncertainty_s = 0;  // half the width of the interval the offset lies in
  double resolution_s = 0;   // of the server's time stamps
};

// The time-stamp resolution that a set of mtimes shows: the coarsest power of
// ten from 1 s down to 1 ns that divides every sub-second part (mtimes with
// no sub-second part: whole seconds). File system types known to be coarser
// than they may look raise it: sshfs (SFTP version 3 carries whole seconds),
// vfat/msdos (2 s).
double detect_resolution(std::span<const UtcNs> mtimes, std::string_view fs_type = "");

// The mapping from one sample. The server stamped the file at some local time
// in [before, after]; the mtime is that server time rounded down to the
// resolution, so offset lies in [mtime - after, mtime + resolution - before].
ClockMapping map_clock(const ClockSample& sample, double resolution_s);

UtcNs to_server(UtcNs local, const ClockMapping& m);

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

// The load runs whose window overlaps the test, within the uncertainties, as
// the test record's "loads" entries: start delay = load started (saw flag.srt,
// or began) - test start; stop delay = load stopped (saw flag.fin, or ended) -
// test end; both in server time. Uncertainty: the load's mapping plus half
// the flags' resolution.
std::vector<LoadEntry> join_loads(const TestWindow& test, std::span<const GatheredLoad> loads);

// Fills a test record's loads from the gathered records and its flags, and
// re-judges its load verdicts; the record keeps loads_provisional true.
void attach_loads(TestRecord& record, std::span<const GatheredLoad> loads);

}  // namespace karvold::results
