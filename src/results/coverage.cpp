// results/coverage.cpp - distinct blocks of a random pass.
#include "results/coverage.hpp"

#include <vector>

namespace karvold::results {

Coverage random_pass_coverage(std::int32_t block, std::int32_t file_size, std::int32_t transfers,
                              const std::function<int()>& next_random) {
  Coverage c;
  // Rules out a division by zero and a file without one whole block; the coverage is then returned
  // as constructed.
  if (block <= 0 || file_size < block) return c;
  c.file_blocks = file_size / block;
  const std::int32_t span = file_size - block;
  if (span <= 0) {  // a one-block file: every transfer is at offset 0
    c.distinct_blocks = transfers > 0 ? 1 : 0;
    return c;
  }
  std::vector<bool> seen(static_cast<std::size_t>(c.file_blocks), false);
  for (std::int32_t i = 0; i < transfers; ++i) {
    // Different numbers can meet in one block: with block 512 and file size 5120 the span is 4608,
    // so r = 1 and r = 10 both give offset 512, block 1.
    const std::int32_t offset = (block * next_random()) % span;
    const auto index = static_cast<std::size_t>(offset / block);
    if (!seen[index]) {
      seen[index] = true;
      ++c.distinct_blocks;
    }
  }
  return c;
}

}  // namespace karvold::results
