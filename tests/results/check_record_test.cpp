// The check records of check.jsonl: the latest of a mount (or of a share's
// URL) from a host, read from the file's end; the zero-size verdict; a FUSE verdict that names what
// the cited check measured.
#include "results/check_record.hpp"

#include <gtest/gtest.h>

#include "record_fixture.hpp"
#include "results/json_lines.hpp"
#include "results/verdicts.hpp"
#include "support/temp_dir.hpp"

namespace karvold::results {
namespace {

// Builds check records in memory, writes them as JSON lines and reads them back, to pin how a
// later test finds and cites a check. The lookup tests put several records into a temporary
// directory or a parsed text and ask for the latest that fits a host and a mount or URL. The
// verdict tests then pass a record on through cite or write_behind_probe into a TestRecord, and
// look in the output of judge_test for the sentence that results. The mount tests share one sample
// check with three findings, two of them from the peer.
CheckRecord check_of(const std::string& host, const std::string& mount_point, UtcNs time) {
  CheckRecord c;
  c.host = host;
  c.time = time;
  c.mount = {"user@server:/srv", "fuse.sshfs", mount_point};
  c.result = "warning";
  c.caching_measured = true;
  c.findings = {
      {"mount.shared", "ok", "the shared directory is on fuse.sshfs", nlohmann::json::object()},
      {"peer.create",
       "ok",
       "a file created here was seen through the peer after 1.5 ms",
       {{"seen_ms", 1.5}}},
      {"peer.delete",
       "warning",
       "a file deleted here was gone after 3000.0 ms",
       {{"gone_ms", 3000.0}}}};
  return c;
}

// Type and source repeat what check_of writes, so a lookup with this file system can differ from a
// record only in the mount point. Change the two helpers together, or the lookups find nothing.
FileSystem sshfs(const std::string& mount_point) {
  FileSystem fs;
  fs.type = "fuse.sshfs";
  fs.source = "user@server:/srv";
  fs.mount_point = mount_point;
  fs.network = true;
  return fs;
}

TEST(CheckRecord, ReadsBackAsWritten) {
  const CheckRecord c = check_of("st1", "/mnt/a", 1'700'000'000'000'000'000);
  const auto j = nlohmann::json::parse(to_line(c));
  EXPECT_EQ(j["kind"], "check");
  EXPECT_EQ(j["mount"]["mount_point"], "/mnt/a");
  const CheckRecord back = j.get<CheckRecord>();
  // Comparing the written lines covers whatever fields to_line writes, without naming them one by
  // one.
  EXPECT_EQ(to_line(back), to_line(c));
}

TEST(CheckRecord, LatestOfTheSameHostAndMount) {
  struct Case {
    const char* name;
    std::string host, mount_point;
    std::optional<UtcNs> found;  // the time of the check cited
  };
  const UtcNs t0 = 1'700'000'000'000'000'000, day = 86'400'000'000'000;
  karvold::testing::TempDir dir;
  // The order matters: for st1 and /mnt/a the answer is the second line, t0 + day, although
  // another host's and another mount's records follow with later times. The fourth line is valid
  // JSON whose mount is a number, so it cannot be read as a record and must not stop the search
  // from reaching the lines before it.
  std::string lines = to_line(check_of("st1", "/mnt/a", t0)) +
                      to_line(check_of("st1", "/mnt/a", t0 + day)) +
                      to_line(check_of("st2", "/mnt/a", t0 + 2 * day)) +
                      "{\"kind\":\"check\",\"host\":\"st1\",\"mount\":7}\n" +
                      to_line(check_of("st1", "/mnt/b", t0 + 3 * day));
  dir.write(kCheckRecordFile, lines);
  const Case cases[] = {
      {"the later of two", "st1", "/mnt/a", t0 + day},
      {"another host's", "st2", "/mnt/a", t0 + 2 * day},
      {"another mount's", "st1", "/mnt/b", t0 + 3 * day},
      {"no check of this mount", "st1", "/mnt/c", std::nullopt},
      {"no check from this host", "st3", "/mnt/a", std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const auto got = latest_check(dir.dir(), c.host, sshfs(c.mount_point));
    // Stops the test on a mismatch, so that below a found check also means c.found holds a time to
    // dereference.
    ASSERT_EQ(got.has_value(), c.found.has_value());
    if (got) {
      EXPECT_EQ(got->time, *c.found);
    }
  }
  // Host, source and mount point still fit; the type alone is enough to refuse the check.
  FileSystem other_type = sshfs("/mnt/a");
  other_type.type = "nfs4";
  EXPECT_FALSE(latest_check(dir.dir(), "st1", other_type));
  EXPECT_FALSE(latest_check(dir.dir(), "st1", FileSystem{}));  // an unknown mount matches none
}

// A check through a URL is cited by a test through the same URL from the
// same host, and never by a test through a mount (nor the other way round).
TEST(CheckRecord, LatestOfTheSameHostAndUrl) {
  const UtcNs t0 = 1'700'000'000'000'000'000, day = 86'400'000'000'000;
  const std::string a = "smb://server/bench/lan1", b = "nfs://server/export/lan1";
  // The backend follows the URL's scheme, and the mount stays at its default. Two findings are
  // given so that citing has one to keep, exclusive_create, and one to drop, clock.
  const auto url_check = [](const std::string& host, const std::string& url, UtcNs time) {
    CheckRecord c;
    c.host = host;
    c.time = time;
    c.result = "ok";
    c.share_url = url;
    c.share_backend = url.starts_with("smb") ? "libsmbclient" : "libnfs";
    c.findings = {{"exclusive_create", "ok", "exactly one won in each of 40 rounds",
                   nlohmann::json::object()},
                  {"clock", "ok", "the server's clock is 0.2 ms ahead", nlohmann::json::object()}};
    return c;
  };
  const CheckRecord first = url_check("st1", a, t0);
  const nlohmann::json j = nlohmann::json::parse(to_line(first));
  EXPECT_EQ(j["share"]["url"], a);
  EXPECT_EQ(j["share"]["backend"], "libsmbclient");
  EXPECT_EQ(to_line(j.get<CheckRecord>()), to_line(first));
  // A mount's check leaves the share key out altogether.
  EXPECT_FALSE(nlohmann::json::parse(to_line(check_of("st1", "/mnt/a", t0))).contains("share"));

  karvold::testing::TempDir dir;
  // This is st1's newest record, a day after its last URL check. A URL lookup that ignored the
  // kind of check would return it, and the empty-URL case below would match it if the strings were
  // simply compared.
  CheckRecord on_mount = check_of("st1", "/mnt/a", t0 + 4 * day);
  on_mount.share_url = "";
  const std::string text = to_line(first) + to_line(url_check("st1", a, t0 + day)) +
                           to_line(url_check("st2", a, t0 + 2 * day)) +
                           to_line(url_check("st1", b, t0 + 3 * day)) + to_line(on_mount);
  dir.write(kCheckRecordFile, text);
  // latest_share_check takes lines already parsed, while latest_check reads the directory; both
  // work on the same text here.
  const JsonLines lines = parse_json_lines(text);
  struct Case {
    const char* name;
    std::string host, url;
    std::optional<UtcNs> found;
  };
  const Case cases[] = {
      {"the later of two", "st1", a, t0 + day},
      {"another host's", "st2", a, t0 + 2 * day},
      {"another URL's", "st1", b, t0 + 3 * day},
      {"no check from this host", "st3", a, std::nullopt},
      {"no check of this URL", "st1", "smb://server/bench/lan2", std::nullopt},
      {"no URL: a mount's check is not taken", "st1", "", std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const auto got = latest_share_check(lines, c.host, c.url);
    ASSERT_EQ(got.has_value(), c.found.has_value());
    if (got) {
      EXPECT_EQ(got->time, *c.found);
      // The race is what a URL test keeps of its check.
      const CheckCitation cited = cite(*got);
      ASSERT_EQ(cited.findings.size(), 1u);
      EXPECT_EQ(cited.findings[0].probe, "exclusive_create");
    }
  }
  // The mount's test takes its mount's check, never a URL check.
  const auto mount = latest_check(dir.dir(), "st1", sshfs("/mnt/a"));
  ASSERT_TRUE(mount);
  EXPECT_EQ(mount->time, t0 + 4 * day);
}

// A damaged check line (a field of the wrong type or out of range) reads
// field by field: the field is left at its default and counted, the rest of
// the record is taken, and the latest check stays the one cited rather than
// an older one behind it. The lines are the writer's, then edited.
TEST(CheckRecord, DamagedFieldsAreCountedAndTheRestRead) {
  using nlohmann::json;
  const UtcNs t0 = 1'700'000'000'000'000'000, day = 86'400'000'000'000;
  const std::string older = to_line(check_of("st1", "/mnt/a", t0));
  const json sound = json::parse(to_line(check_of("st1", "/mnt/a", t0 + day)));
  struct Case {
    const char* name;
    void (*edit)(json& j);
    std::size_t findings;     // read back
    bool cited = true;        // still the latest check of its mount
    const char* wrong_field;  // as the notes name it; "" when out of range
  };
  const Case cases[] = {
      {"strict as text", [](json& j) { j["strict"] = "yes"; }, 3, true, "strict"},
      {"size as text", [](json& j) { j["size_mb"] = "8"; }, 3, true, "size_mb"},
      {"size beyond an int", [](json& j) { j["size_mb"] = 1e300; }, 3, true, "size_mb"},
      {"size negative beyond an int", [](json& j) { j["size_mb"] = -9e18; }, 3, true, "size_mb"},
      {"result as a number", [](json& j) { j["result"] = 2; }, 3, true, "result"},
      {"schema as a list", [](json& j) { j["schema"] = json::array({1}); }, 3, true, "schema"},
      {"time as a number", [](json& j) { j["time"] = 5; }, 3, true, "time"},
      {"program as text", [](json& j) { j["program"] = "karvold"; }, 3, true, "program"},
      {"program version as object", [](json& j) { j["program"]["version"] = json::object(); }, 3,
       true, "program.version"},
      {"findings as text", [](json& j) { j["findings"] = "none"; }, 0, true, "findings"},
      {"a finding's probe as a number", [](json& j) { j["findings"][1]["probe"] = 3; }, 3, true,
       "findings.probe"},
      {"a finding's figures as a list",
       [](json& j) { j["findings"][1]["figures"] = json::array({1.5}); }, 3, true,
       "findings.figures"},
      {"a finding that is no object", [](json& j) { j["findings"][0] = 1; }, 2, true, ""},
      {"share as text", [](json& j) { j["share"] = "smb://x"; }, 3, true, "share"},
      {"caching as a number", [](json& j) { j["caching_measured"] = 1; }, 3, true,
       "caching_measured"},
      // A field the match needs, unreadable: the record is of no known
      // mount, so the older check of the mount is the one cited.
      {"mount source as a number", [](json& j) { j["mount"]["source"] = 7; }, 3, false,
       "mount.source"},
      {"host as a boolean", [](json& j) { j["host"] = true; }, 3, false, "host"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    json damaged = sound;
    c.edit(damaged);
    ReadNotes notes;
    CheckRecord r;
    ASSERT_NO_THROW(r = read_check_record(damaged, notes));
    ASSERT_FALSE(notes.problems.empty());
    if (*c.wrong_field) {
      EXPECT_EQ(notes.wrong_type_fields.text(), c.wrong_field);
    }
    EXPECT_EQ(r.findings.size(), c.findings);
    if (c.name != std::string("time as a number")) {
      EXPECT_EQ(r.time, t0 + day);
    }
    EXPECT_NO_THROW((void)damaged.get<CheckRecord>());

    karvold::testing::TempDir dir;
    dir.write(kCheckRecordFile, older + damaged.dump() + "\n");
    ReadNotes seen;
    const auto got = latest_check(dir.dir(), "st1", sshfs("/mnt/a"), &seen);
    ASSERT_TRUE(got);
    if (c.cited) {
      EXPECT_EQ(to_line(*got), to_line(r));  // the damaged one, as read alone
      EXPECT_FALSE(seen.problems.empty());
    } else {
      EXPECT_EQ(got->time, t0);
    }
  }
}

// check.jsonl grows by a record per check: only its end is read, and the
// line the end begins inside is dropped rather than misread.
TEST(CheckRecord, OnlyTheFilesEndIsRead) {
  karvold::testing::TempDir dir;
  const UtcNs t0 = 1'700'000'000'000'000'000;
  const std::string old = to_line(check_of("st1", "/mnt/old", t0));
  std::string lines = old;
  // The filler's host and mount fit neither lookup below, so it only pushes the old record away
  // from the end. The loop leaves more than kCheckTailBytes after that record, which therefore
  // lies before the part that is read.
  const std::string filler = to_line(check_of("st9", "/mnt/z", t0));
  while (lines.size() < kCheckTailBytes + 1000) lines += filler;
  const std::string recent =
      to_line(check_of("st1", "/mnt/a", t0 + 1000000));  // stored to the millisecond
  dir.write(kCheckRecordFile, lines + recent);
  EXPECT_FALSE(latest_check(dir.dir(), "st1", sshfs("/mnt/old")));
  const auto got = latest_check(dir.dir(), "st1", sshfs("/mnt/a"));
  ASSERT_TRUE(got);
  EXPECT_EQ(got->time, t0 + 1000000);

  // The tail begins inside the old record: it does not read as a record.
  const JsonLines tail =
      read_json_lines_tail(dir.dir(), kCheckRecordFile, recent.size() + old.size() / 2);
  // The size asked for covers the last line and about half of the one before. Only the last line
  // counts as a value, and the cut one is not reported as skipped either.
  EXPECT_EQ(tail.values.size(), 1u);
  EXPECT_TRUE(tail.skipped.empty());
  // A tail that begins exactly at a line keeps that line.
  EXPECT_EQ(read_json_lines_tail(dir.dir(), kCheckRecordFile, recent.size()).values.size(), 1u);
  // One whole line more moves the start back to the next line boundary, so two records are read.
  EXPECT_EQ(read_json_lines_tail(dir.dir(), kCheckRecordFile, recent.size() + filler.size())
                .values.size(),
            2u);
}

TEST(CheckRecord, FuseVerdictNamesWhatTheCitedCheckMeasured) {
  struct Case {
    const char* name;
    bool cited, measured;
  };
  // There is no case with measured set but cited unset, since without a check there is nothing to
  // measure.
  for (const Case c : {Case{"no check", false, false}, Case{"a check without --peer", true, false},
                       Case{"a check that measured", true, true}}) {
    SCOPED_TRACE(c.name);
    TestRecord r = testing::sample_test();
    r.filesystem = sshfs("/mnt/a");
    if (c.cited) {
      CheckRecord check = check_of("st1", "/mnt/a", 1'700'000'000'000'000'000);
      // check_of puts the peer findings in regardless, so in the second case the flag alone must
      // keep them out of the sentence.
      check.caching_measured = c.measured;
      r.check = cite(check);
    }
    const auto vs = judge_test(r);
    // Points into vs, which has to stay alive and unchanged while v is used.
    const Verdict* v = nullptr;
    for (const auto& x : vs)
      if (x.code == "client-caching-unknown") v = &x;
    ASSERT_NE(v, nullptr);
    // The date is the check's time above: 1,700,000,000 s after the epoch is 2023-11-14T22:13:20Z.
    // A change to either the time or the finding texts in check_of must be made here too.
    const bool names = v->sentence.find(
                           "The check of 2023-11-14T22:13:20.000Z (check.jsonl) "
                           "measured it: peer.create ok, a file created here was "
                           "seen through the peer after 1.5 ms; peer.delete "
                           "warning") != std::string::npos;
    EXPECT_EQ(names, c.measured) << v->sentence;
    // Once measured, the sentence no longer calls the caching unknown.
    EXPECT_EQ(v->sentence.find("is unknown") == std::string::npos, c.measured) << v->sentence;
    // The record keeps the citation, read back as written.
    const TestRecord back = nlohmann::json::parse(to_line(r)).get<TestRecord>();
    ASSERT_EQ(back.check.has_value(), c.cited);
    if (c.cited) {
      EXPECT_EQ(back.check->time, r.check->time);
      EXPECT_EQ(back.check->caching_measured, c.measured);
      // check_of gives three findings; mount.shared is dropped on citing, which moves peer.delete
      // to index 1.
      ASSERT_EQ(back.check->findings.size(), 2u);  // the peer findings only
      EXPECT_EQ(back.check->findings[1].probe, "peer.delete");
    }
  }
}

// The check's write-behind probe, as the write-behind verdict's sentence
// takes it from check.jsonl; read back through the record's own reader.
TEST(CheckRecord, WriteBehindProbeFromThePeerFinding) {
  struct Case {
    const char* name;
    nlohmann::json figures;  // of "peer.write_behind"; null: no such finding
    bool found, at_once;
    std::optional<double> lag;
    const char* says;
  };
  // The expected at_once is not always the figure peer_saw_at_once. With 18 of 64 samples late it
  // turns false although the figure is true; with 0 of 192 late it stays true. A text in place of
  // the boolean gives no probe at all, and the verdict then reads as if no peer had been used.
  const Case cases[] = {
      {"no --peer: no probe", nullptr, false, false, std::nullopt, "The flush alone cannot tell"},
      {"client holds writes back",
       {{"peer_saw_at_once", false}, {"peer_lag_ms", 35.5}, {"commit_ms", 2.0}},
       true,
       false,
       35.5,
       "Client write-behind is indicated"},
      {"blocks sampled during the burst late, its last block at once",
       {{"peer_saw_at_once", true},
        {"peer_lag_ms", nullptr},
        {"samples", 64},
        {"samples_late", 18},
        {"commit_ms", 1.95}},
       true,
       false,
       std::nullopt,
       "Client write-behind is indicated"},
      {"peer saw it at once",
       {{"peer_saw_at_once", true},
        {"peer_lag_ms", nullptr},
        {"samples", 192},
        {"samples_late", 0},
        {"commit_ms", 80.0}},
       true,
       true,
       std::nullopt,
       "The server's write-back is indicated"},
      {"a damaged finding",
       {{"peer_saw_at_once", "yes"}},
       false,
       false,
       std::nullopt,
       "The flush alone cannot tell"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // One second after the epoch in nanoseconds, hence the checked_utc of 1970-01-01T00:00:01.000Z
    // expected below.
    CheckRecord check = check_of("vm", "/mnt/a", 1'000'000'000);
    if (!c.figures.is_null())
      check.findings.push_back({"peer.write_behind", "warning", "...", c.figures});
    const CheckRecord back = nlohmann::json::parse(to_line(check)).get<CheckRecord>();
    const std::optional<WriteBehindProbe> p = write_behind_probe(back);
    ASSERT_EQ(p.has_value(), c.found);
    if (p) {
      EXPECT_EQ(p->peer_saw_at_once, c.at_once);
      EXPECT_EQ(p->peer_lag_ms, c.lag);
      EXPECT_EQ(p->checked_utc, "1970-01-01T00:00:01.000Z");
    }
    TestRecord r = testing::sample_test();
    // An empty probe is passed on as well: the verdict must still appear then, with the sentence
    // that leaves the cause open.
    r.write_behind_probe = p;
    for (auto& m : r.measurements)
      if (info(m.operation).writes) {
        // A flush of 100 ms against 1 ms when idle brings up the write-behind verdict in each
        // case, so only the probe changes its wording. Passes that do not write keep their
        // figures.
        m.flush_ns = 100'000'000;
        m.idle_flush_ns = 1'000'000;
      }
    bool said = false;
    for (const auto& v : judge_test(r))
      said = said || (v.code == "write-behind" && v.sentence.find(c.says) != std::string::npos);
    EXPECT_TRUE(said);
  }
}

TEST(Verdicts, ZeroSizeTestIsSaidOnceNotAsClockCeilings) {
  TestRecord r = testing::sample_test();
  r.file_size_bytes = 0;
  r.settings.file_size = "";
  // Each pass takes 20,000 ns, or 0.02 ms, which is 0 in whole milliseconds. Such times would also
  // draw clock-ceiling verdicts, as the second half shows.
  for (auto& m : r.measurements) {
    m.elapsed_ms = 0;
    m.elapsed_ns = 20000;
    m.mbit_shown = "0.0000";
  }
  const auto vs = judge_test(r);
  // Exactly one verdict is allowed: the zero size replaces the ceilings rather than joining them.
  // The assertion also guards the vs[0] below.
  ASSERT_EQ(vs.size(), 1u);
  EXPECT_EQ(vs[0].code, "zero-size");
  EXPECT_NE(vs[0].sentence.find("read as 0 MB (file.ini's size: \"\")"), std::string::npos)
      << vs[0].sentence;
  // 2 << 20 is 2,097,152 bytes. Only the size changes, so the ceilings that now appear were held
  // back by the zero size alone.
  r.file_size_bytes = 2 << 20;  // the same passes of a 2 MB file: the clock's ceiling each
  std::size_t ceilings = 0;
  for (const auto& v : judge_test(r)) ceilings += v.code == "clock-ceiling";
  EXPECT_EQ(ceilings, r.measurements.size());
}

}  // namespace
}  // namespace karvold::results
