// results/plan.hpp - the evaluation test's plan: its block sizes, its
// operations with every name the program gives them, and its measurements in
// the order they run (each block size in turn, the operations of the table in
// order at each). The engine, the figures, "timed.dat", the records, the
// report and the command line all take their shape from here.
#pragma once
#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string_view>

namespace karvold::results {

// Bytes moved by one transfer, smallest first.
inline constexpr std::array<std::int32_t, 3> kBlockSizes{512, 4096, 16384};

enum class Operation { sequential_write, sequential_read, random_read, random_write };

struct OperationInfo {
  Operation op;
  std::string_view key;      // as the records name it
  std::string_view name;     // plain, as a sentence names it
  std::string_view box;      // in the EVALUATION TEST box, padded over the name before it
  std::string_view panel;    // in the result panels, padded to 17
  std::string_view dat_row;  // a rate row of "timed.dat", padded to 17
  std::string_view label;    // in the report's table and chart
  bool writes;               // moves data to the file
  bool random;               // at offsets from the generator, not in order
};

inline constexpr std::array<OperationInfo, 4> kOperations{{
    {Operation::sequential_write, "sequential_write", "Sequential Write", "Sequential Write ",
     "Sequential Write ", "Sequential Write ", "seq. write", true, false},
    {Operation::sequential_read, "sequential_read", "Sequential Read", "Sequential Read ",
     "Sequential Read  ", "Sequential Read  ", "seq. read", false, false},
    {Operation::random_read, "random_read", "Random Read", "Random Read     ", "Random Read      ",
     "Random Reads     ", "random read", false, true},
    {Operation::random_write, "random_write", "Random Write", "Random Write    ",
     "Random Write     ", "Random Writes    ", "random write", true, true},
}};

static_assert(std::all_of(kOperations.begin(), kOperations.end(),
                          [](const auto& o) {
                            return &o - kOperations.data() == static_cast<int>(o.op);
                          }),
              "each operation stands at its own index");

inline constexpr std::size_t kBlockCount = kBlockSizes.size();
inline constexpr std::size_t kOperationCount = kOperations.size();
inline constexpr std::size_t kMeasurements = kBlockCount * kOperationCount;
inline constexpr std::int32_t kLargestBlock = kBlockSizes.back();

// The block sizes as the file services take them.
inline constexpr auto kTransferSizes = [] {
  std::array<std::size_t, kBlockCount> sizes{};
  for (std::size_t b = 0; b < kBlockCount; ++b) sizes[b] = static_cast<std::size_t>(kBlockSizes[b]);
  return sizes;
}();

// One value per measurement, [block index][operation index]; one per block.
template <class T>
using PerMeasurement = std::array<std::array<T, kOperationCount>, kBlockCount>;
template <class T>
using PerBlock = std::array<T, kBlockCount>;

constexpr std::size_t operation_index(Operation op) {
  return static_cast<std::size_t>(op);
}
constexpr const OperationInfo& info(Operation op) {
  return kOperations[operation_index(op)];
}

// How many of the operations write (or only read) the file: the passes of one
// block size, and of the whole test.
inline constexpr std::size_t kWritingOperations = static_cast<std::size_t>(
    std::count_if(kOperations.begin(), kOperations.end(), [](const auto& o) { return o.writes; }));
inline constexpr std::size_t kReadingOperations = kOperationCount - kWritingOperations;
inline constexpr std::size_t kWritePasses = kWritingOperations * kBlockCount;
inline constexpr std::size_t kReadPasses = kReadingOperations * kBlockCount;

// One measurement of the plan.
struct Step {
  std::size_t index = 0;  // 1..kMeasurements, in run order
  std::size_t block_index = 0;
  std::int32_t block = 0;
  Operation op = Operation::sequential_write;
};

inline constexpr std::array<Step, kMeasurements> kRunOrder = [] {
  std::array<Step, kMeasurements> steps{};
  for (std::size_t b = 0; b < kBlockCount; ++b)
    for (std::size_t o = 0; o < kOperationCount; ++o) {
      const std::size_t i = b * kOperationCount + o;
      steps[i] = Step{i + 1, b, kBlockSizes[b], kOperations[o].op};
    }
  return steps;
}();

// The place of a block size in kBlockSizes; nullopt when the plan has none.
constexpr std::optional<std::size_t> block_index(std::int64_t block) {
  for (std::size_t b = 0; b < kBlockCount; ++b)
    if (kBlockSizes[b] == block) return b;
  return std::nullopt;
}

// The operation a record's key names; nullopt when none.
constexpr std::optional<Operation> operation_from_key(std::string_view key) {
  for (const OperationInfo& o : kOperations)
    if (o.key == key) return o.op;
  return std::nullopt;
}

}  // namespace karvold::results
