// The claim file of a batch station: its name and text, the order of claims,
// the rules that call one left behind, and the protocol on a share whose
// exclusive create does not exclude (two stations read the same count).
#include "settings/station_claim.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <array>
#include <barrier>
#include <chrono>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "support/temp_dir.hpp"

namespace karvold::settings {
namespace {

using namespace std::chrono_literals;

TEST(ClaimName, RoundTripsAndRefusesOtherNames) {
  const ClaimId id{12, 4711, "pc-lab.example"};
  EXPECT_EQ(claim_file_name(id), "claim.12.4711.pc-lab.example");
  EXPECT_EQ(parse_claim_file_name(claim_file_name(id)), id);
  for (const char* other :
       {"claim.", "claim.3", "claim.3.4711", "claim.3.4711.", "claim.x.1.h", "claim.3.-1.h",
        "claim.3.1.UPPER", "claim.3.1.a/b", "load3.jsonl", "3", "claim.3.1.h\n"}) {
    SCOPED_TRACE(other);
    EXPECT_FALSE(parse_claim_file_name(other));
  }
  // Hosts become names that no other host's can be mistaken for, and SMB's
  // case-blind names cannot merge.
  EXPECT_EQ(claim_host("PC1"), "pc1");
  EXPECT_EQ(claim_host("a b/c"), "a_b_c");
  EXPECT_EQ(claim_host(""), "_");
  EXPECT_EQ(claim_host(std::string(100, 'h')).size(), 64u);
}

TEST(ClaimText, RoundTripsAtOneSizeAndRefusesAnotherClaimsText) {
  ClaimContent c;
  c.id = {3, 99, "pc1"};
  c.role = ClaimRole::load;
  c.load = "network";
  c.state = ClaimState::waiting;
  c.since_utc_ns = 1'700'000'000'123'456'789;
  c.claimed_ns = 1'700'000'001'000'000'000;
  const std::string text = claim_text(c);
  EXPECT_EQ(text.size(), kClaimBytes);
  ClaimContent running = c;
  running.state = ClaimState::running;
  running.role = ClaimRole::test;
  running.load.clear();
  running.size_mb = 64;
  EXPECT_EQ(claim_text(running).size(), kClaimBytes);  // rewritten in place, no old tail
  const auto back = parse_claim_text(text, c.id);
  ASSERT_TRUE(back);
  EXPECT_EQ(back->load, "network");
  EXPECT_EQ(back->state, ClaimState::waiting);
  EXPECT_EQ(back->since_utc_ns, c.since_utc_ns);
  EXPECT_EQ(back->claimed_ns, c.claimed_ns);
  const auto t = parse_claim_text(claim_text(running), c.id);
  ASSERT_TRUE(t);
  EXPECT_EQ(t->role, ClaimRole::test);
  EXPECT_EQ(t->size_mb, 64);
  EXPECT_TRUE(t->load.empty());
  // A text copied under another name is not that name's claim; nor is a
  // half-written one.
  EXPECT_FALSE(parse_claim_text(text, ClaimId{4, 99, "pc1"}));
  EXPECT_FALSE(parse_claim_text(text, ClaimId{3, 98, "pc1"}));
  EXPECT_FALSE(parse_claim_text(text, ClaimId{3, 99, "pc2"}));
  EXPECT_FALSE(parse_claim_text(text.substr(0, 30), c.id));
  EXPECT_FALSE(parse_claim_text("", c.id));
}

TEST(ClaimOrder, EarlierStampThenHostThenPid) {
  const auto seen = [](std::int64_t claimed, std::int64_t mtime, std::string host, long pid) {
    ClaimSeen s{{1, pid, std::move(host)}, std::nullopt, mtime};
    if (claimed != 0) {
      s.content = ClaimContent{};
      s.content->claimed_ns = claimed;
    }
    return s;
  };
  struct Case {
    const char* what;
    ClaimSeen a, b;
    bool a_first;
  } cases[] = {
      {"earlier stamp", seen(0, 10, "zz", 9), seen(0, 11, "aa", 1), true},
      {"tie: lower host", seen(0, 10, "aa", 9), seen(0, 10, "bb", 1), true},
      {"tie: same host, lower pid", seen(0, 10, "aa", 1), seen(0, 10, "aa", 2), true},
      {"tie: higher host", seen(0, 10, "bb", 1), seen(0, 10, "aa", 9), false},
      // The first write's stamp counts, not a refresh's later mtime.
      {"claimed stamp over mtime", seen(10, 50, "bb", 1), seen(0, 20, "aa", 1), true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(claimed_before(c.a, c.b), c.a_first);
    EXPECT_EQ(claimed_before(c.b, c.a), !c.a_first);
  }
}

TEST(ClaimStaleness, TheRulesOfALeftClaim) {
  constexpr std::int64_t s = 1'000'000'000;
  const auto alive = [](long pid) { return pid != 66; };
  const auto claim = [](const char* host, long pid, ClaimState st, ClaimRole role,
                        std::int64_t mtime) {
    ClaimContent c;
    c.state = st;
    c.role = role;
    return ClaimSeen{{1, pid, host}, c, mtime};
  };
  struct Case {
    const char* what;
    ClaimSeen c;
    bool test_in_progress;
    Staleness want;
  } cases[] = {
      {"waiting, refreshed", claim("me", 1, ClaimState::waiting, ClaimRole::load, 95 * s), false,
       Staleness::live},
      {"waiting, just within", claim("me", 1, ClaimState::waiting, ClaimRole::load, 91 * s), false,
       Staleness::live},
      {"waiting, three refreshes missed",
       claim("other", 1, ClaimState::waiting, ClaimRole::load, 90 * s - 1), false,
       Staleness::not_refreshed},
      {"this host, process gone", claim("me", 66, ClaimState::waiting, ClaimRole::load, 99 * s),
       false, Staleness::process_gone},
      {"another host's pid is not looked up",
       claim("other", 66, ClaimState::waiting, ClaimRole::load, 99 * s), false, Staleness::live},
      {"running during a test", claim("other", 1, ClaimState::running, ClaimRole::load, 10 * s),
       true, Staleness::live},
      {"running, no test", claim("other", 1, ClaimState::running, ClaimRole::load, 99 * s), false,
       Staleness::no_test},
      {"a test's claim is the test",
       claim("other", 1, ClaimState::running, ClaimRole::test, 10 * s), false, Staleness::live},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(claim_staleness(c.c, 100 * s, c.test_in_progress, "me", alive), c.want);
  }
}

TEST(SettleTime, FromTheMeasuredLagPlusAStampsSecond) {
  EXPECT_EQ(settle_from_measured(0.4), 1001ms);
  EXPECT_EQ(settle_from_measured(250), 1250ms);
  EXPECT_EQ(settle_from_measured(1e9), 61000ms);  // bounded
  EXPECT_EQ(settle_from_measured(-1), kDefaultSettle);
  EXPECT_EQ(kDefaultSettle, 2000ms);
}

// A share whose exclusive create does not exclude: every station "creates"
// getnum.hld. The first `racers` reads of "number.ini" meet at a barrier, so
// each reads the count before any has written it back: all take the same
// number, as two smbnetfs views did.
class NonExclusiveShare : public files::PosixShare {
 public:
  NonExclusiveShare(files::SharedDir dir, std::barrier<>* meet) : PosixShare(dir), meet_(meet) {}
  files::Exclusive create_exclusive(const char* name) {
    const int fd = ::openat(dir().fd(), name, O_RDWR | O_CREAT | O_CLOEXEC, 0666);
    if (fd < 0) return files::Exclusive::failed;
    ::close(fd);
    return files::Exclusive::created;
  }
  int open(const char* name, files::ShareOpen mode, File& f) {
    counter_ = std::string(name) == kNumberFile;
    return PosixShare::open(name, mode, f);
  }
  std::int64_t read_at(File& f, void* buf, std::size_t n, std::int64_t offset) {
    const std::int64_t got = PosixShare::read_at(f, buf, n, offset);
    if (counter_ && !met_) {
      met_ = true;
      meet_->arrive_and_wait();
    }
    return got;
  }

 private:
  std::barrier<>* meet_;
  bool counter_ = false, met_ = false;
};

struct Racer {
  std::array<char, 8> number{};
  ClaimOutcome out;
};

std::vector<Racer> race(const karvold::testing::TempDir& tmp, int racers,
                        std::chrono::milliseconds settle) {
  std::barrier<> meet(racers);
  std::vector<Racer> r(static_cast<std::size_t>(racers));
  std::vector<std::thread> threads;
  for (int i = 0; i < racers; ++i)
    threads.emplace_back([&, i] {
      NonExclusiveShare share(tmp.dir(), &meet);
      ClaimContent base;
      base.id = {0, 1000 + i, "host" + std::to_string(i % 2)};
      ClaimHooks hooks;
      hooks.settle = [](std::chrono::milliseconds ms) {
        std::this_thread::sleep_for(ms);
        return true;
      };
      hooks.alive = [](long) { return true; };
      Racer& me = r[static_cast<std::size_t>(i)];
      me.out = take_unique_number_on(share, me.number, base, settle, hooks);
    });
  for (auto& t : threads) t.join();
  return r;
}

TEST(ClaimProtocol, StationsThatReadTheSameCountEndWithDistinctNumbers) {
  for (int racers : {2, 5}) {
    SCOPED_TRACE(std::to_string(racers) + " stations");
    karvold::testing::TempDir tmp;
    const std::vector<Racer> r = race(tmp, racers, 200ms);
    std::set<int> numbers;
    int gave_up = 0;
    for (const Racer& x : r) {
      ASSERT_EQ(x.out.number, NumberOutcome::taken);
      EXPECT_TRUE(x.out.claimed);
      EXPECT_FALSE(x.out.contested);
      EXPECT_EQ(x.out.claim.id.number, std::atoi(x.number.data()));
      numbers.insert(x.out.claim.id.number);
      // All read 0, so every loser gave up 1 first (the retakes may race
      // again: those go by the same rule).
      if (!x.out.given_up.empty()) {
        ++gave_up;
        EXPECT_EQ(x.out.given_up.front(), 1);
        EXPECT_EQ(x.out.rivals.size(), x.out.given_up.size());
      }
    }
    EXPECT_EQ(numbers.size(), static_cast<std::size_t>(racers));
    EXPECT_EQ(*numbers.begin(), 1);
    EXPECT_EQ(gave_up, racers - 1);  // all but the first claim of 1
    // One kept claim file each, nothing else left of the losers.
    std::size_t claims = 0;
    for (const std::string& n : tmp.names()) claims += parse_claim_file_name(n) ? 1 : 0;
    EXPECT_EQ(claims, static_cast<std::size_t>(racers));
  }
}

TEST(ClaimProtocol, ALeftClaimOfThisHostIsNoRival) {
  karvold::testing::TempDir tmp;
  // A station of this host killed while it held number 1 (its pid gone).
  files::PosixShare share(tmp.dir());
  ClaimContent left;
  left.id = {1, 66, "me"};
  left.state = ClaimState::waiting;
  ASSERT_EQ(write_claim(share, left), 0);
  ClaimContent base;
  base.id = {0, 5, "me"};
  ClaimHooks hooks;
  hooks.settle = [](std::chrono::milliseconds) { return true; };
  hooks.alive = [](long pid) { return pid != 66; };
  std::array<char, 8> number{};
  const ClaimOutcome out = take_unique_number_on(share, number, base, 0ms, hooks);
  EXPECT_TRUE(out.claimed);
  EXPECT_EQ(out.claim.id.number, 1);
  EXPECT_TRUE(out.given_up.empty());
  // Another host's live claim of number 2 made earlier: 2 is given up, 3 kept.
  ClaimContent other;
  other.id = {2, 7, "pc9"};
  other.state = ClaimState::waiting;
  other.claimed_ns = 1;  // long before
  ASSERT_EQ(write_claim(share, other), 0);
  std::array<char, 8> second{};
  base.id.pid = 6;
  const ClaimOutcome out2 = take_unique_number_on(share, second, base, 0ms, hooks);
  // Its mtime is now: live by the refresh rule, and it came first.
  EXPECT_EQ(out2.given_up, std::vector<int>{2});
  ASSERT_EQ(out2.rivals.size(), 1u);
  EXPECT_EQ(out2.rivals[0], other.id);
  EXPECT_EQ(out2.claim.id.number, 3);
  EXPECT_FALSE(tmp.has("claim.2.6.me"));
  EXPECT_TRUE(tmp.has("claim.3.6.me"));
}

TEST(ClaimProtocol, AStopWhileSettlingLeavesNoClaim) {
  karvold::testing::TempDir tmp;
  files::PosixShare share(tmp.dir());
  ClaimContent base;
  base.id = {0, 5, "me"};
  ClaimHooks hooks;
  hooks.settle = [](std::chrono::milliseconds) { return false; };
  std::vector<std::string> written, removed;
  hooks.written = [&](const std::string& n) { written.push_back(n); };
  hooks.removed = [&](const std::string& n) { removed.push_back(n); };
  std::array<char, 8> number{};
  const ClaimOutcome out = take_unique_number_on(share, number, base, 2s, hooks);
  EXPECT_TRUE(out.stopped);
  EXPECT_FALSE(out.claimed);
  EXPECT_EQ(written, std::vector<std::string>{"claim.1.5.me"});
  EXPECT_EQ(removed, written);
  EXPECT_EQ(tmp.names(), std::vector<std::string>{"number.ini"});
}

}  // namespace
}  // namespace karvold::settings
