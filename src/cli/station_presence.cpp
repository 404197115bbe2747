// cli/station_presence.cpp - the claim file of a batch station on a mount:
// taken with the number, kept up to date outside the timed loop, removed on
// the way out.
#include "cli/station_presence.hpp"

#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <nlohmann/json.hpp>
#include <set>

#include "files/clock.hpp"
#include "files/host_facts.hpp"
#include "files/mount_facts.hpp"
#include "files/owned_markers.hpp"
#include "results/check_record.hpp"
#include "results/facts.hpp"
#include "results/records.hpp"

namespace karvold::cli {

namespace {

// The name a signal's handler removes: it must outlive the registration.
char g_claim_name[160];

// How soon a create showed through the peer in the check's findings; nullopt
// where it did not run or measured nothing.
std::optional<double> create_seen_ms(const results::CheckRecord& c) {
  // The first matching finding with a numeric figure decides. The type is tested before
  // get<double>, which throws on a string.
  for (const auto& f : c.findings)
    if (f.probe == "peer.create" && f.figures.contains("seen_ms") &&
        f.figures["seen_ms"].is_number())
      return f.figures["seen_ms"].get<double>();
  return std::nullopt;
}

std::string id_text(const settings::ClaimId& id) {
  return id.host + " pid " + std::to_string(id.pid);
}

}  // namespace

// Each missing link ends in the default: no path for the descriptor, no mount facts, no check, or
// a check without a measured figure. `from` is changed only once a measurement is found, so it
// stays "default" on every early return.
std::chrono::milliseconds settle_time(const files::SharedDir& dir, std::string& from) {
  from = "default";
  const std::string path = files::directory_path(dir.fd());
  if (path.empty()) return settings::kDefaultSettle;
  const auto m = files::mount_facts(path);
  if (!m) return settings::kDefaultSettle;
  const auto c = results::latest_check(dir, files::host_facts().host, results::filesystem_from(*m));
  if (!c) return settings::kDefaultSettle;
  const auto seen = create_seen_ms(*c);
  if (!seen) return settings::kDefaultSettle;
  from = "check of " + results::format_utc(c->time);
  return settings::settle_from_measured(*seen);
}

std::string this_claim_host() {
  return settings::claim_host(files::host_facts().host);
}

// Signal 0 delivers nothing and only tests for the process; EPERM means that it exists but belongs
// to another user. The test for pid > 0 comes first because kill takes 0 and negative values as
// groups of processes.
bool process_alive(long pid) {
  return pid > 0 && (::kill(static_cast<pid_t>(pid), 0) == 0 || errno == EPERM);
}

// The old registration is dropped before the shared name buffer is overwritten, because own_marker
// is given that very buffer and a signal's handler could otherwise meet a half-written name.
void PresenceFile::held(const files::SharedDir& dir, const std::string& name) {
  released();
  std::snprintf(g_claim_name, sizeof g_claim_name, "%s", name.c_str());
  slot_ = files::own_marker(dir.fd(), g_claim_name, files::MarkerDuty::remove);
}

void PresenceFile::released() {
  files::disown_marker(slot_);
  slot_ = -1;
}

// The file is registered for removal only when write_claim returns 0, under the name derived from
// the id in content_.
int PresenceFile::write(const files::SharedDir& dir, const settings::ClaimContent& content) {
  dir_ = dir;
  content_ = content;
  files::PosixShare share(dir_);
  const int e = settings::write_claim(share, content_);
  if (e == 0) held(dir_, name());
  return e;
}

// The claim file exists already, so nothing is written. Registering it through held() replaces the
// registration that the `written` hook made while the number was being taken.
void PresenceFile::adopt(const files::SharedDir& dir, const settings::ClaimContent& content) {
  dir_ = dir;
  content_ = content;
  held(dir_, name());
}

int PresenceFile::rewrite() {
  files::PosixShare share(dir_);
  return settings::write_claim(share, content_);
}

// The refresher is joined before content_ changes, because its thread reads content_ through
// rewrite() without a lock that this method takes. With no claim held the call does nothing, so a
// released file is not written again.
void PresenceFile::set_state(settings::ClaimState state) {
  if (slot_ < 0) return;
  stop_refresh();
  content_.state = state;
  (void)rewrite();
  if (state != settings::ClaimState::waiting) return;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    // Set before the thread starts; otherwise its first wait would find the flag false and the
    // thread would return at once.
    refreshing_ = true;
  }
  refresher_ = std::thread([this] { refresh_loop(); });
}

