// cli/check.hpp - `karvold check`: a pre-flight check of the share from this
// station. Each probe gives a finding (ok / warning / problem, a sentence and
// its figures); every probe that touches the share runs bounded in time.
#pragma once
#include <chrono>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "cli/options.hpp"

namespace karvold::cli {

enum class Level { kOk, kWarning, kProblem };

struct Finding {
  std::string probe;  // "mount.shared", "direct_io", "peer.race", ...
  Level level = Level::kOk;
  std::string sentence;
  nlohmann::json figures = nlohmann::json::object();
};

struct CheckLimits {
  std::chrono::milliseconds probe{5000};        // a probe of a few operations
  std::chrono::milliseconds visibility{25000};  // how long a peer is watched
  int race_rounds = 40;
  int round_trip_repeats = 7;
};

// The limits with the options' --timeout as each probe's limit.
CheckLimits check_limits(const CheckOptions& options);

struct CheckResult {
  std::string directory;  // the shared directory, absolute
  int size_mb = 0;
  std::string size_from;  // "--size" or "file.ini"
  std::string refusal;    // why no test size was taken (nothing was probed), or ""
  std::vector<Finding> findings;
  bool caching_measured = false;  // the peer measured create and delete visibility
  Level worst() const;
};

// Runs every probe over the current directory (and the peer view).
CheckResult run_check(const CheckOptions& options, const CheckLimits& limits = {});
std::string check_text(const CheckResult& r);
nlohmann::json check_json(const CheckResult& r);
std::string_view level_name(Level l);

// Appends the findings as one record to "check.jsonl" in the current (shared)
// directory, bounded in time; a record that could not be written adds a
// warning finding saying why.
void append_check_record(CheckResult& r, bool strict, const CheckLimits& limits = {});

// The exit status of the findings: 1 on a problem (with `strict`, on a
// warning too), otherwise 0.
int check_status(const CheckResult& r, bool strict);

// The command: refuses without a test size (2), otherwise runs the check,
// appends its record, prints the findings and returns check_status.
int run_check_command(const CheckOptions& options);

// `karvold check --share URL`: the probes that mean something through the
// protocol's client library, run through it (share_check.cpp); the record
// appended to the share's check.jsonl through it too. Bad usage 2; a server
// that cannot be reached 1, with nothing created.
int run_share_check_command(const CheckOptions& options, const CheckLimits& limits = CheckLimits{});

}  // namespace karvold::cli
