// results/load_timing.cpp - a load's delays with their bound, in words.
#include "results/load_timing.hpp"

#include <cmath>
#include <cstdio>

namespace karvold::results {

namespace {

// Seconds to the tenth, or finer where the bound is under a tenth (a local
// directory's mapping), so that the bound never shows as 0.0 s.
int decimals_for(double bound) {
  if (bound == 0 || bound >= 0.095) return 1;
  return bound >= 0.0095 ? 2 : 3;
}

std::string seconds_text(double s, int decimals, bool sign) {
  char text[48];
  std::snprintf(text, sizeof text, sign ? "%+.*f s" : "%.*f s", decimals, s);
  return text;
}

}  // namespace

std::string load_delay_text(double delay_s, double uncertainty_s, const char* mark) {
  // A figure a reader did not make (a hostile or damaged record) is said as
  // it is, never compared.
  if (!std::isfinite(delay_s)) return "at an unknown time";
  const double bound = std::isfinite(uncertainty_s) ? std::fabs(uncertainty_s) : 0;
  const int decimals = decimals_for(bound);
  const std::string within = seconds_text(bound, decimals, false);
  if (bound > 0 && std::fabs(delay_s) <= bound)
    return "with the test (" + seconds_text(delay_s, decimals, true) + ", within its " + within +
           " uncertainty)";
  const std::string said = seconds_text(std::fabs(delay_s), decimals, false) +
                           (delay_s < 0 ? " before " : " after ") + mark;
  return bound == 0 ? said : said + " (uncertainty " + within + ")";
}

std::string load_timing_text(double start_delay_s, double stop_delay_s, double uncertainty_s) {
  return "started " + load_delay_text(start_delay_s, uncertainty_s, "the test's start") +
         ", stopped " + load_delay_text(stop_delay_s, uncertainty_s, "its end");
}

}  // namespace karvold::results
