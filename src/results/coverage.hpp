// results/coverage.hpp - how much of the test file a random pass touches.
// The pass forms each offset as (block x r) modulo (file size - block) from
// the generator's next number r; this counts the distinct blocks those
// offsets name. The generator is passed in, so this knows nothing of where
// it lives; it is run after the timed passes, outside the marks.
#pragma once
#include <cstdint>
#include <functional>

#include "results/records.hpp"

namespace karvold::results {

// `next_random` must be seeded as the pass seeds it. Arithmetic in 32 bits as
// the pass does it. file_blocks is file_size / block.
Coverage random_pass_coverage(std::int32_t block, std::int32_t file_size, std::int32_t transfers,
                              const std::function<int()>& next_random);

}  // namespace karvold::results
