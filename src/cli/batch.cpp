// cli/batch.cpp - the two seams where the engines' batch presenters go. Until
// they do, each says so and fails, so no script takes a run for a result.
#include "cli/batch.hpp"

#include <cstdio>

namespace karvold::cli {

int run_test_command(const TestOptions& /*options*/) {
  std::fputs("karvold test: not yet built\n", stderr);
  return kExitFailure;
}

int run_load_command(const LoadOptions& /*options*/) {
  std::fputs("karvold load: not yet built\n", stderr);
  return kExitFailure;
}

}  // namespace karvold::cli
