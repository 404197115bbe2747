// cli/check.cpp - the command `karvold check`: the levels, the run, one of
// the two presenters (check_text.cpp, check_json.cpp) on standard output.
#include "cli/check.hpp"

#include <algorithm>
#include <cstdio>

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

int run_check_command(const CheckOptions& options) {
  using nlohmann::json;
  const CheckResult r = run_check(options);
  if (options.json)
    std::fputs((check_json(r).dump(2, ' ', false, json::error_handler_t::replace) + "\n").c_str(),
               stdout);
  else
    std::fputs(check_text(r).c_str(), stdout);
  return r.worst() == Level::kOk ? kExitOk : kExitFailure;
}

}  // namespace karvold::cli
