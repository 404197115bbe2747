// results/test_file_size.hpp - the test file's size: the range a test takes
// and its megabytes in bytes, for the engine, the command line and the texts.
#pragma once
#include <cstdint>

namespace karvold::results {

// The largest test file: file size x 8 bits must stay a 32-bit number.
inline constexpr int kSmallestTestMb = 1;
inline constexpr int kLargestTestMb = 255;
inline constexpr std::int64_t kBytesPerMb = 1048576;

constexpr bool test_size_in_range(std::int64_t mb) {
  return mb >= kSmallestTestMb && mb <= kLargestTestMb;
}

// A size in MB as bytes; 1..255 MB fits 32 bits (below 2^28).
constexpr std::int64_t test_file_bytes(std::int64_t mb) {
  return mb * kBytesPerMb;
}

}  // namespace karvold::results
