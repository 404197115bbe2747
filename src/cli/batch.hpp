// cli/batch.hpp - the batch forms of the evaluation test and of a load
// station: the command line's presenters of the two engines.
#pragma once
#include <string>

#include "cli/options.hpp"

namespace karvold::cli {

// `karvold test`: returns the exit status (0 complete, 1 stopped on a failure).
int run_test_command(const TestOptions& options);
// `karvold load KIND`: returns the exit status (0 after every run, early or not).
int run_load_command(const LoadOptions& options);

// Where the current directory was deleted (another shell removed it, or a
// share was remounted under it): "the current directory: No such file or
// directory (...)" for the command's message; empty where it is there.
std::string deleted_directory_problem();

}  // namespace karvold::cli
