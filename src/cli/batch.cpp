// cli/batch.cpp - the seam where the evaluation test's batch presenter goes
// (the load's is in batch_load.cpp). Until it does, it says so and fails, so
// no script takes a run for a result.
#include "cli/batch.hpp"

#include <cstdio>

namespace karvold::cli {

int run_test_command(const TestOptions& /*options*/) {
  std::fputs("karvold test: not yet built\n", stderr);
  return kExitFailure;
}

}  // namespace karvold::cli
