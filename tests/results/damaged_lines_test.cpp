// Real record lines damaged at random (cut short, bytes overwritten), from a
// fixed seed so that a failing case comes back, through the readers a station
// and the report use: the damage stays within its line, the sound lines
// around it are taken, and no exception or sanitizer finding escapes.
#include <gtest/gtest.h>

#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include "files/append.hpp"
#include "record_fixture.hpp"
#include "results/json_lines.hpp"
#include "results/records.hpp"
#include "support/temp_dir.hpp"

namespace karvold::results {
namespace {

using nlohmann::json;

constexpr int kCases = 2000;

// Both readers on any value: whatever a damaged line parses to, they take
// what is there and note the rest.
void read_as_records(const json& v) {
  ReadNotes notes;
  EXPECT_NO_THROW((void)read_test_record(v, notes));
  EXPECT_NO_THROW((void)read_load_record(v, notes));
}

class Damage {
 public:
  explicit Damage(std::uint32_t seed) : rng_(seed) {}
  // 0 .. n-1; the engine's own output, the same on every standard library.
  std::size_t below(std::size_t n) { return static_cast<std::size_t>(rng_() % n); }
  // `line` with one to four of its bytes overwritten by any byte, line ends
  // and NUL included; `where` tells which.
  std::string flipped(const std::string& line, std::string& where) {
    std::string out = line;
    const std::size_t flips = 1 + below(4);
    for (std::size_t i = 0; i < flips; ++i) {
      const std::size_t at = below(out.size());
      const auto byte = static_cast<unsigned char>(rng_() & 0xff);
      out[at] = static_cast<char>(byte);
      where += " " + std::to_string(at) + "=" + std::to_string(byte);
    }
    return out;
  }

 private:
  std::mt19937 rng_;
};

TEST(DamagedLines, CutShortAtAnyByteTheLineIsSkippedAndTheOthersTaken) {
  const std::string lines[] = {to_line(testing::sample_test()), to_line(testing::sample_load())};
  karvold::testing::TempDir tmp;
  Damage damage(0x6b61u);
  for (int i = 0; i < kCases; ++i) {
    const std::string& line = lines[i % 2];  // ends with its '\n'
    const json whole = json::parse(line);
    const std::size_t cut = 1 + damage.below(line.size() - 2);  // never the whole object
    const std::string part = line.substr(0, cut);
    SCOPED_TRACE("case " + std::to_string(i) + ": cut after " + std::to_string(cut) + " of " +
                 std::to_string(line.size()) + " bytes");

    // A station that died mid-append: the last line has no end.
    JsonLines j = parse_json_lines(line + part);
    ASSERT_EQ(j.values.size(), 1u);
    EXPECT_EQ(j.values[0], whole);
    ASSERT_EQ(j.skipped.size(), 1u);
    EXPECT_EQ(j.skipped[0].line, 2u);
    EXPECT_EQ(j.skipped[0].reason, "no line end (truncated)");

    // The file read from its end sees the cut line as such.
    tmp.write("timed.jsonl", line + part);
    int error = -1;
    const ParsedLine last = last_json_line(tmp.dir(), "timed.jsonl", error);
    EXPECT_EQ(error, 0);
    EXPECT_EQ(last.skipped, "no line end (truncated)");

    // The next append starts a line of its own: both whole records read back.
    ASSERT_EQ(files::append_line(tmp.dir(), "timed.jsonl", line), 0);
    std::vector<json> taken;
    std::vector<SkippedLine> skipped;
    EXPECT_EQ(read_json_lines(
                  tmp.dir(), "timed.jsonl",
                  [&](std::size_t, json&& v) { taken.push_back(std::move(v)); }, &skipped),
              0);
    EXPECT_EQ(taken, (std::vector<json>{whole, whole}));
    ASSERT_EQ(skipped.size(), 1u);
    EXPECT_EQ(skipped[0].line, 2u);
    EXPECT_EQ(skipped[0].reason, "not valid JSON");
  }
}

TEST(DamagedLines, OverwrittenBytesStayWithinTheirLine) {
  const std::string lines[] = {to_line(testing::sample_test()), to_line(testing::sample_load())};
  karvold::testing::TempDir tmp;
  Damage damage(0x766cu);
  for (int i = 0; i < kCases; ++i) {
    const std::string& line = lines[i % 2];
    const json whole = json::parse(line);
    std::string where;
    // The line end stays: an overwritten byte may still end the line early.
    const std::string body = damage.flipped(line.substr(0, line.size() - 1), where) + "\n";
    SCOPED_TRACE("case " + std::to_string(i) + ": bytes" + where);

    const std::string text = line + body + line;
    const JsonLines j = parse_json_lines(text);
    ASSERT_GE(j.values.size(), 2u);
    EXPECT_EQ(j.values.front(), whole);
    EXPECT_EQ(j.values.back(), whole);
    for (const json& v : j.values) read_as_records(v);
    for (const SkippedLine& s : j.skipped) {
      EXPECT_GT(s.line, 1u);
      EXPECT_FALSE(s.reason.empty());
    }

    // The same through the file reader, and from the file's end.
    tmp.write("load2.jsonl", text);
    std::size_t taken = 0;
    EXPECT_EQ(read_json_lines(tmp.dir(), "load2.jsonl",
                              [&](std::size_t, json&& v) {
                                read_as_records(v);
                                ++taken;
                              }),
              0);
    EXPECT_EQ(taken, j.values.size());
    tmp.write("load2.jsonl", line + body);
    int error = -1;
    const ParsedLine last = last_json_line(tmp.dir(), "load2.jsonl", error);
    EXPECT_EQ(error, 0);
    if (last.skipped.empty()) read_as_records(last.value);
  }
}

}  // namespace
}  // namespace karvold::results
