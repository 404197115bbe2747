// cli/station_presence.hpp - a batch station's claim file on this machine's
// file system (settings/station_claim.hpp): the number it proves, kept while
// the station runs and removed on every way out (a signal's handler removes it
// too), its state rewritten outside the timed loop, and while it waits a
// thread that rewrites it every few seconds so its age shows it alive.
#pragma once
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "files/dos_files.hpp"
#include "results/records.hpp"
#include "settings/station.hpp"
#include "settings/station_claim.hpp"

namespace karvold::cli {

// The settle time for the view of `dir`: from the latest check of its mount
// by this host where its peer probe measured how soon a create shows, else
// settings::kDefaultSettle. `from` says which ("check of <time>" or "default").
std::chrono::milliseconds settle_time(const files::SharedDir& dir, std::string& from);

// This host's name as claims carry it, and whether one of its processes runs.
std::string this_claim_host();
bool process_alive(long pid);

// The station's claim file while it is held. One per process.
class PresenceFile {
 public:
  PresenceFile() = default;
  PresenceFile(const PresenceFile&) = delete;
  PresenceFile& operator=(const PresenceFile&) = delete;
  ~PresenceFile() { remove(); }

  // Registers `name` in `dir` for removal by a signal's handler (held() once
  // the file exists), or drops that (released()).
  void held(const files::SharedDir& dir, const std::string& name);
  void released();

  // Writes `content` as this station's claim and holds it (a test's presence).
  int write(const files::SharedDir& dir, const settings::ClaimContent& content);
  // After take_unique_number_on: the claim it kept.
  void adopt(const files::SharedDir& dir, const settings::ClaimContent& content);

  bool held_now() const { return slot_ >= 0; }
  const settings::ClaimContent& content() const { return content_; }
  std::string name() const { return settings::claim_file_name(content_.id); }

  // Rewrites the claim with a new state; while waiting, a thread rewrites it
  // every kClaimRefreshSeconds until the state changes again. Called outside
  // the timed loop only.
  void set_state(settings::ClaimState state);
  // Stops the refreshes and removes the file.
  void remove();

 private:
  void stop_refresh();
  void refresh_loop();
  int rewrite();

  files::SharedDir dir_;
  settings::ClaimContent content_;
  int slot_ = -1;
  std::thread refresher_;
  std::mutex mutex_;
  std::condition_variable wake_;
  bool refreshing_ = false;
};

// Takes this batch station's number and proves it by a claim, with the
// steps on standard error ("karvold load: number 3 given up to ...").
// `stop` says whether the station was asked to stop while settling.
// Returns the outcome; the kept claim is adopted by `presence`.
settings::ClaimOutcome take_batch_number(settings::Station& st, const std::string& load_kind,
                                         PresenceFile& presence, const char* command,
                                         const std::function<bool()>& stop);

// What a load record keeps of the claim (nullopt where none was kept).
std::optional<results::NumberClaim> number_claim_of(const settings::ClaimOutcome& out,
                                                    const PresenceFile& presence);
// The size of `name` in `dir`, 0 where it is absent.
std::int64_t file_size(const files::SharedDir& dir, const std::string& name);

// Lines appended to loadN.jsonl since `offset` by another host (the records
// of a station that shares this number: an interactive one, or one whose
// share let two claims pass): those hosts, each once.
std::vector<std::string> other_hosts_since(const files::SharedDir& dir, const std::string& file,
                                           std::int64_t offset, const std::string& host);

}  // namespace karvold::cli
