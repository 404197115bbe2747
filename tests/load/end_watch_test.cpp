// load/end_watch_test.cpp - the batch load's ends for a view that never shows
// "flag.fin": the test's record appended to "timed.jsonl", and "flag.srt"
// gone for longer than a look-up lags. The watch is asked with the time given,
// so the bound is tested without waiting for it.
#include "load/end_watch.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <optional>
#include <string>
#include <vector>

#include "support/temp_dir.hpp"

namespace karvold::load {
namespace {

using testing::TempDir;

constexpr std::int64_t kS = 1'000'000'000;
const std::string kTestLine = R"({"kind":"test","schema":1,"measurements":[]})";
const std::string kLoadLine = R"({"kind":"load","schema":1,"ended_by":"finish_flag"})";

void append(const TempDir& dir, const std::string& bytes) {
  const int fd = ::open(dir.file("timed.jsonl").c_str(), O_WRONLY | O_CREAT | O_APPEND, 0644);
  ASSERT_GE(fd, 0);
  ASSERT_EQ(::write(fd, bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size()));
  ::close(fd);
}

TEST(EndWatch, EndsOnATestRecordAppendedAfterTheRunStarted) {
  struct Case {
    const char* name;
    std::string before;                // in timed.jsonl when the watch is armed
    std::vector<std::string> appends;  // appended one at a time, a look after each
    std::vector<bool> ends;            // whether that look ends the run
  };
  const std::string big(100000, 'x');
  const Case cases[] = {
      {"nothing appended", kTestLine + "\n", {}, {}},
      {"a test record", "", {kTestLine + "\n"}, {true}},
      {"after older records", kTestLine + "\n" + kTestLine + "\n", {kTestLine + "\n"}, {true}},
      {"another kind", "", {kLoadLine + "\n", "{\"kind\":\"clock\"}\n"}, {false, false}},
      {"written in two parts",
       "",
       {kTestLine.substr(0, 20), kTestLine.substr(20) + "\n"},
       {false, true}},
      {"a line that is not JSON", "", {"{\"kind\":\"test\"\n"}, {false}},
      // The loads of a series run on from its first trial to its last.
      {"trials of a series, then its last",
       "",
       {R"({"kind":"test","series":{"id":"s","trial":1,"trials":2}})"
        "\n",
        R"({"kind":"test","series":{"id":"s","trial":2,"trials":2}})"
        "\n"},
       {false, true}},
      {"nested too deep to read", "", {std::string(100000, '[') + "\"test\"\n"}, {false}},
      {"a long line, then the record",
       "",
       {R"({"kind":"load","pad":")" + big + "\"}\n", kTestLine + "\n"},
       {false, true}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    dir.write("flag.srt", "");
    if (!c.before.empty()) append(dir, c.before);
    EndWatch w;
    w.arm(dir.dir(), true, 0);
    EXPECT_EQ(w.look(0), std::nullopt);
    for (std::size_t i = 0; i < c.appends.size(); ++i) {
      SCOPED_TRACE(i);
      append(dir, c.appends[i]);
      const auto e = w.look(static_cast<std::int64_t>(i + 1) * kS);
      EXPECT_EQ(e.has_value(), c.ends[i]);
      if (e) {
        EXPECT_EQ(*e, RunEnd::test_record);
      }
    }
  }
}

TEST(EndWatch, EndsWhenTheStartFlagStaysGoneLongerThanALookUpLags) {
  struct Case {
    const char* name;
    bool start_seen;
    std::optional<std::int64_t> lag_ns;
    std::int64_t bound_ns;  // the lag (at most 60 s; 30 s unmeasured) and 5 s
  };
  const Case cases[] = {
      {"no lag", true, 0, 5 * kS},
      {"seen 17.5 s late", true, 17'500'000'000, 22'500'000'000},
      {"seen minutes late", true, 300 * kS, 65 * kS},
      {"lag unmeasured", true, std::nullopt, 35 * kS},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    dir.write("flag.srt", "");
    EndWatch w;
    w.arm(dir.dir(), c.start_seen, c.lag_ns);
    EXPECT_EQ(w.start_gone_bound_ns(), c.bound_ns);
    EXPECT_EQ(w.look(1 * kS), std::nullopt);
    ::unlink(dir.file("flag.srt").c_str());
    EXPECT_EQ(w.look(2 * kS), std::nullopt);  // first seen gone
    EXPECT_EQ(w.look(2 * kS + c.bound_ns), std::nullopt);
    EXPECT_EQ(w.look(2 * kS + c.bound_ns + 1), RunEnd::start_flag_gone);
  }
  {  // back before the bound: the count starts again when it goes next
    TempDir dir;
    EndWatch w;
    w.arm(dir.dir(), true, 0);
    EXPECT_EQ(w.look(0), std::nullopt);
    dir.write("flag.srt", "");
    EXPECT_EQ(w.look(4 * kS), std::nullopt);
    ::unlink(dir.file("flag.srt").c_str());
    EXPECT_EQ(w.look(6 * kS), std::nullopt);
    EXPECT_EQ(w.look(11 * kS), std::nullopt);
    EXPECT_EQ(w.look(11 * kS + 1), RunEnd::start_flag_gone);
  }
  {  // a station that never saw flag.srt (it did not wait) is not ended by its absence
    TempDir dir;
    EndWatch w;
    w.arm(dir.dir(), false, std::nullopt);
    EXPECT_EQ(w.look(0), std::nullopt);
    EXPECT_EQ(w.look(1000 * kS), std::nullopt);
  }
}

}  // namespace
}  // namespace karvold::load
