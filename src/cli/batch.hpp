// cli/batch.hpp - the batch forms of the evaluation test and of a load
// station: the command line's presenters of the two engines.
#pragma once
#include <functional>
#include <optional>
#include <string>

#include "cli/options.hpp"
#include "evaluation/transfer_engine.hpp"
#include "settings/station.hpp"

namespace karvold::cli {

// `karvold test`: returns the exit status (0 complete, 1 stopped on a failure).
int run_test_command(const TestOptions& options);
// `karvold test --share URL`: the test through a protocol's client library
// (share_evaluation.cpp).
int run_share_test_command(const TestOptions& options);
// `karvold test --compare-client URL --trials N`: series through the current
// directory's mount and through the URL of the same directory, interleaved
// (share_evaluation.cpp).
int run_compare_client_command(const TestOptions& options);

// The options' settings fields (--size, --comment, --evaluator, --lan) put
// into a settings record in place of the file's.
// The options in place of the settings' fields, the test size by the one
// rule (--size, else the saved size where `saved`); false, said on standard
// error, where neither gives 1..255 MB.
bool apply_option_fields(settings::SettingsRecord& record, const TestOptions& options, bool saved);

// The batch face of one test that `engine` runs with the station `st`:
// progress on standard error, the reason of a failure, the summary or the
// record on standard output, the exit status. `hold` waits up to its seconds
// for the load stations' records before the record is appended; empty: the
// wait on st's shared directory.
using BatchEngine = std::function<evaluation::TransferResult(evaluation::Evaluation&,
                                                             evaluation::TransferPresenter&)>;
// `expected`: the load stations a --expect-loads test waited for.
int run_batch_test(settings::Station& st, const TestOptions& options,
                   const std::function<void(int seconds)>& hold, const BatchEngine& engine,
                   const std::optional<results::ExpectedLoads>& expected = std::nullopt);

// `karvold load KIND`: returns the exit status (0 after every run, early or not).
int run_load_command(const LoadOptions& options);
// `karvold load KIND --share URL`: the timed loads through a protocol's
// client library (share_load.cpp); the print load is refused.
int run_share_load_command(const LoadOptions& options);

// Where the current directory was deleted (another shell removed it, or a
// share was remounted under it): "the current directory: No such file or
// directory (...)" for the command's message; empty where it is there.
std::string deleted_directory_problem();

}  // namespace karvold::cli
