// The records' JSON: the stored field names and layout, round trips, texts of
// any bytes, and readers that take what is there.
#include "results/records.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <optional>
#include <set>

#include "record_fixture.hpp"

namespace karvold::results {
namespace {

using nlohmann::json;

// Takes the names of one level only, so nested objects are checked by their own calls. The set
// drops the order of the fields, and comparing it whole fails on an added name as well as on a
// missing one. `j` must be an object, as the iterator's key() throws for an array.
std::set<std::string> keys(const json& j) {
  std::set<std::string> k;
  for (auto it = j.begin(); it != j.end(); ++it) k.insert(it.key());
  return k;
}

// The whole set of names is compared, so a field added to the writer or taken from it has to be
// changed here too. The line is parsed again first, so the checks see what a reader of the file
// would get.
TEST(Records, TestRecordHasTheStoredLayout) {
  const json j = json::parse(to_line(testing::sample_test()));
  EXPECT_EQ(
      keys(j),
      (std::set<std::string>{
          "schema",    "kind",      "program",    "start_utc", "end_utc", "start_local",
          "host",      "system",    "station",    "settings",  "comment", "file_size_bytes",
          "test_file", "timed_dat", "filesystem", "io",        "link",    "measurements",
          "averages",  "outcome",   "verdicts",   "flags",     "loads",   "loads_provisional"}));
  EXPECT_EQ(j["schema"], 1);
  EXPECT_EQ(j["kind"], "test");
  EXPECT_EQ(j["start_utc"], "2026-12-23T12:40:00.123Z");
  EXPECT_EQ(keys(j["settings"]), (std::set<std::string>{"evaluator", "lan", "file_size", "alarm",
                                                        "print_load", "load_wait"}));
  EXPECT_EQ(keys(j["timed_dat"]),
            (std::set<std::string>{"path", "offset", "date_line", "written", "error"}));
  EXPECT_EQ(keys(j["filesystem"]),
            (std::set<std::string>{"type", "source", "mount_point", "mount_options",
                                   "super_options", "network"}));
  EXPECT_EQ(keys(j["io"]), (std::set<std::string>{"mode", "alignment", "reason"}));
  EXPECT_EQ(j["io"]["mode"], "direct");
  EXPECT_TRUE(keys(j["link"]).count("speed_mbit"));
  // An ASSERT, as the lines below index into the list and must not run on a shorter one.
  ASSERT_EQ(j["measurements"].size(), 12u);
  const json& m = j["measurements"][2];
  EXPECT_EQ(keys(m), (std::set<std::string>{"block", "operation", "transfers", "bytes",
                                            "elapsed_ns", "elapsed_ms", "seconds_shown",
                                            "mbit_shown", "seconds", "mbit", "coverage"}));
  EXPECT_EQ(m["operation"], "random_read");
  // The fixture's 32 MB in 512-byte blocks: 33554432 / 512 = 65536.
  EXPECT_EQ(m["coverage"]["file_blocks"], 65536);
  // A pass without coverage keeps the name with null as its value, so the name is there whether or
  // not a pass has the figures.
  EXPECT_TRUE(j["measurements"][0]["coverage"].is_null());
  EXPECT_EQ(keys(j["outcome"]), (std::set<std::string>{"complete", "failure"}));
  EXPECT_EQ(keys(j["flags"]),
            (std::set<std::string>{"srt_server_utc", "fin_server_utc", "resolution_s"}));
  EXPECT_EQ(keys(j["loads"][0]),
            (std::set<std::string>{"station", "load", "rate", "start_delay_s", "stop_delay_s",
                                   "uncertainty_s", "record"}));
}

TEST(Records, LoadRecordHasTheStoredLayout) {
  const json j = json::parse(to_line(testing::sample_load()));
  // Only asks that these names are present, so a further field passes here, unlike in the test
  // record's layout. The objects compared through keys() below are still held to their exact
  // names.
  for (const char* k : {"schema", "kind", "program", "host", "station", "load", "reads_per_write",
                        "counts", "seconds_shown", "seconds", "ops_per_second", "ended_by",
                        "failed_operations", "start_utc", "end_utc", "clock", "print"})
    EXPECT_TRUE(j.contains(k)) << k;
  EXPECT_EQ(j["kind"], "load");
  EXPECT_EQ(keys(j["counts"]), (std::set<std::string>{"writes", "reads"}));
  for (const char* k : {"mapping_offset_s", "uncertainty_s", "srt_seen_utc", "fin_seen_utc",
                        "srt_seen_server_utc", "fin_seen_server_utc"})
    EXPECT_TRUE(j["clock"].contains(k)) << k;
  LoadRecord disk = testing::sample_load();
  // Only the total is stated. A count without a value is left out of `counts` altogether, so the
  // names there shrink from writes and reads to total alone.
  disk.counts = {std::nullopt, std::nullopt, 1001};
  // Unlike a missing count, a missing ratio stays in the record as null.
  disk.reads_per_write.reset();
  disk.print = PrintResult{512001, false, "lp: Error - no default destination"};
  const json d = json::parse(to_line(disk));
  EXPECT_EQ(keys(d["counts"]), (std::set<std::string>{"total"}));
  EXPECT_TRUE(d["reads_per_write"].is_null());
  EXPECT_EQ(d["print"]["accepted"], false);
  EXPECT_FALSE(d.contains("share")) << "only a station through a URL says it";
}

// Both sides are compared as JSON, which covers each field the writer puts out without naming it.
// A field the writer forgot would be missing on both sides and pass, so chosen members are also
// checked directly on the record read back.
TEST(Records, RoundTrip) {
  TestRecord t = testing::sample_test();
  t.outcome = {false, Failure{4096, Operation::random_write, "No space left on device"}, ""};
  // One verdict about a measurement, with block and operation, and one about the whole test, with
  // neither, so both forms of the optional fields make the trip.
  t.verdicts.push_back({"too-short", Scope::measurement, 512, Operation::random_read, "s", false});
  t.verdicts.push_back({"no-load", Scope::test, std::nullopt, std::nullopt, "n", true});
  t.io = {IoMode::mixed, 4096, std::string("EINVAL at 512 bytes"), true};
  // The per-pass fields are set on some passes and left unset on others, so a value read into the
  // wrong pass would show in the comparison.
  t.measurements[0].io_mode = IoMode::buffered;
  t.measurements[4].io_mode = IoMode::direct;
  t.measurements[4].flush_ns = 12345;
  t.measurements[4].idle_flush_ns = 123;
  t.measurements[7].flush_error = "Input/output error";
  t.write_behind_probe = WriteBehindProbe{"2026-12-23T12:00:00.000Z", false, 3.25, 1.5};
  t.timed_dat.written = false;
  t.timed_dat.error = "is a symbolic link";
  const TestRecord back = json::parse(to_line(t)).get<TestRecord>();
  EXPECT_EQ(json(back), json(t));
  // All nine digits must survive: a reader that went by the milliseconds or the rounded seconds
  // would lose the last ones.
  EXPECT_EQ(back.measurements[5].elapsed_ns, 400123456);
  EXPECT_EQ(back.io.mode, IoMode::mixed);
  EXPECT_EQ(back.measurements[0].io_mode, IoMode::buffered);
  EXPECT_EQ(back.measurements[4].flush_ns, 12345);
  EXPECT_EQ(back.measurements[7].flush_error, "Input/output error");
  ASSERT_TRUE(back.write_behind_probe);
  EXPECT_EQ(back.write_behind_probe->peer_lag_ms, 3.25);
  EXPECT_EQ(back.flags.fin_server_utc, t.flags.fin_server_utc);

  LoadRecord l = testing::sample_load();
  l.print = PrintResult{1, true, "m"};
  EXPECT_EQ(json(json::parse(to_line(l)).get<LoadRecord>()), json(l));
  // Set only after the first comparison, so the load record makes the trip once without a share
  // and once with one.
  l.share = Share{"smb://srv/bench/lan", "libsmbclient", "close and reopen", "", 10};
  const LoadRecord url = json::parse(to_line(l)).get<LoadRecord>();
  ASSERT_TRUE(url.share);
  EXPECT_EQ(url.share->commit_method, "close and reopen");
  EXPECT_EQ(json(url), json(l));
}

// Whether each write pass was followed by a flush: written only where the
// face states it, read back as stated; a record without it (the station's,
// an older one) or with another type reads as unknown.
TEST(Records, FlushSettingReadsBackAndIsUnknownWhereAbsent) {
  struct Case {
    const char* name;
    std::optional<bool> written;
  };
  // Three states, not two: an explicit off must not be taken for a record that says nothing.
  for (const Case& c : {Case{"not stated", std::nullopt}, Case{"on", true}, Case{"off", false}}) {
    SCOPED_TRACE(c.name);
    TestRecord t = testing::sample_test();
    t.io.flush_after_writes = c.written;
    const json j = json::parse(to_line(t));
    // Presence follows has_value(), not the value, so false is written out as well.
    EXPECT_EQ(j["io"].contains("flush_after_writes"), c.written.has_value()) << j["io"];
    if (c.written) {
      EXPECT_EQ(j["io"]["flush_after_writes"], *c.written);
    }
    ReadNotes notes;
    EXPECT_EQ(read_test_record(j, notes).io.flush_after_writes, c.written);
    EXPECT_TRUE(notes.problems.empty());
  }
  json wrong = json(testing::sample_test());
  wrong["io"]["flush_after_writes"] = "yes";
  ReadNotes notes;
  // Tests whether the optional holds a value, not what the value is: a reader that turned the text
  // into false would fail here.
  EXPECT_FALSE(read_test_record(wrong, notes).io.flush_after_writes);
  // A nested field is noted by its path from the record's root, joined with dots.
  EXPECT_EQ(notes.wrong_type_fields.text(), "io.flush_after_writes");
}

// A share's timeout is written only where the station states it, and a
// record without one (older, or through a mount) reads back without.
TEST(Records, ShareTimeoutReadsBackAndIsAbsentWhereNotStated) {
  for (const std::optional<int> timeout : {std::optional<int>{}, std::optional<int>{3}}) {
    SCOPED_TRACE(timeout ? "stated" : "not stated");
    TestRecord t = testing::sample_test();
    t.share = Share{"nfs://h/e/d", "libnfs", "COMMIT (nfs_fsync)", "", timeout};
    const json j = json::parse(to_line(t));
    EXPECT_EQ(j["share"].contains("timeout_s"), timeout.has_value()) << j["share"];
    ReadNotes notes;
    const TestRecord back = read_test_record(j, notes);
    ASSERT_TRUE(back.share);
    EXPECT_EQ(back.share->timeout_s, timeout);
    EXPECT_TRUE(notes.problems.empty());
    // The reader has to know each name the writer puts out; a field added to the writer alone
    // would turn up here as unknown.
    EXPECT_TRUE(notes.unknown_fields.text().empty()) << notes.unknown_fields.text();
  }
}

TEST(Records, TextsOfAnyBytesGiveValidJsonAndReadBack) {
  TestRecord t = testing::sample_test();
  // Bytes 1 to 255. Zero is left to the comment text below, where it stands between other bytes.
  std::string every;
  for (int b = 1; b < 256; ++b) every += static_cast<char>(b);
  t.settings.evaluator = every;
  t.settings.lan = "quote \" backslash \\ tab \t cr \r lf \n esc \x1b[31m";
  // The length is given because the text holds a zero byte, at which the constructor would
  // otherwise stop: three high bytes, the zero and three letters make 7.
  t.comment = std::string("\x80\xfe\xff\0nul", 7);
  // Texts from the system need not be UTF-8; they are mended, never fatal.
  t.test_file = "/mnt/\xff\xfe/2";
  const std::string line = to_line(t);
  // The first line feed found must be the last character. This shows both that the line is ended
  // and that the line feed inside `lan` was escaped, which would otherwise cut the record in two.
  ASSERT_EQ(line.find('\n'), line.size() - 1);  // one line whatever the texts
  const json j = json::parse(line);             // throws on invalid UTF-8 or JSON
  const TestRecord back = j.get<TestRecord>();
  EXPECT_EQ(back.settings.evaluator, every);
  EXPECT_EQ(back.settings.lan, t.settings.lan);
  EXPECT_EQ(back.comment, t.comment);
  // Bytes 1, 2 and 3 are stored as the characters U+263A, U+263B and U+2665. Each takes three
  // bytes in UTF-8, hence the 9.
  EXPECT_EQ(j["settings"]["evaluator"].get<std::string>().substr(0, 9), "\u263a\u263b\u2665");
  // A system text does not go through the character table. Each byte that is not UTF-8 becomes
  // U+FFFD, so the original bytes cannot be had back, and the mended text is what is compared.
  EXPECT_EQ(back.test_file, "/mnt/\ufffd\ufffd/2");
}

TEST(Records, ReadersTakeWhatIsThere) {
  // A later version's extra fields are ignored; missing ones keep defaults.
  const json j = json::parse(
      R"({"schema":1,"kind":"test","future":{"x":1},"station":7,"comment":"caf\u00e9",
          "measurements":[{"block":512,"operation":"random_read","later":true},"junk"]})");
  const TestRecord r = j.get<TestRecord>();
  EXPECT_EQ(r.station, 7);
  // The letter U+00E9 is in the table and comes back as the single byte 0x82, not as its two UTF-8
  // bytes.
  EXPECT_EQ(r.comment, "caf\x82");
  // The entry that is not an object is dropped and the one beside it kept.
  ASSERT_EQ(r.measurements.size(), 1u);
  EXPECT_EQ(r.measurements[0].operation, Operation::random_read);
  // Before the pass's own mode was recorded, the test's held for each pass.
  EXPECT_FALSE(r.measurements[0].io_mode);
  EXPECT_FALSE(r.measurements[0].flush_ns);
  // The JSON has no `io` member either, so direct here comes from a default and not from the text.
  EXPECT_EQ(pass_io_mode(r, r.measurements[0]), IoMode::direct);
  EXPECT_EQ(r.host, "");
  // A text of characters outside the table is kept as written.
  EXPECT_EQ(json::parse(R"({"comment":"\u20ac"})").get<TestRecord>().comment, "\u20ac");
}

TEST(Records, UtcTimes) {
  struct Case {
    UtcNs t;
    const char* text;
  };
  // The negative time needs its seconds rounded down: -1000000 ns is second -1 plus 999 ms.
  // Division towards zero would give second 0 and a negative fraction.
  for (const Case& c :
       {Case{0, "1970-01-01T00:00:00.000Z"}, Case{1798029600123000000, "2026-12-23T12:40:00.123Z"},
        Case{-1000000, "1969-12-31T23:59:59.999Z"}}) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(format_utc(c.t), c.text);
    EXPECT_EQ(parse_utc(c.text), c.t);
  }
  EXPECT_EQ(format_utc(1798029600123999999), "2026-12-23T12:40:00.123Z");  // cut, not rounded
  // Other writers' fractions: each digit at its own weight, to the nanosecond.
  EXPECT_EQ(parse_utc("2026-12-23T12:40:00Z"), 1798029600000000000);
  EXPECT_EQ(parse_utc("2026-12-23T12:40:00.25Z"), 1798029600250000000);
  EXPECT_EQ(parse_utc("2026-12-23T12:40:00.123456789Z"), 1798029600123456789);
  // The form is strict: a T between date and time, two digits to each part, a closing Z with
  // nothing after it, no leading space, and after a point one to nine digits. Month 13 has the
  // right form but is out of range.
  for (const char* bad :
       {"", "2026-12-23 12:40:00Z", "2026-13-01T00:00:00.000Z", "2026-12-23T12:40:00.123",
        "yesterday", "2026-12-23T12:40:00.Z", "2026-12-23T12:40:00.000Zjunk",
        "2026-12-23T12:40:00.1234567890Z", " 2026-12-23T12:40:00Z", "2026-12-23T12:4:00.000Z"})
    EXPECT_EQ(parse_utc(bad), std::nullopt) << bad;
}