void PresenceFile::refresh_loop() {
  // Signals are the main thread's: its waits and its handlers.
  sigset_t all;
  sigfillset(&all);
  pthread_sigmask(SIG_BLOCK, &all, nullptr);
  std::unique_lock<std::mutex> lock(mutex_);
  for (;;) {
    // The wait gives the mutex up, so stop_refresh can end it early. It returns true when
    // refreshing_ was cleared, and false after a full interval, which leads to the rewrite.
    if (wake_.wait_for(lock, std::chrono::seconds(settings::kClaimRefreshSeconds),
                       [this] { return !refreshing_; }))
      return;
    (void)rewrite();
  }
}

void PresenceFile::stop_refresh() {
  {
    // Clearing the flag under the mutex keeps the notification from falling between the loop's
    // test of the flag and its sleep, where it would be lost for a whole interval.
    std::lock_guard<std::mutex> lock(mutex_);
    refreshing_ = false;
  }
  wake_.notify_all();
  if (refresher_.joinable()) refresher_.join();
}

// The refresher stops first, since a rewrite after the removal could bring the file back. The
// registration is dropped last, so a signal in between still finds the name to remove. A second
// call, such as the destructor's, sees slot_ at -1 and returns.
void PresenceFile::remove() {
  stop_refresh();
  if (slot_ < 0) return;
  files::PosixShare share(dir_);
  (void)settings::remove_claim(share, name());
  released();
}

settings::ClaimOutcome take_batch_number(settings::Station& st, const std::string& load_kind,
                                         PresenceFile& presence, const char* command,
                                         const std::function<bool()>& stop) {
  std::string from;
  const std::chrono::milliseconds settle = settle_time(st.dir, from);
  settings::ClaimContent base;
  base.id.pid = static_cast<long>(::getpid());
  base.id.host = this_claim_host();
  base.role = settings::ClaimRole::load;
  base.load = load_kind;
  base.since_utc_ns = files::read_realtime_ns();
  int hold_slot = -1;
  settings::ClaimHooks hooks;
  // Sleeps in slices of at most 50 ms so that a stop is noticed soon: 120 ms goes as about 50, 50
  // and 20. The result is false when a stop was asked for, even during the last slice.
  hooks.settle = [&stop](std::chrono::milliseconds ms) {
    const auto end = std::chrono::steady_clock::now() + ms;
    while (std::chrono::steady_clock::now() < end) {
      if (stop()) return false;
      const auto left = end - std::chrono::steady_clock::now();
      std::this_thread::sleep_for(
          std::min<std::chrono::steady_clock::duration>(left, std::chrono::milliseconds(50)));
    }
    return !stop();
  };
  hooks.alive = process_alive;
  // These hooks keep the signal cleanup in step with the claim files while numbers are tried: a
  // claim is registered once written and dropped once removed.
  hooks.written = [&](const std::string& name) { presence.held(st.dir, name); };
  hooks.removed = [&](const std::string&) { presence.released(); };
  hooks.hold_taken = [&] {
    hold_slot = files::own_marker(st.dir.fd(), settings::kNumberHold, files::MarkerDuty::remove);
  };
  hooks.hold_given = [&] { files::disown_marker(hold_slot); };
  files::PosixShare share(st.dir);
  settings::ClaimOutcome out =
      settings::take_unique_number_on(share, st.station_number, base, settle, hooks);
  for (std::size_t i = 0; i < out.given_up.size() && i < out.rivals.size(); ++i)
    std::fprintf(stderr,
                 "karvold %s: number %d given up: %s claimed it first (a share whose exclusive "
                 "create did not exclude); taking another\n",
                 command, out.given_up[i], id_text(out.rivals[i]).c_str());
  if (out.contested)
    std::fprintf(stderr,
                 "karvold %s: number %d is claimed earlier by %s too, after %d numbers given up; "
                 "kept all the same: the two stations share a private load file and loadN.jsonl\n",
                 command, out.claim.id.number, id_text(out.rivals.back()).c_str(),
                 settings::kClaimTries - 1);
  if (out.number == settings::NumberOutcome::taken && !out.claimed && !out.stopped)
    std::fprintf(stderr,
                 "karvold %s: the claim of number %s cannot be written (%s): the number is kept "
                 "unproven, and karvold status will not show this station\n",
                 command, st.station_number.data(), std::strerror(out.claim_error));
  if (out.claimed) presence.adopt(st.dir, out.claim);
  out.settle_from = from;
  return out;
}

