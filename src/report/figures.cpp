// report/figures.cpp - the records' time stamps as the report joins them.
#include <optional>

#include "report/sources.hpp"
#include "results/records.hpp"

namespace karvold::report {

bool parse_utc(std::string_view text, double& seconds) {
  const std::optional<results::UtcNs> t = results::parse_utc(text);
  if (!t) return false;
  // Whole seconds and the rest apart, so that the fraction stays exact.
  seconds = static_cast<double>(*t / 1000000000) + static_cast<double>(*t % 1000000000) / 1e9;
  return true;
}

}  // namespace karvold::report