// The nanosecond count holds 1677-09-21T00:12:43.145224192Z to
// 2262-04-11T23:47:16.854775807Z; a time outside is out of range, not a wrap.
// Times are taken from 1900 up to 2100, so that a difference of two or a
// time plus an offset never leaves the nanosecond count; the ends of the
// count itself are refused with the rest.
TEST(Records, UtcTimesOutsideTheReadersRangeAreRejected) {
  struct Case {
    const char* text;
    std::optional<UtcNs> t;
  };
  // Each end is tried with the last time taken and the first refused, one nanosecond apart. From
  // 1900 to 2100 is 73049 days, about 6.31e18 ns, so the difference of any two accepted times fits
  // below the 9.22e18 of a signed 64-bit count.
  for (const Case& c : {
           Case{"1900-01-01T00:00:00Z", kEarliestUtc},
           Case{"1899-12-31T23:59:59.999999999Z", std::nullopt},
           Case{"2099-12-31T23:59:59.999999999Z", kLatestUtc},
           Case{"2100-01-01T00:00:00Z", std::nullopt},
           Case{"2262-04-11T23:47:16.854Z", std::nullopt},
           Case{"2262-04-11T23:47:16.854775807Z", std::nullopt},
           Case{"2262-04-11T23:47:16.854775808Z", std::nullopt},
           Case{"2262-04-11T23:47:17Z", std::nullopt},
           Case{"2262-04-12T00:00:00Z", std::nullopt},
           Case{"9999-12-31T23:59:59.999999999Z", std::nullopt},
           Case{"1677-09-21T00:12:43.145224192Z", std::nullopt},
           Case{"1677-09-21T00:12:43.145224191Z", std::nullopt},
           Case{"1677-09-21T00:12:43Z", std::nullopt},
           Case{"0000-01-01T00:00:00Z", std::nullopt},
       }) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(parse_utc(c.text), c.t);
  }
  EXPECT_EQ(format_utc(kEarliestUtc), "1900-01-01T00:00:00.000Z");
  EXPECT_EQ(format_utc(kLatestUtc), "2099-12-31T23:59:59.999Z");
}

