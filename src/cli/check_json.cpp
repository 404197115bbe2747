// cli/check_json.cpp - the findings of `karvold check` as one JSON object.
#include "cli/check.hpp"

namespace karvold::cli {

using nlohmann::json;

// Turns a finished check into one JSON object, with the findings in the order they were gathered
// and the worst level among them as the overall result, which reads ok when there are no findings.
json check_json(const CheckResult& r) {
  json findings = json::array();
  for (const Finding& f : r.findings)
    findings.push_back({{"probe", f.probe},
                        {"level", level_name(f.level)},
                        {"sentence", f.sentence},
                        {"figures", f.figures}});
  return {{"directory", r.directory},
          {"size_mb", r.size_mb},
          {"size_from", r.size_from},
          {"result", level_name(r.worst())},
          {"caching_measured", r.caching_measured},
          {"findings", findings}};
}

}  // namespace karvold::cli
