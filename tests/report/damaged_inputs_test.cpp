// The fixture's records and timed.dat damaged at random (cut short, bytes
// overwritten), from a fixed seed so that a failing case comes back, read by
// the report and shown in every text output: the sound records around a
// damaged line are shown, and no exception or sanitizer finding escapes.
#include <gtest/gtest.h>

#include <cstdint>
#include <fstream>
#include <random>
#include <sstream>
#include <string>

#include "report/outputs.hpp"
#include "report/sources.hpp"
#include "report_support.hpp"
#include "support/temp_dir.hpp"

namespace karvold::report {
namespace {

using testing::kFixtures;

constexpr int kCases = 2000;

std::string fixture(const std::string& name) {
  std::ifstream in(kFixtures + "/" + name, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

class Damage {
 public:
  explicit Damage(std::uint32_t seed) : rng_(seed) {}
  // 0 .. n-1; the engine's own output, the same on every standard library.
  std::size_t below(std::size_t n) { return static_cast<std::size_t>(rng_() % n); }
  // Either cut short at a random byte or one to four bytes overwritten by any
  // byte; `what` tells which.
  std::string damaged(const std::string& data, std::string& what) {
    if (rng_() % 2 == 0) {
      const std::size_t cut = below(data.size());
      what = "cut after " + std::to_string(cut);
      return data.substr(0, cut);
    }
    std::string out = data;
    what = "bytes";
    for (std::size_t i = 0, n = 1 + below(4); i < n; ++i) {
      const std::size_t at = below(out.size());
      const auto byte = static_cast<unsigned char>(rng_() & 0xff);
      out[at] = static_cast<char>(byte);
      what += " " + std::to_string(at) + "=" + std::to_string(byte);
    }
    return out;
  }

 private:
  std::mt19937 rng_;
};

// Every text output of what was read; merged first, as the report does.
void show(Inputs& in) {
  merge(in);
  std::vector<const Test*> tests;
  for (const Test& t : in.tests) tests.push_back(&t);
  std::ostringstream out;
  EXPECT_NO_THROW(write_table(out, tests));
  EXPECT_NO_THROW(write_csv(out, tests));
  EXPECT_NO_THROW(write_json(out, tests));
}

TEST(DamagedInputs, ARecordLineDamagedAtRandomLeavesTheOthersShown) {
  const std::string records = fixture("timed.jsonl");
  const std::size_t first_end = records.find('\n') + 1;
  const std::string first = records.substr(0, first_end), rest = records.substr(first_end);
  std::size_t whole = 0;
  for (char c : records) whole += c == '\n';
  ASSERT_GE(whole, 2u);
  ::karvold::testing::TempDir tmp;
  Damage damage(0x7265u);
  for (int i = 0; i < kCases; ++i) {
    std::string what;
    // The damaged line between sound ones, its line end kept.
    const std::string line = damage.damaged(first.substr(0, first.size() - 1), what) + "\n";
    SCOPED_TRACE("case " + std::to_string(i) + ": " + what);
    tmp.write("timed.jsonl", rest + line + rest);
    Inputs in;
    EXPECT_NO_THROW(read_file(tmp.file("timed.jsonl"), in));
    EXPECT_GE(in.tests.size(), 2 * (whole - 1));
    show(in);
  }
}

TEST(DamagedInputs, TimedDatDamagedAtRandomIsReadAsFarAsItCan) {
  const std::string dat = fixture("timed.dat");
  Damage damage(0x6461u);
  for (int i = 0; i < kCases; ++i) {
    std::string what;
    const std::string data = damage.damaged(dat, what);
    SCOPED_TRACE("case " + std::to_string(i) + ": " + what);
    Inputs in;
    FileNotes notes;
    EXPECT_NO_THROW(in.tests = parse_timed_dat(data, "timed.dat", notes));
    show(in);
  }
}

}  // namespace
}  // namespace karvold::report
