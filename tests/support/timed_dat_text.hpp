// tests/support/timed_dat_text.hpp - timed.dat as the tests look at it: text
// written with LF turned into the file's CR LF, and the Mbit/s figures of a
// block read back from its four operation rows.
#pragma once
#include <array>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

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

// The block's figures from its first operation rows at or after `offset`, in
// the test's order (block size by block size, each in the engine's operation
// order); empty when a row is missing or short of a figure per block size.
inline std::vector<std::string> block_figures(const std::string& dat, std::size_t offset = 0) {
  constexpr std::array<std::string_view, 4> kRows = {"\nSequential Write ", "\nSequential Read  ",
                                                     "\nRandom Reads     ", "\nRandom Writes    "};
  constexpr std::size_t kBlocks = 3;
  std::vector<std::string> out(kBlocks * kRows.size());
  for (std::size_t op = 0; op < kRows.size(); ++op) {
    const std::size_t at = dat.find(kRows[op], offset);
    if (at == std::string::npos) return {};
    const std::size_t from = at + kRows[op].size();
    std::istringstream line(dat.substr(from, dat.find_first_of("\r\n", from) - from));
    for (std::size_t b = 0; b < kBlocks; ++b)
      if (!(line >> out[b * kRows.size() + op])) return {};
  }
  return out;
}

}  // namespace karvold::testing
