// load/load_record.cpp - the clock probe and the record line of a load run.
#include "load/load_record.hpp"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <string_view>

#include "files/append.hpp"
#include "files/host_facts.hpp"
#include "files/mount_facts.hpp"
#include "load/end_watch.hpp"
#include "load/latency_log.hpp"
#include "results/facts.hpp"
#include "results/json_lines.hpp"

namespace karvold::load {

namespace {

// The station's number, from its text; 0 when it has none (or no digits).
int station_of(const settings::Station& st) {
  const char* s = st.station_number.data();
  // atoi alone would also take leading blanks or a sign, so the first character must be a digit:
  // "12a" gives 12, "-3" gives 0.
  if (*s < '0' || *s > '9') return 0;
  return std::atoi(s);
}

}  // namespace

// The missing file name is tested before the error text is built, because append() reports a
// station without a number as ENOENT too, and that errno would read as a lost file.
std::string RecordOutcome::reason() const {
  if (!attempted || error == 0) return {};
  if (file.empty()) return "this station has no number, so no record file";
  return file + " " + files::append_error_text(error);
}

std::string seconds_shown(float elapsed_ms) {
  char text[32];
  // The product is rounded as a float and only then widened, as show_load_result does, so record
  // and window print the same digits.
  std::snprintf(text, sizeof text, "%.4f", static_cast<double>(elapsed_ms * 0.001f));
  return text;
}

// share_ points at this object's own posix_, which is why the recorder cannot be copied: a copy
// would still write through the first one's member. fs_type_ stays empty when no mount facts are
// found.
LoadRecorder::LoadRecorder(const settings::Station& st, results::RealClock clock)
    : posix_(st.dir), share_(&posix_), clock_(std::move(clock)), station_(station_of(st)) {
  host_ = files::host_facts().host;
  if (const auto m = files::mount_facts(files::directory_path(st.dir.fd()))) fs_type_ = m->type;
  if (station_ > 0) file_ = results::load_record_file(station_);
}

// Only the address of `share` is kept, so the backend must outlive the recorder.
LoadRecorder::LoadRecorder(const settings::Station& st, files::ShareAccess& share,
                           std::string fs_type, results::RealClock clock)
    : share_(&share),
      clock_(std::move(clock)),
      fs_type_(std::move(fs_type)),
      station_(station_of(st)) {
  host_ = files::host_facts().host;
  if (station_ > 0) file_ = results::load_record_file(station_);
}

void LoadRecorder::probe() {
  // The two clocks are read back to back, since a delay between the readings would shift each time
  // local_at() derives from this anchor.
  anchor_monotonic_ = files::read_clocks().monotonic_ns;
  anchor_real_ = clock_();
  // Set even when the probe goes on to fail: local times need only the anchor, server times need
  // the mapping as well.
  anchored_ = true;
  if (file_.empty()) {
    probe_error_ = ENOENT;
    return;
  }
  const auto p = results::probe_server_clock(
      *share_, file_.c_str(),
      results::clock_probe_line(results::this_program(), host_, station_, anchor_real_), clock_);
  probe_error_ = p.error;
  // A failed probe leaves mapping_ as it was, so an earlier good mapping stays in use.
  if (p.error) return;
  const results::UtcNs stamps[] = {p.sample.server_mtime};
  mapping_ = results::map_clock(p.sample, results::detect_resolution(stamps, fs_type_));
}

// With the anchor at monotonic 5 s, a reading of 7.5 s gives anchor_real_ plus 2.5 s. The
// difference is signed, so readings from before the anchor work too.
results::UtcNs LoadRecorder::local_at(std::int64_t monotonic_ns) const {
  return anchor_real_ + (monotonic_ns - anchor_monotonic_);
}

void LoadRecorder::fill_common(results::LoadRecord& r) const {
  r.program = results::this_program();
  r.host = host_;
  r.station = station_;
  r.share = share_facts_;
  r.number_claim = number_claim_;
  if (mapping_) {
    r.clock.mapping_offset_s = mapping_->offset_s;
    r.clock.uncertainty_s = mapping_->uncertainty_s;
    r.clock.resolution_s = mapping_->resolution_s;
  }
}

RecordOutcome LoadRecorder::append(const results::LoadRecord& r) {
  RecordOutcome out;
  out.attempted = true;
  out.file = file_;
  out.line = results::to_line(r);
  // The line and last_ are filled in before the file is checked, so both are there for the caller
  // even when nothing can be written.
  last_ = r;
  if (file_.empty()) {
    out.error = ENOENT;
    return out;
  }
  out.error = share_->append_line(file_.c_str(), out.line);
  return out;
}

results::LoadLatency LoadRecorder::latency_of(const LatencyLog& log) const {
  results::LoadLatency l;
  l.operations = log.operations();
  l.whole = log.whole();
  l.second_limit = log.limit();
  l.seconds_dropped = log.seconds_dropped();
  l.seconds.reserve(log.seconds().size());
  for (const LatencyLog::Second& s : log.seconds()) {
    results::LoadLatency::Second out;
    out.second = s.second;
    // Each second is placed by its number and not by its position in the list: second 3 starts 3 x
    // kSecondNs after the log began.
    out.local_utc = local_at(log.begin_ns() + s.second * LatencyLog::kSecondNs);
    if (mapping_) out.server_utc = results::to_server(out.local_utc, *mapping_);
    // Copies one count per named operation and drops the rest of the array; the log must not name
    // more operations than that array has places.
    out.counts.assign(s.counts.begin(),
                      s.counts.begin() + static_cast<std::ptrdiff_t>(l.operations.size()));
    l.seconds.push_back(std::move(out));
  }
  return l;
}

RecordOutcome LoadRecorder::record(const LoadKind& kind, const LoadRun& run,
                                   const measure::IntervalTimer& timer) {
  // A missing file name is no reason to probe again, as a retry could not cure it. A probe taken
  // here sets its anchor after the run, and local_at() then counts backwards to the run's marks.
  if (!anchored_ || (probe_error_ && !file_.empty())) probe();
  results::LoadRecord r;
  fill_common(r);
  r.load = std::string(kind.name);
  r.reads_per_write = run.reads_per_write;
  // Tests whether the ratio is present, not its value: a run with 0 reads per write is still
  // recorded as writes and reads.
  if (run.reads_per_write) {
    r.counts.writes = run.counts[0];
    r.counts.reads = run.counts[1];
  } else {
    r.counts.total = run.counts[0];
  }
  r.seconds_shown = seconds_shown(run.elapsed_ms);
  r.seconds = static_cast<double>(run.elapsed_ms * 0.001f);
  r.ops_per_second = run.ops_per_second;
  // The last three ends share esc_name_, so a face that renames ESC changes the word for all of
  // them.
  switch (run.end) {
    case RunEnd::finish_flag:
      r.ended_by = "finish_flag";
      break;
    case RunEnd::test_record:
      r.ended_by = kEndedByTestRecord;
      break;
    case RunEnd::start_flag_gone:
      r.ended_by = kEndedByStartFlagGone;
      break;
    case RunEnd::esc:
    case RunEnd::abandoned:
    case RunEnd::no_memory:
      r.ended_by = esc_name_;
      break;
  }
  r.failed_operations = run.failed;
  const auto mono = [](const timespec& t) {
    // The seconds are widened before the multiplication, so it is done in 64 bits: 2 s and 5 ns
    // give 2000000005.
    return static_cast<std::int64_t>(t.tv_sec) * 1'000'000'000 + t.tv_nsec;
  };
  r.start_utc = local_at(mono(timer.start_raw));
  r.end_utc = local_at(mono(timer.stop_raw));
  // An unseen flag still carries clock readings, so `seen` decides whether the time goes into the
  // record.
  if (run.start.seen) r.clock.srt_seen_utc = local_at(run.start.at.monotonic_ns);
  if (run.finish.seen) r.clock.fin_seen_utc = local_at(run.finish.at.monotonic_ns);
  if (run.latency) r.latency = latency_of(*run.latency);
  if (mapping_) {
    if (r.clock.srt_seen_utc)
      r.clock.srt_seen_server_utc = results::to_server(*r.clock.srt_seen_utc, *mapping_);
    if (r.clock.fin_seen_utc)
      r.clock.fin_seen_server_utc = results::to_server(*r.clock.fin_seen_utc, *mapping_);
  }
  return append(r);
}

RecordOutcome LoadRecorder::record_print(const PrintSent& sent) {
  if (!anchored_ || (probe_error_ && !file_.empty())) probe();
  results::LoadRecord r;
  fill_common(r);
  r.load = "print";
  r.counts.total = sent.blocks;
  // The print load shows no seconds; its time is that of handing the bytes
  // to the queue.
  const std::int64_t ns = sent.ended.monotonic_ns - sent.began.monotonic_ns;
  r.seconds = static_cast<double>(ns) / 1e9;
  // 50 blocks in 2000000000 ns give 25 a second; a span of no length gives 0 instead of a division
  // by zero.
  r.ops_per_second = ns > 0 ? static_cast<double>(sent.blocks) * 1e9 / static_cast<double>(ns) : 0;
  r.ended_by = "complete";
  // The job is taken or refused as a whole, so a refusal counts every block as failed. ended_by
  // stays "complete" either way.
  r.failed_operations = sent.accepted ? 0 : sent.blocks;
  r.start_utc = local_at(sent.began.monotonic_ns);
  r.end_utc = local_at(sent.ended.monotonic_ns);
  r.print = results::PrintResult{sent.bytes, sent.accepted, sent.message};
  return append(r);
}

}  // namespace karvold::load
