// JSON Lines reading: damaged lines are skipped and said; load records are
// gathered from the stations' own files only.
#include "results/json_lines.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>
#include <string_view>

#include "files/append.hpp"
#include "record_fixture.hpp"
#include "results/line_reader.hpp"
#include "support/temp_dir.hpp"

namespace karvold::results {
namespace {

TEST(JsonLines, DamagedLinesAreSkippedAndSaid) {
  struct Case {
    const char* text;
    std::size_t values;
    std::vector<std::size_t> skipped;
  };
  for (const Case& c : {Case{"", 0, {}}, Case{"{\"a\":1}\n{\"b\":2}\n", 2, {}},
                        Case{"{\"a\":1}\n{\"b\":", 1, {2}},               // truncated last line
                        Case{"{\"a\":1}\n{\"b\":\n{\"c\":3}\n", 2, {2}},  // mended by append_line
                        Case{"{\"a\":1}\r\n\n  \n{\"c\":3}", 2, {}},      // blank lines, no last LF
                        Case{"\x01\xff garbage\n[1]\n", 1, {1}}}) {
    SCOPED_TRACE(c.text);
    const JsonLines j = parse_json_lines(c.text);
    EXPECT_EQ(j.values.size(), c.values);
    std::vector<std::size_t> lines;
    for (const auto& s : j.skipped) lines.push_back(s.line);
    EXPECT_EQ(lines, c.skipped);
  }
  EXPECT_EQ(parse_json_lines("{\"a\":1}\n{\"b\":").skipped[0].reason, "no line end (truncated)");
}

// The depth counts brackets outside strings only: a quote after an odd run
// of backslashes is inside its string, after an even run it ends it.
TEST(JsonLines, NestingPassesOverStringsAndTheirEscapes) {
  struct Case {
    std::string_view text;
    int depth;
  };
  for (const Case& c :
       {Case{"", 0}, Case{"1", 0}, Case{"[]", 1}, Case{R"({"a":[{"b":[]}]})", 4},
        Case{R"({"a":"[[[{{"})", 1}, Case{R"({"a":"\"[[["})", 1}, Case{R"({"a":"\\",[[)", 3},
        Case{R"({"a":"\\\"[["})", 1}, Case{R"({"a":"x\\\\",[)", 2},
        Case{R"(["unterminated [[[)", 1}, Case{R"(["a\")", 1}, Case{R"("\\\\\"]" [[)", 2}}) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(json_nesting(c.text), c.depth);
  }
  // Past the limit it stops counting.
  EXPECT_EQ(json_nesting(std::string(100, '['), 32), 33);
  EXPECT_EQ(json_nesting(std::string(100, '['), 200), 100);
}

TEST(JsonLines, GathersLoadRecordsOfTheStationFilesOnly) {
  karvold::testing::TempDir tmp;
  LoadRecord a = testing::sample_load();
  LoadRecord b = testing::sample_load();
  b.station = 12;
  b.load = "disk";
  ASSERT_EQ(files::append_line(tmp.dir(), load_record_file(2).c_str(), to_line(a)), 0);
  ASSERT_EQ(files::append_line(tmp.dir(), "load12.jsonl", to_line(b)), 0);
  // A station that died mid-append, then appended again.
  tmp.write("load12.jsonl", tmp.read("load12.jsonl") + "{\"kind\":\"load\",\"sta");
  ASSERT_EQ(files::append_line(tmp.dir(), "load12.jsonl", to_line(b)), 0);
  tmp.write("load3.jsonl", to_line(testing::sample_test()));  // not a load line
  tmp.write("loadx.jsonl", to_line(a));
  tmp.write("timed.jsonl", to_line(a));
  ASSERT_EQ(::mkfifo(tmp.file("load5.jsonl").c_str(), 0666), 0);  // never waited on
  ASSERT_EQ(::symlink("load2.jsonl", tmp.file("load6.jsonl").c_str()), 0);
  std::vector<std::string> skipped;
  const auto got = gather_load_records(tmp.dir(), &skipped);
  ASSERT_EQ(got.size(), 3u);
  EXPECT_EQ(got[0].file, "load12.jsonl");
  EXPECT_EQ(got[0].record.load, "disk");
  EXPECT_EQ(got[1].file, "load12.jsonl");
  EXPECT_EQ(got[2].file, "load2.jsonl");
  EXPECT_EQ(nlohmann::json(got[2].record), nlohmann::json(a));
  EXPECT_EQ(skipped, (std::vector<std::string>{"load12.jsonl:2: not valid JSON",
                                               "load3.jsonl: a test record, not a load record",
                                               "load5.jsonl: is not a regular file",
                                               "load6.jsonl: is a symbolic link (not followed)"}));
}

// A load record file far larger than a line, with the run of the test going
// on now at its end: the wind-up finds it (and the others of its window, in
// file order) by reading from the end, past damaged and overlong lines.
TEST(JsonLines, RecentRunsAreFoundAtTheEndOfALargeFile) {
  const LoadRecord now = testing::sample_load();
  const TestWindow window{*now.clock.srt_seen_server_utc + 200000000,
                          *now.clock.fin_seen_server_utc - 800000000, 1.0};
  const auto moved = [](LoadRecord r, UtcNs by, const char* host) {
    r.start_utc += by;
    r.end_utc += by;
    for (std::optional<UtcNs>* t : {&r.clock.srt_seen_utc, &r.clock.fin_seen_utc,
                                    &r.clock.srt_seen_server_utc, &r.clock.fin_seen_server_utc})
      **t += by;
    r.host = host;
    return to_line(r);
  };
  constexpr UtcNs kDay = 86400LL * 1000000000;
  std::string old;  // the runs of a month before, more than twice a line's limit
  for (int d = 30; old.size() <= 2 * kMaxLineBytes; d = d > 2 ? d - 1 : 30)
    old += moved(now, -d * kDay, "old");
  old += std::string(kMaxLineBytes + 10, 'x') + "\n{\"kind\":\"load\",\"sta\n";
  struct Case {
    const char* name;
    std::string tail;
    std::vector<std::string> hosts;
  };
  std::string unended = moved(now, 0, "now");
  unended.pop_back();
  for (const Case& c :
       {Case{"at the end", moved(now, 0, "now"), {"now"}},
        Case{"no last line end", unended, {"now"}},
        Case{"CR LF", moved(now, 0, "now").insert(0, "\r") + "\r\n", {"now"}},
        Case{"a later run after it", moved(now, 0, "now") + moved(now, kDay, "later"), {"now"}},
        Case{"two hosts of one number, an earlier run between",
             moved(now, 0, "now") + moved(now, -600LL * 1000000000, "before") +
                 moved(now, 1000000000, "now too"),
             {"now", "now too"}},
        Case{"none", moved(now, kDay, "later"), {}}}) {
    SCOPED_TRACE(c.name);
    karvold::testing::TempDir tmp;
    tmp.write("load2.jsonl", old + c.tail);
    std::vector<std::string> hosts;
    for (const GatheredLoad& g : gather_recent_load_records(tmp.dir(), window)) {
      EXPECT_EQ(g.file, "load2.jsonl");
      hosts.push_back(g.record.host);
    }
    EXPECT_EQ(hosts, c.hosts);
  }
}

}  // namespace
}  // namespace karvold::results
