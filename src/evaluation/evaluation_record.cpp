// evaluation/evaluation_record.cpp - record fields from the engine's result and this
// machine's facts.
#include "evaluation/evaluation_record.hpp"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>

#include "files/append.hpp"
#include "files/host_facts.hpp"
#include "files/mount_facts.hpp"
#include "files/server_io.hpp"
#include "measure/interval_timer.hpp"
#include "measure/random.hpp"
#include "results/check_record.hpp"
#include "results/clock_mapping.hpp"
#include "results/coverage.hpp"
#include "results/facts.hpp"
#include "results/json_lines.hpp"
#include "results/verdicts.hpp"
#include "settings/settings_record.hpp"

namespace karvold::evaluation {

namespace {

// Goes through double because printf takes no float. Even the largest float, 39 digits before the
// point, fits the buffer with its sign and four decimals.
std::string shown4(float v) {
  char buf[64];
  std::snprintf(buf, sizeof buf, "%.4f", static_cast<double>(v));
  return buf;
}

// The directory part as a path that can be looked up: "12" gives ".", "/12" gives "/" and
// "/mnt/a/12" gives "/mnt/a". Without the root case, "/12" would give an empty string.
std::string directory_of(const std::string& path) {
  const std::size_t slash = path.rfind('/');
  if (slash == std::string::npos) return ".";
  return slash == 0 ? "/" : path.substr(0, slash);
}

// Copies one pass into record form, keeping the displayed text beside each number. For a random
// pass it also works out afterwards which parts of the file were touched, so nothing had to be
// logged while the clock ran.
results::Measurement record_measurement(const PassResult& m, std::int32_t file_size) {
  results::Measurement out;
  out.block = m.block;
  out.operation = m.op;
  out.transfers = m.transfers;
  out.bytes = m.bytes;
  out.elapsed_ns = m.elapsed_ns;
  out.elapsed_ms = static_cast<double>(m.elapsed_ms);
  out.seconds_shown = shown4(m.seconds);
  // The product is formed in float here and again for the number below, so text and number agree:
  // a rate of 8388.608 is shown as "8.3886".
  out.mbit_shown = shown4(m.rate * 0.001f);
  out.seconds = static_cast<double>(m.seconds);
  out.mbit = static_cast<double>(m.rate * 0.001f);
  out.io_mode = m.direct ? results::IoMode::direct : results::IoMode::buffered;
  // A negative time means that no flush was timed, and the flush fields then stay as constructed.
  // Zero counts as a real reading.
  if (m.flush_ns >= 0) {
    out.flush_ns = m.flush_ns;
    out.idle_flush_ns = m.idle_flush_ns;
    if (m.flush_error != 0) out.flush_error = std::strerror(m.flush_error);
  }
  // Replays the pass's random numbers: a fresh generator with the seed the pass itself used. The
  // lambda holds it by reference, so each call advances the same sequence. If the seed or the way
  // offsets are drawn changes in the pass alone, the coverage describes offsets that were never
  // used.
  if (results::info(m.op).random) {
    measure::Random rng;
    rng.seed_random(kRandomSeed);
    out.coverage =
        results::random_pass_coverage(m.block, file_size, static_cast<std::int32_t>(m.transfers),
                                      [&rng] { return rng.next_random(); });
  }
  return out;
}

// The test-wide mode: direct or buffered where every block size agrees,
// otherwise mixed, with the alignment of the direct ones and the reason for
// the buffered ones.
void set_io(results::Io& out, const TestFileIo& io) {
  std::size_t direct = 0;
  for (const BlockIo& b : io.by_block) {
    if (b.direct) {
      ++direct;
      // The first direct block size supplies the alignment and the first buffered one the reason;
      // later ones don't replace them. A mixed test therefore carries both.
      if (!out.alignment) out.alignment = static_cast<int>(b.alignment);
    } else if (!out.reason) {
      out.reason = files::refusal_text(b.refused);
    }
  }
  // The count is compared with the constant, not with the number of entries walked, so by_block
  // has to hold one entry per block size for "direct" to be reached.
  out.mode = direct == results::kBlockCount ? results::IoMode::direct
             : direct == 0                  ? results::IoMode::buffered
                                            : results::IoMode::mixed;
}

// A pass's marks are monotonic readings: placed on the station's real-time
// clock by the reading of both taken before the first pass, then in server
// time by the mapping.
results::PassLatency record_latency(const PassTiming& t, const LatencyClock& c) {
  results::PassLatency out;
  out.histogram = t.histogram;
  // The distance from the anchor is added to the anchor's real time: with an anchor of 5000 real
  // and 2000 monotonic, a mark at 2300 becomes 5300. A real-time clock that is reset during the
  // test does not shift the marks.
  const auto local = [&c](std::int64_t mono) {
    return c.anchor.realtime_ns + (mono - c.anchor.monotonic_ns);
  };
  out.start_utc = local(t.start_ns);
  out.stop_utc = local(t.stop_ns);
  // Without a mapping the server times stay unset, while the local ones are still recorded.
  if (c.mapping) {
    out.start_server_utc = results::to_server(out.start_utc, *c.mapping);
    out.stop_server_utc = results::to_server(out.stop_utc, *c.mapping);
  }
  return out;
}

// Fills either the three mapping figures or the error text, so a reader can tell a missing mapping
// from one with a zero offset.
results::TestClock record_clock(const LatencyClock& c) {
  results::TestClock out;
  if (c.mapping) {
    out.mapping_offset_s = c.mapping->offset_s;
    out.uncertainty_s = c.mapping->uncertainty_s;
    out.resolution_s = c.mapping->resolution_s;
  } else {
    out.error = std::string(kClockProbeFile) + ": " + std::strerror(c.error) +
                " (no mapping to the server's clock)";
  }
  return out;
}

}  // namespace

// A negative count means the call itself failed and the stored errno explains it. Zero or more is
// a short transfer, as in "Only 512 of 4096 bytes moved", where errno has no meaning.
std::string failure_reason(const TransferFailure& f) {
  if (f.got < 0) return std::strerror(f.error);
  char buf[96];
  std::snprintf(buf, sizeof buf, "Only %zd of %d bytes moved", f.got, f.block);
  return buf;
}

// Accepts a stopped test as well as a complete one: the measurements made are kept either way, and
// the outcome tells them apart. The verdicts are judged from the record itself, so every field
// they may depend on has to be filled first.
results::TestRecord build_test_record(const settings::Station& st, const TransferResult& r,
                                      const RecordFacts& facts) {
  using settings::SettingsRecord;
  results::TestRecord rec;
  rec.program = results::this_program();
  rec.start_utc = facts.start_utc;
  // Provisional: gather_loads sets it again shortly before the append.
  rec.end_utc = results::system_real_clock();
  rec.start_local = facts.start_local;
  results::set_host(rec, files::host_facts());
  rec.station = std::atoi(st.station_number.data());
  const SettingsRecord& s = st.settings;
  // Initialised by position, so the order here must follow the member order of results::Settings;
  // a swap of two texts would compile unnoticed.
  rec.settings =
      results::Settings{s.text(settings::evaluator_name),    s.text(settings::lan_description),
                        s.text(settings::timed_file_size),   s.text(settings::alarm_flag),
                        s.text(settings::print_load_blocks), s.text(settings::load_wait_flag)};
  rec.comment = s.text(settings::workstation_comment);
  rec.file_size_bytes = r.file_size;
  rec.test_file = r.test_file;
  rec.timed_dat = facts.timed_dat;
  if (facts.share) {
    // No mount: the file system is the server's own, out of sight.
    rec.link = results::link_from(files::link_facts(facts.share->as_mount));
    rec.share = facts.share->share;
    rec.check = facts.check;
  } else if (auto m = files::mount_facts(directory_of(r.test_file))) {
    rec.filesystem = results::filesystem_from(*m);
    rec.link = results::link_from(files::link_facts(*m));
    rec.check = facts.check;
  } else {
    rec.link.note = "the test file's file system is not in the mount table";
  }
  // Has to come after the branches above, because two of them assign the whole link and would wipe
  // out a speed given earlier.
  if (facts.link_mbit) results::give_link_speed(rec.link, *facts.link_mbit);
  if (facts.share) {
    rec.io.mode = results::IoMode::protocol;
    rec.io.reason = "no client cache to bypass: every transfer is a request of the protocol";
  } else {
    set_io(rec.io, r.io);
  }
  rec.io.flush_after_writes = facts.flush_after_writes;
  // Only the first r.made entries hold results; a test that stopped early leaves the rest
  // unfilled.
  for (std::size_t i = 0; i < r.made; ++i) {
    rec.measurements.push_back(record_measurement(r.measurements[i], r.file_size));
    // Latency needs the clock anchor to be placed in time, and its list may be shorter than the
    // measurements, hence the separate bound.
    if (r.clock && i < r.latency.size())
      rec.measurements.back().latency = record_latency(r.latency[i], *r.clock);
  }
  if (r.clock) rec.clock = record_clock(*r.clock);
  // Averages need all the passes, so a stopped test gets none and names the block size and
  // operation that failed instead.
  if (r.status == TransferStatus::complete) {
    const ScreenAverages& a = r.averages;
    rec.averages = results::Averages{shown4(a.read),
                                     shown4(a.write),
                                     shown4(a.total),
                                     static_cast<double>(a.read),
                                     static_cast<double>(a.write),
                                     static_cast<double>(a.total)};
    rec.outcome.complete = true;
  } else {
    rec.outcome.complete = false;
    rec.outcome.failure =
        results::Failure{r.failure.block, r.failure.op, failure_reason(r.failure)};
  }
  rec.flags = facts.flags;
  rec.series = facts.series;
  rec.expected_loads = facts.expected_loads;
  rec.write_behind_probe = facts.write_behind_probe;
  // Kept last: a field set after this call would be in the record but not in its verdicts.
  rec.verdicts = results::judge_test(rec);
  return rec;
}

// Matches on both host name and file system, and takes citation and probe from the same check, so
// the two can't come from different runs. An unknown mount or no matching check gives both empty.
MountCheck cited_check(const settings::Station& st, const std::string& test_file) {
  const auto m = files::mount_facts(directory_of(test_file));
  if (!m) return {};
  const auto c =
      results::latest_check(st.dir, files::host_facts().host, results::filesystem_from(*m));
  if (!c) return {};
  return {results::cite(*c), results::write_behind_probe(*c)};
}

void gather_loads(const settings::Station& st, results::TestRecord& record) {
  // Only the runs that can be the test's are kept, and the load files are
  // read from their ends, where this test's runs stand: memory and time
  // follow those runs, not the files.
  std::vector<results::GatheredLoad> loads;
  if (const std::optional<results::TestWindow> window = results::test_window(record))
    loads = results::gather_recent_load_records(st.dir, *window);
  // Set after the load files are read, so that the reading time falls inside the record's span,
  // and before attach_loads, which gets the final end time. This also happens when there is no
  // window and the list is empty.
  record.end_utc = results::system_real_clock();
  results::attach_loads(record, loads);
}

// The record is turned into text here, so loads gathered or fields changed afterwards do not reach
// the file.
int append_test_record(const settings::Station& st, const results::TestRecord& record) {
  return files::append_line(st.dir, results::kTestRecordFile, results::to_line(record));
}

// Expects the nonzero value that append_test_record returned.
std::string record_error_text(int error) {
  return std::string(results::kTestRecordFile) + ": " + files::append_error_text(error);
}

}  // namespace karvold::evaluation
