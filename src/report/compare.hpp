// report/compare.hpp - `karvold report --compare A B`: whether B differs from
// A, measurement by measurement, over the trials' precise figures
// (results/statistics.hpp), after a guard that lists every way the two
// sides' set-ups differ.
#pragma once
#include <ostream>
#include <string>
#include <vector>

#include "report/sources.hpp"

namespace karvold::report {

// What a side's selector picked, and how it was read.
struct CompareSide {
  std::string selector;
  std::string what;  // "series host-...-1a2b3c4d", "test #4", "the tests matching 'tmpfs'"
  std::vector<const Test*> tests;  // date order
};

// A selector, tried in turn as: "m:TEXT" (tests whose comment or LAN
// description holds TEXT); a series' identifier; a test's number (as
// `--last 0` numbers them, oldest first); a part of exactly one series'
// identifier (4 characters or more); text held by a comment or LAN
// description. `tests` in date order; `error` says why nothing was picked.
CompareSide select_side(const std::vector<const Test*>& tests, const std::string& selector,
                        std::string& error);

// The guard's lines: "file system type: A tmpfs; B fuse.sshfs", one per way
// the set-ups differ (loads from `loads`, each joined by its file, station,
// kind and time). Empty when none.
std::vector<std::string> setup_differences(const CompareSide& a, const CompareSide& b,
                                           const std::vector<results::GatheredLoad>& loads);

// The whole comparison. 0 shown; 1 a side selects nothing, has no complete
// test, or the sides differ in file size or in their measurements.
int run_compare(const std::vector<const Test*>& tests,
                const std::vector<results::GatheredLoad>& loads, const std::string& a,
                const std::string& b, std::ostream& out, std::ostream& err);

}  // namespace karvold::report
