// The verdict table and its rules: each verdict fires on the case it names and
// stays quiet otherwise; the README's list is the table.
#include "results/verdicts.hpp"

#include <gtest/gtest.h>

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

TEST(VerdictTable, ReadmeListsTheTable) {
  std::ifstream in(KARVOLD_README);
  std::stringstream text;
  text << in.rdbuf();
  EXPECT_NE(text.str().find(verdict_list_markdown()), std::string::npos)
      << "README.md must hold the verdict list exactly as verdict_list_markdown() gives it:\n"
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
  EXPECT_NE(v[0].sentence.find("a test file of 3 MB or more"), std::string::npos) << v[0].sentence;
  EXPECT_NE(v[1].sentence.find("16777.2160 Mbit/s"), std::string::npos) << v[1].sentence;
  // 0.4 ms for 2 MB: 1000 MB would be needed, beyond the largest file.
  EXPECT_NE(v[1].sentence.find("largest test file (255 MB) would take only about 51 ms"),
            std::string::npos)
      << v[1].sentence;
  r.measurements[0].elapsed_ms = 4;
  r.measurements[0].elapsed_ns = 4000000;
  EXPECT_NE(judge_test(r)[0].sentence.find("a test file of 100 MB or more"), std::string::npos);
}

TEST(Verdicts, BufferedIoFailedTransferAndLink) {
  TestRecord r = testing::sample_test();
  r.io = {IoMode::buffered, std::nullopt, std::string("direct I/O refused (EINVAL)")};
  r.outcome = {false, Failure{4096, Operation::random_write, "No space left on device"}, ""};
  r.measurements[6].mbit = 1200;  // above eth0's 1000 Mbit/s
  r.measurements[6].mbit_shown = "1200.0000";
  auto v = judge_test(r);
  EXPECT_EQ(codes(v),
            (std::vector<std::string>{"faster-than-link", "buffered-io", "failed-transfer"}));
  EXPECT_EQ(v[0].block, 4096);
  EXPECT_NE(v[0].sentence.find("1200.0000 Mbit/s is above the 1000 Mbit/s of eth0, the link "
                               "to fs1"),
            std::string::npos);
  EXPECT_NE(v[1].sentence.find("(direct I/O refused (EINVAL))"), std::string::npos);
  EXPECT_NE(v[2].sentence.find("random_write, 4096 byte blocks: No space left on device"),
            std::string::npos);
  // Speed unknown (loopback, virtual): quiet, and the record says unknown.
  r.link = {std::string("fs1"), std::string("lo"), std::nullopt, "loopback: no link speed"};
  EXPECT_EQ(find(judge_test(r), "faster-than-link"), nullptr);
  EXPECT_TRUE(nlohmann::json(r)["link"]["speed_mbit"].is_null());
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
    r.io = {c.test_mode, std::nullopt, std::string("a transfer size is not a multiple")};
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
       "(acregmin=3, acregmax=60, lookupcache=pos)"},
      {"1 0 0:9 / /n rw - nfs4 s:/e rw,lookupcache=none", {"client-caching"}, "(ac (the default))"},
      {"1 0 0:9 / /n rw - nfs4 s:/e rw,noac", {}, ""},
      {"1 0 0:9 / /n rw - nfs4 s:/e rw,actimeo=0,lookupcache=none", {}, ""},
      {"1 0 0:9 / /n rw - nfs4 s:/e rw,noac,lookupcache=all",
       {"client-caching"},
       "(lookupcache=all)"},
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

}  // namespace
}  // namespace karvold::results
