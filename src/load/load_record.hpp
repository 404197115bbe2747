// load/load_record.hpp - the record a load run leaves in the station's own
// results file, "loadN.jsonl" in the shared directory (N its number): one
// clock line when the run starts waiting (its mtime maps this station's clock
// to the server's), one record line after the run. Everything is built and
// written outside the repeat loop, through files/append (one write per line).
#pragma once
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "files/clock.hpp"
#include "files/dos_files.hpp"
#include "files/share_files.hpp"
#include "load/load_run.hpp"
#include "load/load_table.hpp"
#include "measure/interval_timer.hpp"
#include "results/clock_mapping.hpp"
#include "results/records.hpp"
#include "settings/station.hpp"

namespace karvold::load {

// What the print load sent and whether the queue took it.
struct PrintSent {
  std::uint32_t blocks = 0;
  std::int64_t bytes = 0;  // blocks and the form feed
  bool accepted = false;
  std::string message;  // why not, as a sentence; empty when accepted
  std::string shown;    // the same as the screen shows it
  files::ClockReading began{}, ended{};
};

class LoadRecorder {
 public:
  // `clock` is the station's real-time clock (a parameter so tests can set a
  // station hours off); the monotonic clock carries its reading forward.
  explicit LoadRecorder(const settings::Station& st,
                        results::RealClock clock = results::system_real_clock);
  // A station whose shared directory is reached through `share` (a
  // protocol's backend), of the file system type `fs_type` as the records
  // name it ("cifs", "nfs4").
  LoadRecorder(const settings::Station& st, files::ShareAccess& share, std::string fs_type,
               results::RealClock clock = results::system_real_clock);
  LoadRecorder(const LoadRecorder&) = delete;
  LoadRecorder& operator=(const LoadRecorder&) = delete;

  // The word "ended_by" takes for a run ended by ESC: "esc", or "signal" for
  // a face whose only ESC is a signal (the batch load).
  void set_esc_name(std::string name) { esc_name_ = std::move(name); }
  // What each record says of a share reached through a URL: the URL, the
  // backend and what stands in for the commit.
  void set_share(results::Share share) { share_facts_ = std::move(share); }
  // How the station proved its number (a batch station's claim file), for
  // every record; and, before a run's record, the other hosts whose lines
  // appeared in this station's file meanwhile (none: the list emptied).
  void set_number_claim(std::optional<results::NumberClaim> claim) {
    number_claim_ = std::move(claim);
  }
  void note_number_shared(std::vector<std::string> hosts) {
    if (number_claim_) number_claim_->shared_with = std::move(hosts);
  }

  // When a run starts waiting: appends a clock line and reads back its mtime.
  void probe();
  // After a timed run: the record, appended. Takes a probe first where none
  // was taken (or the last one failed).
  RecordOutcome record(const LoadKind& kind, const LoadRun& run,
                       const measure::IntervalTimer& timer);
  RecordOutcome record_print(const PrintSent& sent);

  // The record line's content, for tests and the batch face.
  const results::LoadRecord& last() const { return last_; }
  // The mapping of the last good probe; nullopt when none succeeded.
  const std::optional<results::ClockMapping>& mapping() const { return mapping_; }
  int station() const { return station_; }
  const std::string& file() const { return file_; }
  // A monotonic reading on this station's real-time clock, from the anchor
  // the last probe took.
  results::UtcNs local_at(std::int64_t monotonic_ns) const;

 private:
  void fill_common(results::LoadRecord& r) const;
  // The latencies as the record carries them, each second placed in server time.
  results::LoadLatency latency_of(const LatencyLog& log) const;
  RecordOutcome append(const results::LoadRecord& r);

  files::PosixAccess posix_;   // the station's own directory, unless
  files::ShareAccess* share_;  // a backend's was given
  results::RealClock clock_;
  std::string host_, fs_type_, file_;
  int station_ = 0;  // 0: no number, no file
  std::string esc_name_ = "esc";
  std::optional<results::Share> share_facts_;
  std::optional<results::NumberClaim> number_claim_;
  // The clocks read together: this station's real-time clock at a monotonic
  // reading, so sightings are placed by the monotonic clock from there (a
  // step of the wall clock during a run cannot move them).
  std::int64_t anchor_monotonic_ = 0;
  results::UtcNs anchor_real_ = 0;
  bool anchored_ = false;
  int probe_error_ = 0;
  std::optional<results::ClockMapping> mapping_;
  results::LoadRecord last_;
};

// The seconds as the result window shows them: "%.4f" of elapsed_ms x 0.001f.
std::string seconds_shown(float elapsed_ms);

}  // namespace karvold::load
