// report/option_pairs.hpp - the pairs of `karvold report` options that do
// not go together, each with why; every other pair works.
#pragma once
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "report/report.hpp"

namespace karvold::report {

struct RefusedPair {
  std::string_view a, b;  // as pair_option_names() names them
  std::string_view why;
};
std::span<const RefusedPair> refused_pairs();

// The options the pairs are made of: "--csv", "--chart -", "--chart FILE", ...
std::vector<std::string_view> pair_option_names();

// Why the options given do not go together (the first pair refused, naming
// both, or an option that needs --chart FILE); "" when they do.
std::string option_pair_problem(const ReportOptions& options);

}  // namespace karvold::report