// Every member of every object of both records (the first entry of each
// list included) as "a/b/0/c" pointers.
void member_paths(const json& j, const json::json_pointer& at,
                  std::vector<json::json_pointer>& out) {
  // A parent is listed before its members, so whole objects and lists get replaced too, not only
  // single values. The root itself is not listed, and a scalar or an empty list adds nothing
  // further.
  if (j.is_object()) {
    for (const auto& [key, value] : j.items()) {
      out.push_back(at / key);
      member_paths(value, at / key, out);
    }
  } else if (j.is_array() && !j.empty()) {
    out.push_back(at / 0);
    member_paths(j[0], at / 0, out);
  }
}

// Any field of any JSON type: read without an exception, the field left as
// if absent and noted, every other field still read.
TEST(Records, AnyFieldOfAnyTypeReadsWithoutAnException) {
  TestRecord with_failure = testing::sample_test();
  // The walk finds only what is present, so the failure and a verdict are filled in to have their
  // inner fields tried as well.
  with_failure.outcome = {false, Failure{512, Operation::random_read, "EIO"}, ""};
  with_failure.verdicts.push_back(
      {"too-short", Scope::measurement, 512, Operation::random_read, "short", true});
  with_failure.loads.push_back({2, "disk", 1.5, 0.1, 0.2, 0.3, "load2.jsonl"});
  LoadRecord load = testing::sample_load();
  load.print = PrintResult{10, true, "ok"};
  // Each JSON type, with values at the edges: an unsigned number too large for a signed 64-bit
  // one, the lowest signed one, a double far outside any integer, and a well-formed time outside
  // the range the readers take.
  const json values[] = {nullptr,
                         true,
                         0,
                         -1,
                         json(std::numeric_limits<std::uint64_t>::max()),
                         json(std::numeric_limits<std::int64_t>::min()),
                         1.5,
                         -1e308,
                         "",
                         "x",
                         "2262-04-11T23:47:16.854Z",
                         json::array(),
                         json::array({1, "a"}),
                         json::object(),
                         json{{"kind", "load"}}};
  for (const json& record : {json(with_failure), json(load)}) {
    const bool is_test = record["kind"] == "test";
    std::vector<json::json_pointer> paths;
    member_paths(record, json::json_pointer(), paths);
    // Guards the loops below, which would pass without checking a thing if the walk came back
    // empty.
    ASSERT_GT(paths.size(), 20u);
    for (const auto& path : paths)
      for (const json& v : values) {
        SCOPED_TRACE(path.to_string() + " = " + v.dump());
        // A fresh copy for each value, so that one field at a time is wrong.
        json j = record;
        j[path] = v;
        ReadNotes notes;
        EXPECT_NO_THROW({
          if (is_test)
            (void)read_test_record(j, notes);
          else
            (void)read_load_record(j, notes);
        });
        // The station stands for the other fields and is skipped only where it is the one
        // replaced. It must read back even when `kind` or `schema` holds the wrong value.
        if (path.to_string() != "/station") {
          // The others still read.
          if (is_test) {
            EXPECT_EQ(read_test_record(j, notes).station, with_failure.station);
          } else {
            EXPECT_EQ(read_load_record(j, notes).station, load.station);
          }
        }
      }
  }
  // Not an object at all.
  for (const json& v : values) {
    ReadNotes notes;
    EXPECT_NO_THROW((void)read_test_record(v, notes));
    EXPECT_NO_THROW((void)read_load_record(v, notes));
  }
}

