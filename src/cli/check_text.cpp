// cli/check_text.cpp - the findings of `karvold check` as text: one line per
// finding, then the counts.
#include <cstdio>

#include "cli/check.hpp"

namespace karvold::cli {

std::string check_text(const CheckResult& r) {
  std::string out = "karvold check of " + r.directory + ", test size " + std::to_string(r.size_mb) +
                    " MB (" + r.size_from + ")\n";
  int warnings = 0, problems = 0;
  for (const Finding& f : r.findings) {
    // The padded head takes 8 + 1 + 17 + 1 = 27 characters, 17 being the length of
    // peer.write_behind, so the sentences start in one column. snprintf would cut a longer name at
    // 63 characters; the sentence is appended outside the buffer and may have any length.
    char head[64];
    std::snprintf(head, sizeof head, "%-8s %-17s ", std::string(level_name(f.level)).c_str(),
                  f.probe.c_str());
    out += head + f.sentence + "\n";
    // Each comparison adds 0 or 1.
    warnings += f.level == Level::kWarning;
    problems += f.level == Level::kProblem;
  }
  const auto count = [](std::size_t n, const char* one, const char* many) {
    return std::to_string(n) + " " + (n == 1 ? one : many);
  };
  out += count(r.findings.size(), "finding", "findings") + ": " +
         count(static_cast<std::size_t>(warnings), "warning", "warnings") + ", " +
         count(static_cast<std::size_t>(problems), "problem", "problems") + "\n";
  return out;
}

}  // namespace karvold::cli
