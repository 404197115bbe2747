// results/utc_time.cpp - the records' wall-clock time stamps, to the
// millisecond ("2026-12-23T14:40:00.123Z").
#include <cstdio>
#include <ctime>

#include "results/records.hpp"

namespace karvold::results {

std::string format_utc(UtcNs t) {
  std::int64_t secs = t / 1000000000;
  std::int64_t rest = t % 1000000000;
  if (rest < 0) {  // whole seconds below the time, so the milliseconds count up
    rest += 1000000000;
    secs -= 1;
  }
  const std::int64_t ms = rest / 1000000;
  const auto tt = static_cast<std::time_t>(secs);
  std::tm tm{};
  ::gmtime_r(&tt, &tm);
  char buf[96];
  std::snprintf(buf, sizeof buf, "%04d-%02d-%02dT%02d:%02d:%02d.%03dZ", tm.tm_year + 1900,
                tm.tm_mon + 1, tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec, static_cast<int>(ms));
  return buf;
}

std::optional<UtcNs> parse_utc(std::string_view s) {
  // "2026-12-23T14:40:00.123Z": the fraction optional, of 1 to 9 digits, each
  // digit at its own weight (".25" is 250 ms); nothing after the 'Z'.
  constexpr std::string_view kForm = "0000-00-00T00:00:00";
  if (s.size() < kForm.size() + 1 || s.back() != 'Z') return std::nullopt;
  for (std::size_t i = 0; i < kForm.size(); ++i)
    if (kForm[i] == '0' ? s[i] < '0' || s[i] > '9' : s[i] != kForm[i]) return std::nullopt;
  const auto num = [s](std::size_t at, std::size_t n) {
    int v = 0;
    for (std::size_t i = at; i < at + n; ++i) v = v * 10 + (s[i] - '0');
    return v;
  };
  UtcNs fraction = 0;
  if (s.size() > kForm.size() + 1) {
    const std::size_t n = s.size() - kForm.size() - 2;  // digits between the point and the 'Z'
    if (s[kForm.size()] != '.' || n < 1 || n > 9) return std::nullopt;
    for (std::size_t i = 0; i < 9; ++i) {
      const char c = i < n ? s[kForm.size() + 1 + i] : '0';
      if (c < '0' || c > '9') return std::nullopt;
      fraction = fraction * 10 + (c - '0');
    }
  }
  std::tm tm{};
  tm.tm_year = num(0, 4) - 1900;
  tm.tm_mon = num(5, 2) - 1;
  tm.tm_mday = num(8, 2);
  tm.tm_hour = num(11, 2);
  tm.tm_min = num(14, 2);
  tm.tm_sec = num(17, 2);
  if (tm.tm_mon > 11 || tm.tm_mon < 0 || tm.tm_mday < 1 || tm.tm_mday > 31 || tm.tm_hour > 23 ||
      tm.tm_min > 59 || tm.tm_sec > 60)
    return std::nullopt;
  // Before 1970 counted from the second above, so that the first second the
  // count holds keeps its fraction; a time outside the count is out of range.
  const std::int64_t secs = ::timegm(&tm);
  const bool before = secs < 0;
  UtcNs t = 0;
  if (__builtin_mul_overflow(secs + before, 1000000000, &t) ||
      __builtin_add_overflow(t, fraction - (before ? 1000000000 : 0), &t) || t < kEarliestUtc ||
      t > kLatestUtc)
    return std::nullopt;
  return t;
}

}  // namespace karvold::results
