// settings/station_claim.hpp - the claim file of a batch station: proof that
// the number it took from "number.ini" is its own where the share's exclusive
// create does not exclude (two stations may then both hold "getnum.hld" and
// read the same count), and the station's presence for `karvold status`.
//
// A station that took number N writes "claim.N.PID.HOST", a name no other
// process can make, waits a settle time for every rival's claim to show
// through its view, and lists the claims of N: the earliest by the server's
// time stamp keeps N (ties, as whole-second stamps give, go to the lower host
// name, then the lower process id); a later one gives N up, takes another
// number by the same protocol and claims again. The file stays while the
// station runs. `karvold test` writes one too, number 0 (it takes none).
//
// Content: key=value lines (below), padded with spaces to kClaimBytes so a
// rewrite in place never leaves a longer old tail. A waiting station rewrites
// it every kClaimRefreshSeconds, which moves its modification time by the
// server's clock; a running one does not (nothing is added to the timed loop).
#pragma once
#include <array>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "files/share_files.hpp"
#include "settings/coordination.hpp"

namespace karvold::settings {

inline constexpr std::string_view kClaimPrefix = "claim.";
inline constexpr std::size_t kClaimBytes = 512;
// A waiting station's rewrite of its claim; a waiting claim older than
// kClaimStaleRefreshes of them by the server's clock was left by a station
// that no longer runs.
inline constexpr int kClaimRefreshSeconds = 3;
inline constexpr int kClaimStaleRefreshes = 3;
// Numbers a station gives up before it keeps the one it has, saying so: far
// more than stations started at once ever race for.
inline constexpr int kClaimTries = 16;

// The settle time where no check measured this view: the kernel's default
// entry and attribute timeout of a FUSE view mounted without options (1 s, the
// longest a new name stays unseen through it) plus 1 s for servers that stamp
// whole seconds, so claims tied on their stamp have all shown by the listing.
inline constexpr std::chrono::milliseconds kDefaultSettle{2000};
// Where a check measured how soon a create shows through another view: that
// time plus the whole second of the coarsest stamps.
std::chrono::milliseconds settle_from_measured(double seen_ms);

enum class ClaimRole { load, test };
enum class ClaimState { claiming, waiting, running };
std::string_view role_name(ClaimRole r);
std::string_view state_name(ClaimState s);

struct ClaimId {
  int number = 0;
  long pid = 0;
  std::string host;  // as claim_host gives it
  bool operator==(const ClaimId&) const = default;
};

// The host part of a name: lower case (SMB names are case-blind), letters,
// digits, '-' and '.' kept, anything else '_', at most 64 bytes.
std::string claim_host(std::string_view host);
// "claim.3.4711.pc1"
std::string claim_file_name(const ClaimId& id);
// The id a claim's name carries; nullopt for any other name.
std::optional<ClaimId> parse_claim_file_name(std::string_view name);

struct ClaimContent {
  ClaimId id;
  ClaimRole role = ClaimRole::load;
  std::string load;  // the load's kind ("network"); empty for a test
  ClaimState state = ClaimState::claiming;
  std::int64_t since_utc_ns = 0;  // the station's clock when it started
  // The server's stamp of the claim's first write (its mtime then); 0 until
  // the station read it back. The order of claims is by this, so a waiting
  // station's refreshes do not move it.
  std::int64_t claimed_ns = 0;
  int size_mb = 0;  // a test's size
};

// The file's bytes: kClaimBytes, key=value lines then spaces.
std::string claim_text(const ClaimContent& c);
// The content of a claim file named `id`; nullopt where it is no claim text
// (a file being written, or another program's). The name's id is taken.
std::optional<ClaimContent> parse_claim_text(std::string_view text, const ClaimId& id);

// One claim as a listing finds it.
struct ClaimSeen {
  ClaimId id;
  std::optional<ClaimContent> content;  // nullopt: unreadable or not yet written
  std::int64_t mtime_ns = 0;            // the server's
  // The stamp claims are ordered by: the content's claimed_ns, else the mtime.
  std::int64_t order_ns() const {
    return content && content->claimed_ns != 0 ? content->claimed_ns : mtime_ns;
  }
};

// Whether `a` came before `b`: earlier stamp, then lower host, then lower pid.
bool claimed_before(const ClaimSeen& a, const ClaimSeen& b);

// Why a claim is taken for one left behind; live: none of these.
enum class Staleness {
  live,
  process_gone,   // this host's claim whose process no longer exists
  not_refreshed,  // waiting (or claiming), older than the refreshes allow
  no_test,        // running while no test is in progress
};
// `server_now_ns`: the server's time now; `test_in_progress`: a flag or a
// test's claim is present; `alive`: whether this host's process `pid` exists.
Staleness claim_staleness(const ClaimSeen& c, std::int64_t server_now_ns, bool test_in_progress,
                          const std::string& this_host, const std::function<bool(long)>& alive);
std::string_view staleness_text(Staleness s);

// Every claim in the directory (names that parse), their content and mtime.
template <files::ShareFiles B>
int list_claims(B& share, std::vector<ClaimSeen>& out) {
  std::vector<std::string> names;
  if (const int e = share.list(names); e != 0) return e;
  for (const std::string& name : names) {
    std::optional<ClaimId> id = parse_claim_file_name(name);
    if (!id) continue;
    ClaimSeen seen{*id, std::nullopt, 0};
    files::ShareStat st;
    if (share.stat(name.c_str(), st) != 0 || !st.regular) continue;  // gone since the listing
    seen.mtime_ns = st.mtime_ns;
    typename B::File f;
    if (share.open(name.c_str(), files::ShareOpen::read, f) == 0) {
      char buf[kClaimBytes];
      const std::int64_t got = share.read_at(f, buf, sizeof buf, 0);
      share.close(f);
      if (got > 0) seen.content = parse_claim_text(std::string_view(buf, std::size_t(got)), *id);
    }
    out.push_back(std::move(seen));
  }
  return 0;
}

// Writes the claim's text to its file (created when absent); 0 or an errno.
template <files::ShareFiles B>
int write_claim(B& share, const ClaimContent& c) {
  const std::string name = claim_file_name(c.id);
  const std::string text = claim_text(c);
  typename B::File f;
  if (const int e = share.open(name.c_str(), files::ShareOpen::read_write_create, f); e != 0)
    return e;
  const std::int64_t n = share.write_at(f, text.data(), text.size(), 0);
  const int closed = share.close(f);
  if (n < 0) return static_cast<int>(-n);
  if (static_cast<std::size_t>(n) != text.size()) return EIO;
  return closed;
}

// Removes a claim file; an SMB server refuses to delete a file that another
// station holds open to read it (no delete sharing), so a refusal is tried
// again for about a second. 0 or the last errno (ENOENT: already gone).
template <files::ShareFiles B>
int remove_claim(B& share, const std::string& name) {
  int e = 0;
  for (int i = 0; i < 50; ++i) {
    e = share.unlink(name.c_str());
    if (e == 0 || e == ENOENT) return e;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return e;
}

// What the claim protocol needs of its caller besides the share.
struct ClaimHooks {
  // Waits the settle time; false when the station was asked to stop meanwhile.
  std::function<bool(std::chrono::milliseconds)> settle;
  // Whether this host's process `pid` exists.
  std::function<bool(long)> alive;
  // The claim file `name` now exists (register its removal on a signal), and
  // it is gone again.
  std::function<void(const std::string& name)> written;
  std::function<void(const std::string& name)> removed;
  // Told while "getnum.hld" is held, as take_station_number_on's duty.
  std::function<void()> hold_taken, hold_given;
};

struct ClaimOutcome {
  NumberOutcome number = NumberOutcome::taken;
  ClaimContent claim;    // the kept claim (its id.number the number)
  bool claimed = false;  // the claim file is written and was kept
  int claim_error = 0;   // why no claim could be written (the number kept unproven)
  bool stopped = false;  // asked to stop while settling: nothing is left
  // kClaimTries numbers given up and the last still claimed earlier by
  // another: kept all the same, said by the caller.
  bool contested = false;
  std::vector<int> given_up;    // numbers given up to an earlier claim, in order
  std::vector<ClaimId> rivals;  // the claims that won those numbers
  std::chrono::milliseconds settle{0};
  std::string settle_from;  // what the settle time came from, for the record
};

namespace detail {
struct HoldHooks {
  const ClaimHooks* hooks;
  void held() {
    if (hooks->hold_taken) hooks->hold_taken();
  }
  void released() {
    if (hooks->hold_given) hooks->hold_given();
  }
};
}  // namespace detail

// Takes a number by the protocol of take_station_number_on into `number`,
// then proves it by a claim (above). `base` gives the claim's role, load,
// since and host; its number and stamp are filled here. A claim that cannot
// be written (a read-only share) leaves the number as taken, unproven.
template <files::ShareFiles B>
ClaimOutcome take_unique_number_on(B& share, std::array<char, 8>& number, ClaimContent base,
                                   std::chrono::milliseconds settle, const ClaimHooks& hooks) {
  ClaimOutcome out;
  out.settle = settle;
  for (int attempt = 0;; ++attempt) {
    out.number = take_station_number_on(share, number, detail::HoldHooks{&hooks});
    if (out.number != NumberOutcome::taken) return out;
    ClaimContent mine = base;
    mine.id.number = std::atoi(number.data());
    mine.state = ClaimState::claiming;
    mine.claimed_ns = 0;
    const std::string name = claim_file_name(mine.id);
    // A claim of this very name is left from a process of this host that had
    // this pid before (killed): it is no rival, and this one takes it over.
    if (int e = write_claim(share, mine); e != 0) {
      out.claim_error = e;
      out.claim = mine;
      return out;
    }
    if (hooks.written) hooks.written(name);
    // The stamp of this first write orders the claim. The file is not written
    // again until the claims are compared: a rival that cannot read its text
    // (an SMB server refuses a read while the owner writes) orders it by its
    // mtime, which must still be that stamp. Later rewrites carry it in the text.
    files::ShareStat st;
    if (share.stat(name.c_str(), st) == 0) mine.claimed_ns = st.mtime_ns;
    const auto give_back = [&] {
      (void)remove_claim(share, name);
      if (hooks.removed) hooks.removed(name);
    };
    if (!hooks.settle(settle)) {
      give_back();
      out.stopped = true;
      return out;
    }
    std::vector<ClaimSeen> claims;
    (void)list_claims(share, claims);
    const ClaimSeen me{mine.id, mine, mine.claimed_ns};
    const ClaimSeen* first = nullptr;
    for (const ClaimSeen& c : claims) {
      if (c.id.number != mine.id.number || c.id == mine.id) continue;
      // A rival left behind is none; a live one that came first keeps the number.
      if (claim_staleness(c, mine.claimed_ns, false, mine.id.host, hooks.alive) ==
              Staleness::process_gone ||
          claim_staleness(c, mine.claimed_ns, true, mine.id.host, hooks.alive) ==
              Staleness::not_refreshed)
        continue;
      if (claimed_before(c, me) && (first == nullptr || claimed_before(c, *first))) first = &c;
    }
    if (first == nullptr || attempt + 1 >= kClaimTries) {
      out.claim = mine;
      out.claimed = true;
      out.contested = first != nullptr;
      if (first != nullptr) out.rivals.push_back(first->id);
      return out;
    }
    out.given_up.push_back(mine.id.number);
    out.rivals.push_back(first->id);
    give_back();
  }
}

}  // namespace karvold::settings
