// tests/support/timed_dat_text.hpp - timed.dat as the tests look at it: text
// written with LF turned into the file's CR LF, a block's date, and the Mbit/s
// figures of a block read back from its operation rows.
#pragma once
#include <ctime>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

#include "results/plan.hpp"

namespace karvold::testing {

// `lf` with every LF preceded by a CR, as text mode writes it.
inline std::string crlf(std::string_view lf) {
  std::string out;
  for (char c : lf) {
    if (c == '\n') out += '\r';
    out += c;
  }
  return out;
}

// 09:00 on day `mday` of December 2026, its weekday given as Wednesday: the
// moment a test block is dated with.
inline std::tm december(int mday) {
  std::tm t{};
  t.tm_year = 126;
  t.tm_mon = 11;
  t.tm_mday = mday;
  t.tm_wday = 3;
  t.tm_hour = 9;
  return t;
}

// The block's figures from its first operation rows at or after `offset`, in
// the test's order (block size by block size, each in the engine's operation
// order); empty when a row is missing or short of a figure per block size.
inline std::vector<std::string> block_figures(const std::string& dat, std::size_t offset = 0) {
  using results::kBlockCount;
  using results::kOperationCount;
  std::vector<std::string> out(results::kMeasurements);
  for (std::size_t op = 0; op < kOperationCount; ++op) {
    const std::string row = "\n" + std::string(results::kOperations[op].dat_row);
    const std::size_t at = dat.find(row, offset);
    if (at == std::string::npos) return {};
    const std::size_t from = at + row.size();
    std::istringstream line(dat.substr(from, dat.find_first_of("\r\n", from) - from));
    for (std::size_t b = 0; b < kBlockCount; ++b)
      if (!(line >> out[b * kOperationCount + op])) return {};
  }
  return out;
}

}  // namespace karvold::testing
