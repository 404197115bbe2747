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

struct CheckResult {
  std::string directory;  // the shared directory, absolute
  int size_mb = 0;
  std::string size_from;  // "--size", "file.ini", or why a default was taken
  std::vector<Finding> findings;
  Level worst() const;
};

// Runs every probe over the current directory (and the peer view).
CheckResult run_check(const CheckOptions& options, const CheckLimits& limits = {});
std::string check_text(const CheckResult& r);
nlohmann::json check_json(const CheckResult& r);
std::string_view level_name(Level l);

// The command: prints the findings, returns 0 when all are ok, otherwise 1.
int run_check_command(const CheckOptions& options);

}  // namespace karvold::cli
