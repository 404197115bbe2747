// report/figures.cpp - the date lines, time stamps and figures the results
// files hold, and the places of block sizes and operations in the table.
#include <algorithm>
#include <optional>

#include "report/sources.hpp"
#include "results/local_date.hpp"
#include "results/records.hpp"

namespace karvold::report {

int block_index(std::int64_t block) {
  for (std::size_t b = 0; b < kBlocks.size(); ++b)
    if (kBlocks[b] == block) return static_cast<int>(b);
  return -1;
}

int operation_index(std::string_view key) {
  for (std::size_t o = 0; o < kOperations.size(); ++o)
    if (kOperations[o].key == key) return static_cast<int>(o);
  return -1;
}

bool digits(std::string_view s, std::size_t at, std::size_t n, int& value) {
  if (at + n > s.size()) return false;
  value = 0;
  for (std::size_t i = at; i < at + n; ++i) {
    if (s[i] < '0' || s[i] > '9') return false;
    value = value * 10 + (s[i] - '0');
  }
  return true;
}

std::int64_t date_key(std::string_view s) {
  // "Wed Dec 23 14:40:00 2026"
  if (s.size() != 24 || s[3] != ' ' || s[7] != ' ' || s[10] != ' ' || s[13] != ':' ||
      s[16] != ':' || s[19] != ' ')
    return -1;
  using results::kDayNames, results::kMonthNames;
  if (std::find(kDayNames.begin(), kDayNames.end(), s.substr(0, 3)) == kDayNames.end()) return -1;
  const auto m = std::find(kMonthNames.begin(), kMonthNames.end(), s.substr(4, 3));
  if (m == kMonthNames.end()) return -1;
  int day, hour, min, sec, year;
  if (!digits(s, 8, 2, day) || !digits(s, 11, 2, hour) || !digits(s, 14, 2, min) ||
      !digits(s, 17, 2, sec) || !digits(s, 20, 4, year))
    return -1;
  if (day < 1 || day > 31 || hour > 23 || min > 59 || sec > 60) return -1;
  const std::int64_t month = (m - kMonthNames.begin()) + 1;
  return ((((year * 100LL + month) * 100 + day) * 100 + hour) * 100 + min) * 100 + sec;
}

bool parse_utc(std::string_view text, double& seconds) {
  const std::optional<results::UtcNs> t = results::parse_utc(text);
  if (!t) return false;
  // Whole seconds and the rest apart, so that the fraction stays exact.
  seconds = static_cast<double>(*t / 1000000000) + static_cast<double>(*t % 1000000000) / 1e9;
  return true;
}

bool valid_figure(std::string_view s) {
  if (!s.empty() && s.back() == '*') s.remove_suffix(1);
  const std::size_t dot = s.find('.');
  if (dot == std::string_view::npos || dot == 0 || s.size() - dot != 5) return false;
  for (std::size_t i = 0; i < s.size(); ++i)
    if (i != dot && (s[i] < '0' || s[i] > '9')) return false;
  return true;
}

}  // namespace karvold::report
