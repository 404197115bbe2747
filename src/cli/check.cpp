// cli/check.cpp - the command `karvold check`: the levels, the run, one of
// the two presenters (check_text.cpp, check_json.cpp) on standard output.
#include "cli/check.hpp"

#include <algorithm>
#include <cstdio>

#include "cli/batch.hpp"
#include "cli/bounded_probe.hpp"

namespace karvold::cli {

std::string_view level_name(Level l) {
  switch (l) {
    case Level::kOk:
      return "ok";
    case Level::kWarning:
      return "warning";
    case Level::kProblem:
      return "problem";
  }
  return "problem";
}

Level CheckResult::worst() const {
  Level w = Level::kOk;
  for (const Finding& f : findings) w = std::max(w, f.level);
  return w;
}

int check_status(const CheckResult& r, bool strict) {
  const Level worst = r.worst();
  return worst == Level::kProblem || (strict && worst == Level::kWarning) ? kExitFailure : kExitOk;
}

CheckLimits check_limits(const CheckOptions& options) {
  CheckLimits limits;
  limits.probe = std::chrono::seconds(options.timeout_seconds);
  return limits;
}

int run_check_command(const CheckOptions& options) {
  using nlohmann::json;
  const CheckLimits limits = check_limits(options);
  // Probes in a deleted directory would only report their own failures as
  // the share's problems. Asked with a deadline, as every probe is: a share
  // that stopped answering is left to the probes, which say so.
  const ProbeOutcome gone = run_bounded(limits.probe, [](ProbeReply& out) {
    out.text = deleted_directory_problem();
    out.ok = out.text.empty();
  });
  if (gone.state == ProbeOutcome::kDone && !gone.reply.ok) {
    std::fprintf(stderr, "karvold check: %s\n", gone.reply.text.c_str());
    return kExitFailure;
  }
  CheckResult r = run_check(options, limits);
  if (!r.refusal.empty()) {
    std::fprintf(stderr, "karvold check: %s\n", r.refusal.c_str());
    return kExitUsage;
  }
  append_check_record(r, options.strict, limits);
  if (options.json)
    std::fputs((check_json(r).dump(2, ' ', false, json::error_handler_t::replace) + "\n").c_str(),
               stdout);
  else
    std::fputs(check_text(r).c_str(), stdout);
  return check_status(r, options.strict);
}

}  // namespace karvold::cli
