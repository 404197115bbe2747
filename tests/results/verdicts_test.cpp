// The verdict table and its rules: each verdict fires on the case it names and
// stays quiet otherwise; the list in docs/verdicts.md is the table.
#include "results/verdicts.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <fstream>
#include <set>
#include <sstream>

#include "record_fixture.hpp"
#include "results/facts.hpp"
#include "support/temp_dir.hpp"

namespace karvold::results {
namespace {

std::vector<std::string> codes(const std::vector<Verdict>& vs) {
  std::vector<std::string> out;
  for (const auto& v : vs) out.push_back(v.code);
  return out;
}

const Verdict* find(const std::vector<Verdict>& vs, std::string_view code) {
  for (const auto& v : vs)
    if (v.code == code) return &v;
  return nullptr;
}

TEST(VerdictTable, OneRowPerRuleWithDistinctCodes) {
  // Every row of the table, whatever its length: the rows stand in the order
  // of the rules, so row i is rule i's and rule_of finds each row itself.
  std::set<std::string_view> seen;
  for (std::size_t i = 0; i < kVerdictRules.size(); ++i) {
    const VerdictRule& vr = kVerdictRules[i];
    SCOPED_TRACE(vr.code);
    EXPECT_EQ(static_cast<std::size_t>(vr.rule), i);
    EXPECT_EQ(&rule_of(vr.rule), &vr);
    EXPECT_TRUE(seen.insert(vr.code).second);
    EXPECT_FALSE(vr.code.empty());
    EXPECT_FALSE(vr.sentence.empty());
    EXPECT_FALSE(vr.threshold_text.empty());
  }
  EXPECT_EQ(fill("a {x} b {y} {z}", {{"x", "1"}, {"y", "2"}}), "a 1 b 2 {z}");
}

TEST(VerdictTable, DocsPageListsTheTable) {
  std::ifstream in(KARVOLD_VERDICTS_PAGE);
  std::stringstream text;
  text << in.rdbuf();
  EXPECT_NE(text.str().find(verdict_list_markdown()), std::string::npos)
      << "docs/verdicts.md must hold the verdict list exactly as verdict_list_markdown() gives "
         "it:\n"
      << verdict_list_markdown();
}

TEST(Verdicts, SoundRecordHasNone) {
  EXPECT_TRUE(judge_test(testing::sample_test()).empty())
      << ::testing::PrintToString(codes(judge_test(testing::sample_test())));
}

TEST(Verdicts, ShortPassesAndTheClockCeiling) {
  TestRecord r = testing::sample_test();
  r.file_size_bytes = 2 << 20;
  r.measurements.resize(3);
  for (auto& m : r.measurements) m.bytes = r.file_size_bytes;
  r.link.speed_mbit.reset();  // 2 MB in 0.4 ms is over eth0's speed too; not the question here
  r.measurements[0].elapsed_ms = 199;  // just under
  r.measurements[0].elapsed_ns = 199400000;
  r.measurements[1].elapsed_ms = 200;  // sound
  r.measurements[1].elapsed_ns = 200100000;
  r.measurements[2].elapsed_ms = 0;  // the ceiling, not also too short
  r.measurements[2].elapsed_ns = 400000;
  r.measurements[2].mbit_shown = "16777.2160";
  const auto v = judge_test(r);
  EXPECT_EQ(codes(v), (std::vector<std::string>{"too-short", "clock-ceiling"}));
  EXPECT_EQ(v[0].block, 512);
  EXPECT_EQ(v[0].operation, Operation::sequential_write);
  EXPECT_NE(v[0].sentence.find("199 ms"), std::string::npos) << v[0].sentence;
  // 2 MB in 199.4 ms: 3 MB would take 299.1 ms, short of 1.5 x 200 ms; 4 MB takes 398.8.
  EXPECT_NE(v[0].sentence.find("a test file of 4 MB or more"), std::string::npos) << v[0].sentence;
  EXPECT_NE(v[1].sentence.find("16777.2160 Mbit/s"), std::string::npos) << v[1].sentence;
  // 0.4 ms for 2 MB: 1000 MB would be needed, beyond the largest file.
  EXPECT_NE(v[1].sentence.find("largest test file (255 MB) would take only about 51 ms"),
            std::string::npos)
      << v[1].sentence;
  r.measurements[0].elapsed_ms = 4;
  r.measurements[0].elapsed_ns = 4000000;
  EXPECT_NE(judge_test(r)[0].sentence.find("a test file of 150 MB or more"), std::string::npos);
}

// The size a too-short note quotes makes every pass of the test long enough,
// the shortest one (often a 16384-byte pass) setting it: the test run again
// at that size, each pass at its own rate, has no too-short pass.
TEST(Verdicts, TooShortAdviceHoldsForEveryPass) {
  struct Case {
    int file_mb;
    std::vector<std::int64_t> elapsed_ns;  // the passes in run order
    int quoted;                            // MB, in every too-short sentence
  };
  for (const Case& c : {Case{15, {199'000'000, 450'000'000, 150'000'000}, 30},
                        Case{15, {150'000'000, 450'000'000, 199'000'000}, 30},
                        Case{4, {60'000'000, 20'000'000, 10'000'000}, 120},
                        Case{1, {1'300'000, 90'000'000, 250'000'000}, 231}}) {
    SCOPED_TRACE(std::to_string(c.file_mb) + " MB");
    const auto test_of = [&](int mb) {
      TestRecord r = testing::sample_test();
      r.link.speed_mbit.reset();  // the rates here are no question of the link
      r.file_size_bytes = static_cast<std::int64_t>(mb) << 20;
      r.measurements.resize(c.elapsed_ns.size());
      for (std::size_t i = 0; i < c.elapsed_ns.size(); ++i) {
        Measurement& m = r.measurements[i];
        m.bytes = r.file_size_bytes;
        m.elapsed_ns = c.elapsed_ns[i] * mb / c.file_mb;  // the pass's own rate
        m.elapsed_ms = std::floor(static_cast<double>(m.elapsed_ns) / 1e6);
      }
      return r;
    };
    const std::string quoted = "a test file of " + std::to_string(c.quoted) +
                               " MB or more would give every pass of this test a sound figure";
    std::size_t short_passes = 0;
    for (const Verdict& v : judge_test(test_of(c.file_mb)))
      if (v.code == "too-short" || v.code == "clock-ceiling") {
        ++short_passes;
        EXPECT_NE(v.sentence.find(quoted), std::string::npos) << v.sentence;
      }
    EXPECT_GT(short_passes, 0u);
    EXPECT_EQ(codes(judge_test(test_of(c.quoted))), std::vector<std::string>{});
  }
  // Where the shortest pass would need more than the largest test file, a
  // pass that one size would mend says both.
  TestRecord r = testing::sample_test();
  r.link.speed_mbit.reset();
  r.file_size_bytes = 2 << 20;
  r.measurements.resize(2);
  r.measurements[0].elapsed_ns = 100'000'000;
  r.measurements[1].elapsed_ns = 1'000'000;
  for (Measurement& m : r.measurements)
    m.elapsed_ms = std::floor(static_cast<double>(m.elapsed_ns) / 1e6);
  const auto v = judge_test(r);
  ASSERT_FALSE(v.empty());
  EXPECT_NE(v[0].sentence.find("a test file of 6 MB or more would give this pass a sound figure, "
                               "but its shortest pass would need 600 MB, beyond the largest test "
                               "file (255 MB)."),
            std::string::npos)
      << v[0].sentence;
}

// The suggested size, at the rate the short pass measured, takes at least
// 1.5 times the 200 ms threshold, and one MB less would not.
TEST(Verdicts, TooShortAdviceLeavesAMargin) {
  struct Case {
    int file_mb;
    std::int64_t elapsed_ns;
    const char* says;  // the advice's start, where no size is suggested
  };
  for (const Case& c :
       {Case{2, 199'400'000, nullptr}, Case{10, 120'500'000, nullptr},
        Case{10, 66'700'000, nullptr}, Case{1, 1'300'000, nullptr}, Case{32, 150'000'000, nullptr},
        Case{64, 75'300'000, nullptr},
        Case{100, 95'000'000, "the largest test file (255 MB) would take about 242"},
        Case{100, 30'000'000, "even the largest test file (255 MB) would take only"}}) {
    SCOPED_TRACE(std::to_string(c.file_mb) + " MB in " + std::to_string(c.elapsed_ns) + " ns");
    TestRecord r = testing::sample_test();
    r.file_size_bytes = static_cast<std::int64_t>(c.file_mb) << 20;
    r.measurements.resize(1);
    r.measurements[0].bytes = r.file_size_bytes;
    r.link.speed_mbit.reset();  // the rates here are no question of the link
    r.measurements[0].elapsed_ns = c.elapsed_ns;
    r.measurements[0].elapsed_ms = std::round(static_cast<double>(c.elapsed_ns) / 1e6);
    const auto v = judge_test(r);
    ASSERT_EQ(codes(v), std::vector<std::string>{"too-short"});
    const std::string& s = v[0].sentence;
    if (c.says) {
      EXPECT_NE(s.find(c.says), std::string::npos) << s;
      continue;
    }
    const auto at = s.find("a test file of ");
    ASSERT_NE(at, std::string::npos) << s;
    const int suggested = std::stoi(s.substr(at + 15));
    const double ms_per_mb = static_cast<double>(c.elapsed_ns) / 1e6 / c.file_mb;
    EXPECT_GE(suggested * ms_per_mb, kAdviceMargin * kSoundPassMs) << s;
    EXPECT_LT((suggested - 1) * ms_per_mb, kAdviceMargin * kSoundPassMs) << s;
  }
}

TEST(Verdicts, BufferedIoFailedTransferAndLink) {
  TestRecord r = testing::sample_test();
  r.io = {IoMode::buffered, std::nullopt, std::string("direct I/O refused (EINVAL)"), std::nullopt};
  r.outcome = {false, Failure{4096, Operation::random_write, "No space left on device"}, ""};
  r.measurements[6].mbit = 1200;  // above eth0's 1000 Mbit/s
  r.measurements[6].mbit_shown = "1200.0000";
  r.measurements[6].elapsed_ms = 224;
  r.measurements[6].elapsed_ns = 223696213;  // 32 MB at 1200.00 Mbit/s
  auto v = judge_test(r);
  EXPECT_EQ(codes(v),
            (std::vector<std::string>{"faster-than-link", "buffered-io", "failed-transfer"}));
  EXPECT_EQ(v[0].block, 4096);
  EXPECT_NE(v[0].sentence.find("1200.0000 Mbit/s is above the 1000 Mbit/s of eth0, the link "
                               "to fs1"),
            std::string::npos);
  EXPECT_NE(v[0].sentence.find("(1200.00 Mbit/s by the nanosecond clock"), std::string::npos)
      << v[0].sentence;
  EXPECT_NE(v[1].sentence.find("(direct I/O refused (EINVAL))"), std::string::npos);
  EXPECT_NE(v[2].sentence.find("random_write, 4096 byte blocks: No space left on device"),
            std::string::npos);
  // Speed unknown (loopback, virtual): quiet, and the record says unknown.
  r.link = {std::string("fs1"), std::string("lo"), std::nullopt, "loopback: no link speed", ""};
  EXPECT_EQ(find(judge_test(r), "faster-than-link"), nullptr);
  EXPECT_TRUE(nlohmann::json(r)["link"]["speed_mbit"].is_null());
}

// faster-than-link compares the nanosecond figure, and only beyond its clock's
// error; without nanoseconds, the millisecond stamps with theirs. A virtual
// device's nominal speed is no ceiling; a given speed is.
TEST(Verdicts, FasterThanLinkByTheNanosecondFigure) {
  constexpr std::int64_t kBytes = 10 << 20;  // 83,886,080 bits: 838,860,800 ns at 100 Mbit/s
  struct Case {
    const char* what;
    int speed;
    const char* from;
    std::int64_t elapsed_ns;
    double elapsed_ms;
    bool fires;
  };
  for (const Case& c : {
           Case{"ms figure 100.10 above, ns figure 99.99 below", 100, "given", 838'944'700, 838,
                false},
           Case{"1 ns over the speed: inside the 2 ns error", 100, "given", 838'860'799, 839,
                false},
           Case{"3 ns over the speed: beyond the error", 100, "given", 838'860'797, 839, true},
           Case{"page cache, 33554 Mbit/s over eth0's 1000", 1000, "interface", 2'500'000, 2, true},
           Case{"33554 Mbit/s over a veth's nominal 10000", 10000, "virtual", 2'500'000, 2, false},
           Case{"no ns: 838 ms could be 839 (99.98 Mbit/s)", 100, "given", 0, 838, false},
           Case{"no ns: 600 ms, at most 601 (139.58 Mbit/s)", 100, "given", 0, 600, true},
       }) {
    SCOPED_TRACE(c.what);
    TestRecord r = testing::sample_test();
    r.file_size_bytes = kBytes;
    r.measurements.resize(1);
    Measurement& m = r.measurements[0];
    m.bytes = kBytes;
    m.elapsed_ns = c.elapsed_ns;
    m.elapsed_ms = c.elapsed_ms;
    m.mbit = static_cast<double>(kBytes) * 8 / 1000 / c.elapsed_ms;
    r.link = {std::string("fs1"), std::string("veth0"), c.speed, "", c.from};
    const std::vector<Verdict> verdicts = judge_test(r);  // outlives v
    const Verdict* v = find(verdicts, "faster-than-link");
    EXPECT_EQ(v != nullptr, c.fires);
    if (v && std::string_view(c.from) == "given") {
      EXPECT_NE(v->sentence.find("the 100 Mbit/s of the link to fs1 as given"), std::string::npos)
          << v->sentence;
    }
  }
}

TEST(Verdicts, BufferedIoNamesThePassesInTheCheckWords) {
  using D = PerBlock<std::optional<bool>>;
  struct Case {
    const char* name;
    IoMode test_mode;
    std::array<std::optional<IoMode>, 3> pass;  // per block size; nullopt: an older record
    const char* words;                          // nullptr: no verdict
  } cases[] = {
      {"every size direct",
       IoMode::direct,
       {IoMode::direct, IoMode::direct, IoMode::direct},
       nullptr},
      {"512 refused",
       IoMode::mixed,
       {IoMode::buffered, IoMode::direct, IoMode::direct},
       "the 512-byte passes with buffered I/O, the 4096- and 16384-byte passes with direct I/O"},
      {"16384 refused",
       IoMode::mixed,
       {IoMode::direct, IoMode::direct, IoMode::buffered},
       "the 16384-byte passes with buffered I/O, the 512- and 4096-byte passes with direct I/O"},
      {"older record, buffered", IoMode::buffered, {}, "every pass with buffered I/O"},
      {"older record, direct", IoMode::direct, {}, nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TestRecord r = testing::sample_test();
    r.io = {c.test_mode, std::nullopt, std::string("a transfer size is not a multiple"),
            std::nullopt};
    D direct{};
    for (auto& m : r.measurements) {
      const std::size_t b = *block_index(m.block);
      m.io_mode = c.pass[b];
      direct[b] = pass_io_mode(r, m) == IoMode::direct;
    }
    const TestRecord back = nlohmann::json::parse(to_line(r)).get<TestRecord>();
    const auto verdicts = judge_test(back);
    const Verdict* v = find(verdicts, "buffered-io");
    if (!c.words) {
      EXPECT_EQ(v, nullptr);
      EXPECT_EQ(passes_io_text(direct), "every pass with direct I/O");
      continue;
    }
    ASSERT_NE(v, nullptr);
    EXPECT_EQ(passes_io_text(direct), c.words);  // what check says the test will do
    EXPECT_EQ(v->sentence, std::string("The test ran ") + c.words +
                               " (a transfer size is not a multiple): the buffered figures may "
                               "include this station's own cache.");
  }
}

TEST(Verdicts, WriteBehindWhereTheFlushExceedsAnIdleOneByAShareOfThePass) {
  struct Case {
    const char* name;
    std::optional<std::int64_t> flush_ns, idle_ns;
    std::optional<WriteBehindProbe> probe;
    const char* says;  // nullptr: no verdict
  } cases[] = {
      {"not flushed (interactive, --no-flush)", std::nullopt, std::nullopt, std::nullopt, nullptr},
      {"flush within 5%", 20'000'000, 1'000'000, std::nullopt, nullptr},
      {"a slow commit, nothing held back", 60'000'000, 45'000'000, std::nullopt, nullptr},
      {"held back, no check", 100'000'000, 1'000'000, std::nullopt, "The flush alone cannot tell"},
      {"held back, the peer saw it late", 100'000'000, 1'000'000,
       WriteBehindProbe{"2026-12-23T12:00:00.000Z", false, 35.5, 2.0},
       "Client write-behind is indicated"},
      {"held back, the peer saw it at once", 100'000'000, 1'000'000,
       WriteBehindProbe{"2026-12-23T12:00:00.000Z", true, std::nullopt, 80.0},
       "The server's write-back is indicated"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TestRecord r = testing::sample_test();
    r.write_behind_probe = c.probe;
    for (auto& m : r.measurements)
      if (info(m.operation).writes) {
        m.flush_ns = c.flush_ns;
        m.idle_flush_ns = c.idle_ns;
      }
    const TestRecord back = nlohmann::json::parse(to_line(r)).get<TestRecord>();
    const auto verdicts = judge_test(back);
    std::vector<const Verdict*> found;
    for (const auto& v : verdicts)
      if (v.code == "write-behind") found.push_back(&v);
    if (!c.says) {
      EXPECT_TRUE(found.empty());
      continue;
    }
    ASSERT_EQ(found.size(), kWritePasses);
    for (const Verdict* v : found) {
      EXPECT_TRUE(info(*v->operation).writes);
      // 32 MB in 400.123456 ms and 100 ms of flush: 536.7 Mbit/s.
      EXPECT_NE(v->sentence.find("the flush after it took 100.0 ms (25.0% of the pass's 400.1 "
                                 "ms; a flush with nothing to write 1.0 ms); with the flush "
                                 "included the rate is 536.7384 Mbit/s."),
                std::string::npos)
          << v->sentence;
      EXPECT_NE(v->sentence.find(c.says), std::string::npos) << v->sentence;
    }
  }
}

files::MountFacts mount(const char* line) {
  auto m = files::parse_mountinfo_line(line);
  EXPECT_TRUE(m) << line;
  return m.value_or(files::MountFacts{});
}

TEST(Verdicts, MountRulesOnMountinfoFixtures) {
  struct Case {
    const char* line;
    std::vector<std::string> codes;
    const char* named;  // in the sentence
  };
  const Case cases[] = {
      {"1 0 8:1 / /srv rw - ext4 /dev/sda1 rw", {"not-network"}, "ext4 at /srv"},
      {"1 0 0:9 / /tmp rw - tmpfs tmpfs rw", {"not-network"}, "tmpfs at /tmp"},
      // NFS: defaults cache attributes and look-ups; noac leaves lookupcache to its check;
      // lookupcache=none alone still caches attributes.
      {"1 0 0:9 / /n rw - nfs4 s:/e rw,vers=4.2,hard",
       {"client-caching"},
       "(ac (the default), lookupcache=all (the default))"},
      {"1 0 0:9 / /n rw - nfs s:/e rw,vers=3,actimeo=30",
       {"client-caching"},
       "(actimeo=30, lookupcache=all (the default))"},
      {"1 0 0:9 / /n rw - nfs4 s:/e rw,acregmin=3,acregmax=60,lookupcache=pos",
       {"client-caching"},
       "(acregmin=3, acregmax=60, acdirmin=30 (the default), acdirmax=60 (the default), "
       "lookupcache=pos)"},
      {"1 0 0:9 / /n rw - nfs4 s:/e rw,lookupcache=none", {"client-caching"}, "(ac (the default))"},
      {"1 0 0:9 / /n rw - nfs4 s:/e rw,noac", {}, ""},
      {"1 0 0:9 / /n rw - nfs4 s:/e rw,actimeo=0,lookupcache=none", {}, ""},
      // With attributes off, a look-up asks for the directory's attributes
      // whatever the lookupcache mode.
      {"1 0 0:9 / /n rw - nfs4 s:/e rw,noac,lookupcache=all", {}, ""},
      // SMB/CIFS: cache=strict and actimeo=1 are the defaults.
      {"1 0 0:9 / /c rw - cifs //s/x rw,vers=3.1.1",
       {"client-caching"},
       "(cache=strict (the default), actimeo=1 (the default))"},
      {"1 0 0:9 / /c rw - cifs //s/x rw,cache=loose,actimeo=1",
       {"client-caching"},
       "(cache=loose, actimeo=1)"},
      {"1 0 0:9 / /c rw - smb3 //s/x rw,cache=none,actimeo=0", {}, ""},
      // FUSE clients keep their options to themselves.
      {"1 0 0:9 / /s rw - fuse.sshfs u@h:/d rw,user_id=0",
       {"client-caching-unknown"},
       "karvold check --peer"},
      {"1 0 0:9 / /b rw - fuse.smbnetfs smbnetfs rw",
       {"client-caching-unknown"},
       "fuse.smbnetfs client"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.line);
    const auto v = judge_mount(mount(c.line));
    EXPECT_EQ(codes(v), c.codes);
    if (!v.empty()) {
      EXPECT_NE(v[0].sentence.find(c.named), std::string::npos) << v[0].sentence;
    }
  }
  EXPECT_TRUE(judge_mount(files::MountFacts{}).empty());  // no facts, no claim
}

// Whole mountinfo lines as the kernel prints them: NFS shows an ac* time only
// where it differs from the default (3, 60, 30, 60 s), noac as all four 0 and
// "noac", lookupcache only as pos or none; CIFS always shows cache= and
// either actimeo= or, where the two differ, acdirmax= and acregmax=.
TEST(Verdicts, MountRulesOnKernelPrintedLines) {
  const std::string nfs = "412 29 0:61 / /mnt/share rw,relatime shared:231 - nfs4 fs1:/export ";
  const std::string v4 = "vers=4.2,rsize=1048576,wsize=1048576,namlen=255,";
  const std::string v4_tail =
      "proto=tcp,timeo=600,retrans=2,sec=sys,clientaddr=10.1.0.2,local_lock=none,addr=10.1.0.9";
  const std::string cifs =
      "97 29 0:58 / /mnt/smb rw,relatime shared:80 - cifs //10.1.0.9/share rw,vers=3.1.1,";
  const std::string cifs_mid =
      "username=ann,uid=0,noforceuid,gid=0,noforcegid,addr=10.1.0.9,file_mode=0755,"
      "dir_mode=0755,soft,nounix,serverino,mapposix,rsize=4194304,wsize=4194304,bsize=1048576,"
      "retrans=1,echo_interval=60,";
  struct Case {
    std::string line;
    const char* named;  // nullptr: no verdict
  };
  const Case cases[] = {
      // mount -t nfs4 fs1:/export
      {nfs + "rw," + v4 + "hard," + v4_tail, "(ac (the default), lookupcache=all (the default))"},
      // -o noac
      {nfs + "rw,sync," + v4 + "acregmin=0,acregmax=0,acdirmin=0,acdirmax=0,hard,noac," + v4_tail,
       nullptr},
      // -o actimeo=0
      {nfs + "rw," + v4 + "acregmin=0,acregmax=0,acdirmin=0,acdirmax=0,hard," + v4_tail, nullptr},
      // -o actimeo=0,lookupcache=pos
      {nfs + "rw," + v4 + "acregmin=0,acregmax=0,acdirmin=0,acdirmax=0,hard," + v4_tail +
           ",lookupcache=pos",
       nullptr},
      // -o acregmax=0,acdirmax=0: the minimums keep caching for 3 and 30 s.
      {nfs + "rw," + v4 + "acregmax=0,acdirmax=0,hard," + v4_tail,
       "(acregmin=3 (the default), acdirmin=30 (the default), lookupcache=all (the default))"},
      // -o actimeo=30: acdirmin=30 is the default and not printed.
      {nfs + "rw," + v4 + "acregmin=30,acregmax=30,acdirmax=30,hard," + v4_tail,
       "(acregmin=30, acregmax=30, acdirmin=30 (the default), acdirmax=30, lookupcache=all (the "
       "default))"},
      // -o lookupcache=none: attributes still cached.
      {nfs + "rw," + v4 + "hard," + v4_tail + ",lookupcache=none", "(ac (the default))"},
      // NFSv3 with lookupcache=positive
      {"88 29 0:52 / /mnt/v3 rw,relatime shared:60 - nfs fs1:/export rw,vers=3,rsize=524288,"
       "wsize=524288,namlen=255,hard,proto=tcp,timeo=600,retrans=2,sec=sys,mountaddr=10.1.0.9,"
       "mountvers=3,mountport=20048,mountproto=udp,lookupcache=pos,local_lock=none,"
       "addr=10.1.0.9",
       "(ac (the default), lookupcache=pos)"},
      // mount -t cifs //10.1.0.9/share
      {cifs + "cache=strict," + cifs_mid + "actimeo=1,closetimeo=1", "(cache=strict, actimeo=1)"},
      // -o cache=none,actimeo=0
      {cifs + "cache=none," + cifs_mid + "actimeo=0,closetimeo=1", nullptr},
      // -o cache=none,acregmax=0 (acdirmax keeps its 1 s)
      {cifs + "cache=none," + cifs_mid + "acdirmax=1,acregmax=0,closetimeo=1", "(acdirmax=1)"},
      // -o cache=loose,acdirmax=0,acregmax=30
      {cifs + "cache=loose," + cifs_mid + "acdirmax=0,acregmax=30,closetimeo=1",
       "(cache=loose, acregmax=30)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.line);
    const auto v = judge_mount(mount(c.line.c_str()));
    if (!c.named) {
      EXPECT_TRUE(v.empty()) << ::testing::PrintToString(codes(v));
      continue;
    }
    ASSERT_EQ(codes(v), std::vector<std::string>{"client-caching"});
    EXPECT_NE(v[0].sentence.find(c.named), std::string::npos) << v[0].sentence;
  }
}

TEST(Verdicts, LiveLocalDirectoryIsNoFileServer) {
  karvold::testing::TempDir tmp;
  const auto m = files::mount_facts(tmp.path());
  ASSERT_TRUE(m);
  TestRecord r = testing::sample_test();
  r.filesystem = filesystem_from(*m);
  r.link = link_from(files::link_facts(*m));
  EXPECT_FALSE(r.link.speed_mbit);
  EXPECT_EQ(r.link.note, "not a network file system");
  const auto v = judge_test(r);
  ASSERT_EQ(codes(v), std::vector<std::string>{"not-network"});
  EXPECT_NE(v[0].sentence.find(m->type + " at " + m->mount_point), std::string::npos)
      << v[0].sentence;
}

TEST(Verdicts, LoadVerdictsAreProvisional) {
  TestRecord r = testing::sample_test();  // 18.5 s between the flags: a tenth is 1.85 s
  r.loads.clear();
  auto v = judge_test(r);
  ASSERT_EQ(codes(v), std::vector<std::string>{"no-load"});
  EXPECT_TRUE(v[0].provisional);
  r.verdicts = v;
  EXPECT_EQ(nlohmann::json(r)["verdicts"][0]["provisional"], true);
  r.verdicts.clear();
  r.settings.load_wait = "N";  // loads start at once: none is no fault
  EXPECT_TRUE(judge_test(r).empty());
  r.settings.load_wait = "Y";
  struct Case {
    double start, stop, uncertainty;
    std::vector<std::string> codes;
  };
  for (const Case& c : {Case{2.8, 0, 1.0, {}}, Case{2.9, 0, 1.0, {"load-late-start"}},
                        Case{0, -2.8, 1.0, {}}, Case{0, -2.9, 1.0, {"load-early-stop"}},
                        Case{0, 30, 1.0, {}},  // stopped late: not a fault of the test
                        Case{4, -4, 0.5, {"load-late-start", "load-early-stop"}}}) {
    SCOPED_TRACE(::testing::Message() << c.start << " " << c.stop);
    r.loads = {{2, "disk", 10, c.start, c.stop, c.uncertainty, "load2.jsonl"}};
    v = judge_test(r);
    EXPECT_EQ(codes(v), c.codes);
    for (const auto& x : v) {
      EXPECT_TRUE(x.provisional);
      EXPECT_NE(x.sentence.find("disk load of station 2"), std::string::npos) << x.sentence;
    }
  }
}

// The mount's figures (B) against the URL's (A): the verdict only where the
// ratio's 95% interval lies wholly beyond 10% of 1.
TEST(Verdicts, ClientEffectTakesTheWholeInterval) {
  const std::vector<double> url{100, 102, 98, 101, 99};
  const auto scaled = [&url](double by) {
    std::vector<double> v;
    for (double x : url) v.push_back(x * by);
    return v;
  };
  struct Case {
    const char* name;
    std::vector<double> a, b;
    const char* said;  // nullptr: no verdict
  };
  const Case cases[] = {
      {"faster by 30%", url, scaled(1.3), "faster than the server itself"},
      {"slower by 30%", url, scaled(0.7), "slower than the server itself"},
      {"within 10%", url, scaled(1.05), nullptr},
      {"interval straddling 1.10", url, {104, 108, 112, 116, 120}, nullptr},
      {"interval straddling 0.90", url, {84, 87, 90, 93, 96}, nullptr},
      {"too few trials for 95%", {100, 102, 98}, {150, 153, 147}, nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const Comparison cmp = compare(c.a, c.b);
    const std::optional<Verdict> v = judge_client_effect(cmp);
    SCOPED_TRACE(ratio_text(cmp));
    if (c.said == nullptr) {
      EXPECT_FALSE(v) << v->sentence;
      continue;
    }
    ASSERT_TRUE(v);
    EXPECT_EQ(v->code, "client-effect");
    EXPECT_EQ(v->scope, Scope::series);
    EXPECT_NE(v->sentence.find(c.said), std::string::npos) << v->sentence;
    EXPECT_NE(v->sentence.find(level_text(cmp.level)), std::string::npos) << v->sentence;
  }
  // The straddling case's interval does hold 1.10, and the threshold is the table's.
  const Comparison straddle = compare(url, std::vector<double>{104, 108, 112, 116, 120});
  EXPECT_LT(straddle.ratio_low, 1.10);
  EXPECT_GT(straddle.ratio_high, 1.10);
  EXPECT_TRUE(straddle.reaches_target);
  EXPECT_EQ(rule_of(Rule::client_effect).threshold, kClientEffectShare);
  EXPECT_FALSE(judge_client_effect(compare(url, scaled(1.3)), 0.5));
}

}  // namespace
}  // namespace karvold::results

namespace karvold::results {
namespace {

// The figures a verdict's texts cite come from its row of the table: the
// texts as they read at the table's thresholds, and the same texts at others.
TEST(Verdicts, TextsCiteTheTablesThresholds) {
  EXPECT_EQ(cited_text(rule_of(Rule::too_short), rule_of(Rule::too_short).threshold_text),
            "pass under 200 ms (1 to 199 ms)");
  EXPECT_EQ(sentence_of(Rule::too_short).substr(0, 99),
            "This pass took {ms} ms, under the 200 ms that the 1 ms clock needs for a figure "
            "within 0.5%: {mbit}");
  EXPECT_EQ(sentence_of(Rule::load_late_start),
            "The {load} load of station {station} started {delay} s after the test began (a tenth "
            "of the test is {slack} s, uncertainty {uncertainty} s).");
  EXPECT_NE(sentence_of(Rule::noisy).find("from it, beyond 5%: "), std::string::npos);
  EXPECT_NE(cited_text(rule_of(Rule::client_effect), rule_of(Rule::client_effect).threshold_text)
                .find("wholly above 1.10 or wholly below 0.90"),
            std::string::npos);
  EXPECT_NE(sentence_of(Rule::zero_size).find("set a size of 1 to 255 MB"), std::string::npos);
  struct Case {
    Rule rule;
    double threshold;
    const char* text;
    const char* cited;
  };
  for (const Case& c :
       {Case{Rule::too_short, 500, "{threshold}, {under}, {rounding}", "500 ms, 499, 0.2%"},
        Case{Rule::load_early_stop, 0.25, "{threshold} of", "a quarter of"},
        Case{Rule::load_early_stop, 0.15, "{threshold} of", "15% of"},
        Case{Rule::write_behind, 0.02, "more than {threshold}", "more than 2%"},
        Case{Rule::client_effect, 0.2, "{above} {below}", "1.20 0.80"}}) {
    VerdictRule r = rule_of(c.rule);
    r.threshold = c.threshold;
    EXPECT_EQ(cited_text(r, c.text), c.cited);
  }
  for (const VerdictRule& r : kVerdictRules)
    for (const std::string& t : {cited_text(r, r.threshold_text), cited_text(r, r.sentence)})
      for (const char* figure : {"{threshold}", "{under}", "{rounding}", "{above}", "{below}",
                                 "{smallest_mb}", "{largest_mb}"})
        EXPECT_EQ(t.find(figure), std::string::npos) << r.code << ": " << t;
}

}  // namespace
}  // namespace karvold::results
