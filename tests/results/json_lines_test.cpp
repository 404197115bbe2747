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

}  // namespace
}  // namespace karvold::results
