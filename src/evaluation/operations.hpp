// evaluation/operations.hpp - the four operations of the evaluation test, in
// the order they run, with every form of their names the program writes.
#pragma once
#include <array>
#include <string_view>

namespace karvold::evaluation {

enum Operation : int {
  kSequentialWrite = 0,
  kSequentialRead = 1,
  kRandomRead = 2,
  kRandomWrite = 3
};

struct OperationNames {
  std::string_view name;    // plain, as a sentence names it
  std::string_view box;     // in the EVALUATION TEST box, padded to 16
  std::string_view panel;   // in the result panels, padded to 17
  std::string_view report;  // a rate row of "timed.dat", padded to 17
  bool writes;              // moves data to the file
};

inline constexpr std::array<OperationNames, 4> kOperations{{
    {"Sequential Write", "Sequential Write ", "Sequential Write ", "Sequential Write ", true},
    {"Sequential Read", "Sequential Read ", "Sequential Read  ", "Sequential Read  ", false},
    {"Random Read", "Random Read     ", "Random Read      ", "Random Reads     ", false},
    {"Random Write", "Random Write    ", "Random Write     ", "Random Writes    ", true},
}};

}  // namespace karvold::evaluation
