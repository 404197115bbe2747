// evaluation/evaluation_test.hpp - the timed test of the EVALUATION TEST menu.
#pragma once
#include <array>

#include "evaluation/interval_timer.hpp"
#include "settings/station.hpp"

namespace karvold::evaluation {

using Matrix = std::array<std::array<float, 4>, 3>;  // [block index][operation index]

// What survives between tests of one program run.
struct Evaluation {
  IntervalTimer& timer;
  Matrix time_matrix{};  // elapsed milliseconds, as elapsed_ms returns them
  Matrix rate_matrix{};  // bits per millisecond
  int next_test_number = 2;  // the test file's name counts up from here
};

// Entered with the EVALUATION TEST box drawn and current.
void evaluation_test(settings::Station& st, Evaluation& ev);

}  // namespace karvold::evaluation