std::optional<results::NumberClaim> number_claim_of(const settings::ClaimOutcome& out,
                                                    const PresenceFile& presence) {
  // Both tests count: `claimed` tells how the taking ended, held_now() whether the claim is still
  // registered at this moment.
  if (!out.claimed || !presence.held_now()) return std::nullopt;
  results::NumberClaim n;
  n.file = presence.name();
  n.settle_s = static_cast<double>(out.settle.count()) / 1000.0;
  n.settle_from = out.settle_from;
  n.given_up = out.given_up;
  n.contested = out.contested;
  return n;
}

std::int64_t file_size(const files::SharedDir& dir, const std::string& name) {
  files::PosixShare share(dir);
  files::ShareStat st;
  // An empty name gives 0 without a call to stat, and any failure of stat gives 0 too, not only an
  // absent file.
  return !name.empty() && share.stat(name.c_str(), st) == 0 ? st.size : 0;
}

// Returns the hosts in the order they first appear: lines from A, B, A and C, with C as `host`,
// give A and B.
std::vector<std::string> other_hosts_since(const files::SharedDir& dir, const std::string& file,
                                           std::int64_t offset, const std::string& host) {
  std::vector<std::string> hosts;
  files::PosixAccess access(dir);
  std::string text;
  char buf[65536];
  // Only what was appended while this station held the number, at most 1 MB.
  for (std::int64_t at = offset; text.size() < (1u << 20);) {
    // The limit is tested before each read, so 16 full buffers reach it exactly, and shorter reads
    // can pass it by less than one buffer.
    const std::int64_t got = access.read_from(file.c_str(), at, buf, sizeof buf);
    if (got <= 0) break;
    text.append(buf, static_cast<std::size_t>(got));
    at += got;
  }
  std::set<std::string> seen;
  std::size_t start = 0;
  while (start < text.size()) {
    std::size_t nl = text.find('\n', start);
    if (nl == std::string::npos) break;  // a line still being written
    // With exceptions turned off, a malformed line yields a discarded value that is not an object,
    // so it is skipped below.
    const auto j =
        nlohmann::json::parse(text.begin() + static_cast<std::ptrdiff_t>(start),
                              text.begin() + static_cast<std::ptrdiff_t>(nl), nullptr, false);
    // Moves on before the `continue` below, or a skipped line would be parsed again without end.
    start = nl + 1;
    if (!j.is_object() || !j.contains("host") || !j["host"].is_string()) continue;
    const std::string h = j["host"].get<std::string>();
    if (h != host && seen.insert(h).second) hosts.push_back(h);
  }
  return hosts;
}

}  // namespace karvold::cli