// What the readers say of names and types they do not take: the first few
// named, the rest counted, however many a record holds.
TEST(Records, UnknownNamesNamedFirstAndCounted) {
  json j = json(testing::sample_test());
  // The numbers start at 100000 so that all have six digits: the JSON object keeps its names
  // sorted as text, and this way that is also their order by number.
  for (int i = 0; i < 100000; ++i) j["extra" + std::to_string(100000 + i)] = i;
  j["station"] = "four";
  j["measurements"][0]["x"] = 1;
  ReadNotes notes;
  (void)read_test_record(j, notes);
  // Five names and 1019 counted make 1024; beyond that the text says only "more than", though
  // 100001 unknown names were set.
  EXPECT_EQ(notes.unknown_fields.text(),
            "extra100000, extra100001, extra100002, extra100003, extra100004 and more than 1019 "
            "more");
  EXPECT_EQ(notes.wrong_type_fields.text(), "station");
  // Unknown names alone raise no problem; the single one comes from the station's wrong type.
  ASSERT_EQ(notes.problems.size(), 1u);
  EXPECT_EQ(notes.problems[0].what, "fields of the wrong type");
  NameSample few;
  // Repeats are not counted and names keep the order they came in: of the seven different ones,
  // five are named and f and g make the 2 more.
  for (const char* n : {"b", "a", "b", "c", "d", "e", "f", "g", "f"}) few.add(n);
  EXPECT_EQ(few.text(), "b, a, c, d, e and 2 more");
}

}  // namespace
}  // namespace karvold::results
