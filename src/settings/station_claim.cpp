// settings/station_claim.cpp - the claim file's name and text, the order of
// claims and the rules that call one left behind.
#include "settings/station_claim.hpp"

#include <cerrno>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <tuple>

namespace karvold::settings {

namespace {

// claim_text writes this first and parse_claim_text refuses any text that does not start with it.
// The line holds no '=', so the key=value loop passes over it.
constexpr std::string_view kClaimHeader = "karvold station claim";
constexpr std::size_t kHostBytes = 64;

// The whole string must be one number: from_chars stops at the x of "12x", so the end check fails,
// and a value too large for long long comes back as an error. Use v only after true.
bool parse_long(std::string_view s, long long& v) {
  if (s.empty()) return false;
  const auto r = std::from_chars(s.data(), s.data() + s.size(), v);
  return r.ec == std::errc() && r.ptr == s.data() + s.size();
}

bool all_digits(std::string_view s) {
  // Nine digits at most keep the value within int, so the atoi and atol in parse_claim_file_name
  // cannot overflow.
  if (s.empty() || s.size() > 9) return false;
  for (char c : s)
    if (c < '0' || c > '9') return false;
  return true;
}

}  // namespace

std::chrono::milliseconds settle_from_measured(double seen_ms) {
  // Written as a negated >= so that NaN, which fails every comparison, also takes the default.
  if (!(seen_ms >= 0) || !std::isfinite(seen_ms)) return kDefaultSettle;
  // A view whose creates show after more than a minute is no place for
  // stations at all; the settle stays bounded.
  const double ms = std::min(seen_ms, 60000.0);
  // Rounded up before the second is added: 250.3 gives 251 + 1000 = 1251 ms. The cap above makes
  // 61000 ms the longest settle.
  return std::chrono::milliseconds(1000 + static_cast<long long>(std::ceil(ms)));
}

std::string_view role_name(ClaimRole r) {
  return r == ClaimRole::test ? "test" : "load";
}

std::string_view state_name(ClaimState s) {
  switch (s) {
    case ClaimState::claiming:
      return "claiming";
    case ClaimState::waiting:
      return "waiting";
    case ClaimState::running:
      return "running";
  }
  return "claiming";
}

// Applying this twice gives the same result as once, and parse_claim_file_name relies on that to
// recognise a proper host. "PC 1" becomes "pc_1"; an empty host becomes "_", so the name never
// ends in a bare dot.
std::string claim_host(std::string_view host) {
  std::string out;
  for (char c : host.substr(0, kHostBytes)) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    const bool kept = (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '.';
    out += kept ? c : '_';
  }
  return out.empty() ? std::string("_") : out;
}

std::string claim_file_name(const ClaimId& id) {
  return std::string(kClaimPrefix) + std::to_string(id.number) + "." + std::to_string(id.pid) +
         "." + id.host;
}

std::optional<ClaimId> parse_claim_file_name(std::string_view name) {
  if (!name.starts_with(kClaimPrefix)) return std::nullopt;
  name.remove_prefix(kClaimPrefix.size());
  const std::size_t a = name.find('.');
  if (a == std::string_view::npos) return std::nullopt;
  // Only the first two dots separate, because a host may hold dots itself: "claim.3.4711.pc1.lan"
  // gives 3, 4711 and "pc1.lan".
  const std::size_t b = name.find('.', a + 1);
  if (b == std::string_view::npos) return std::nullopt;
  const std::string_view number = name.substr(0, a), pid = name.substr(a + 1, b - a - 1),
                         host = name.substr(b + 1);
  if (!all_digits(number) || !all_digits(pid) || host.empty() || host.size() > kHostBytes ||
      claim_host(host) != host)
    return std::nullopt;
  return ClaimId{std::atoi(std::string(number).c_str()), std::atol(std::string(pid).c_str()),
                 std::string(host)};
}

std::string claim_text(const ClaimContent& c) {
  std::string t(kClaimHeader);
  t += "\nnumber=" + std::to_string(c.id.number);
  t += "\npid=" + std::to_string(c.id.pid);
  t += "\nhost=" + c.id.host;
  t += "\nrole=" + std::string(role_name(c.role));
  // Passing the load through claim_host keeps a newline or '=' in it from forming another line.
  // "-" stands for empty and is turned back by the parser.
  t += "\nload=" + claim_host(c.load.empty() ? "-" : c.load);
  t += "\nstate=" + std::string(state_name(c.state));
  t += "\nsince_utc_ns=" + std::to_string(c.since_utc_ns);
  t += "\nclaimed_ns=" + std::to_string(c.claimed_ns);
  t += "\nsize_mb=" + std::to_string(c.size_mb);
  t += '\n';
  // One byte is kept for the closing newline: a 200-byte text gets 311 spaces and '\n', 512 in
  // all. The padding has no '=', so the parser skips it.
  if (t.size() < kClaimBytes) t.append(kClaimBytes - t.size() - 1, ' ').push_back('\n');
  return t;
}

std::optional<ClaimContent> parse_claim_text(std::string_view text, const ClaimId& id) {
  if (!text.starts_with(kClaimHeader)) return std::nullopt;
  ClaimContent c;
  c.id = id;
  bool role = false, state = false;
  while (!text.empty()) {
    const std::size_t nl = text.find('\n');
    const std::string_view line = text.substr(0, nl);
    text = nl == std::string_view::npos ? std::string_view() : text.substr(nl + 1);
    const std::size_t eq = line.find('=');
    if (eq == std::string_view::npos) continue;
    const std::string_view key = line.substr(0, eq), value = line.substr(eq + 1);
    long long v = 0;
    if (key == "role") {
      role = value == "load" || value == "test";
      c.role = value == "test" ? ClaimRole::test : ClaimRole::load;
    } else if (key == "load") {
      c.load = value == "-" ? std::string() : std::string(value);
    } else if (key == "state") {
      for (ClaimState s : {ClaimState::claiming, ClaimState::waiting, ClaimState::running})
        if (value == state_name(s)) {
          c.state = s;
          state = true;
        }
    } else if (key == "since_utc_ns" && parse_long(value, v)) {
      c.since_utc_ns = v;
    } else if (key == "claimed_ns" && parse_long(value, v)) {
      c.claimed_ns = v;
    } else if (key == "size_mb" && parse_long(value, v) && v >= 0 && v < 100000) {
      c.size_mb = static_cast<int>(v);
    } else if ((key == "number" || key == "pid") && parse_long(value, v)) {
      // The name's id is the claim's; a text that names another is no claim of it.
      if (v != (key == "number" ? id.number : id.pid)) return std::nullopt;
    } else if (key == "host" && value != id.host) {
      return std::nullopt;
    }
  }
  // Without this, a text cut off before its state line would pass with the defaults, load and
  // claiming.
  if (!role || !state) return std::nullopt;
  return c;
}

// With equal stamps, pid 90 on "pc1" comes before pid 12 on "pc2", since the host is compared
// first. The order is strict: a claim is not before itself.
bool claimed_before(const ClaimSeen& a, const ClaimSeen& b) {
  return std::tuple(a.order_ns(), a.id.host, a.id.pid) <
         std::tuple(b.order_ns(), b.id.host, b.id.pid);
}

Staleness claim_staleness(const ClaimSeen& c, std::int64_t server_now_ns, bool test_in_progress,
                          const std::string& this_host, const std::function<bool(long)>& alive) {
  // A pid means something only on its own host, so other hosts' claims skip this test. It comes
  // first and so applies in every state.
  if (c.id.host == this_host && alive && !alive(c.id.pid)) return Staleness::process_gone;
  // A claim without readable content counts as claiming and not as a test, which leaves only its
  // age to judge it by.
  const ClaimState state = c.content ? c.content->state : ClaimState::claiming;
  const bool test = c.content && c.content->role == ClaimRole::test;
  // Returns before the age check because a running station does not refresh its claim; its old
  // mtime says nothing.
  if (state == ClaimState::running) {
    // A test's claim is itself the test in progress.
    return test || test_in_progress ? Staleness::live : Staleness::no_test;
  }
  // 3 s times 3 refreshes is 9,000,000,000 ns, too big for 32 bits, hence the 64-bit first factor.
  // A claim exactly 9 s old is still live.
  constexpr std::int64_t kWindowNs =
      std::int64_t{kClaimRefreshSeconds} * kClaimStaleRefreshes * 1'000'000'000;
  if (server_now_ns - c.mtime_ns > kWindowNs) return Staleness::not_refreshed;
  return Staleness::live;
}

std::string_view staleness_text(Staleness s) {
  switch (s) {
    case Staleness::live:
      return "";
    case Staleness::process_gone:
      return "its process is gone";
    case Staleness::not_refreshed:
      // The 9 is kClaimRefreshSeconds times kClaimStaleRefreshes written out; change it along with
      // them.
      return "not refreshed for over 9 s";
    case Staleness::no_test:
      return "running with no test in progress";
  }
  return "";
}

}  // namespace karvold::settings
