// bench/report/report_bench.cpp - run_report over 10,000 test records (a year
// of hourly tests) against a bare loop that only reads the same lines and
// parses each with nlohmann-json, alternated round by round in one run.
//
//   report_bench [directory]   (default: a fresh directory under /tmp)
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <fstream>
#include <nlohmann/json.hpp>
#include <sstream>
#include <string>
#include <vector>

#include "report/report.hpp"

namespace {

using nlohmann::json;
using Clock = std::chrono::steady_clock;
constexpr int kRecords = 10000;
constexpr int kRounds = 9;

// The fixture's three records, dated one hour apart from 2026-01-01 on.
void write_records(const std::string& path, const std::string& fixture) {
  std::ifstream in(fixture);
  std::vector<json> base;
  for (std::string line; std::getline(in, line);) base.push_back(json::parse(line));
  if (base.empty()) {
    std::fprintf(stderr, "report_bench: no records in %s\n", fixture.c_str());
    std::exit(2);
  }
  std::ofstream out(path, std::ios::binary);
  std::time_t t = 1767225600;  // 2026-01-01 00:00:00 UTC
  for (int i = 0; i < kRecords; ++i, t += 3600) {
    json r = base[static_cast<std::size_t>(i) % base.size()];
    std::tm tm{};
    gmtime_r(&t, &tm);
    char date[32], utc[32];
    std::strftime(date, sizeof date, "%a %b %d %H:%M:%S %Y", &tm);
    std::strftime(utc, sizeof utc, "%Y-%m-%dT%H:%M:%S.000Z", &tm);
    r["start_local"] = date;
    r["start_utc"] = utc;
    r["timed_dat"]["date_line"] = date;
    r["timed_dat"]["offset"] = i * 2000;
    out << r.dump() << '\n';
  }
}

// The bare loop: read every line, parse it, touch one field.
std::size_t bare(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::size_t n = 0;
  for (std::string line; std::getline(in, line);) {
    const json j = json::parse(line, nullptr, false);
    n += j.is_object() && j.contains("measurements");
  }
  return n;
}

double seconds_of(Clock::duration d) {
  return std::chrono::duration<double>(d).count();
}

double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

}  // namespace

int main(int argc, char** argv) {
  std::string dir;
  if (argc > 1) {
    dir = argv[1];
  } else {
    char tmpl[] = "/tmp/karvold-report-bench-XXXXXX";
    if (!::mkdtemp(tmpl)) return 2;
    dir = tmpl;
  }
  const std::string path = dir + "/timed.jsonl";
  write_records(path, KARVOLD_REPORT_FIXTURES "/timed.jsonl");

  struct Variant {
    const char* name;
    karvold::report::ReportOptions options;
  };
  std::vector<Variant> variants(3);
  variants[0].name = "report (table, last 5)";
  variants[1].name = "report --csv --last 0";
  variants[1].options.format = karvold::report::ReportOptions::Format::csv;
  variants[1].options.last = 0;
  variants[2].name = "report --json --last 0";
  variants[2].options.format = karvold::report::ReportOptions::Format::json;
  variants[2].options.last = 0;
  for (Variant& v : variants) v.options.dir = dir;

  std::vector<double> bare_s;
  std::vector<std::vector<double>> ours_s(variants.size()), ratios(variants.size());
  std::size_t sink = 0;
  for (int round = 0; round < kRounds; ++round) {
    const auto b0 = Clock::now();
    sink += bare(path);
    const double b = seconds_of(Clock::now() - b0);
    bare_s.push_back(b);
    for (std::size_t k = 0; k < variants.size(); ++k) {
      std::ostringstream out, err;
      const auto t0 = Clock::now();
      const int status = karvold::report::run_report(variants[k].options, out, err);
      const double s = seconds_of(Clock::now() - t0);
      if (status != 0 || !err.str().empty()) {
        std::fprintf(stderr, "report_bench: %s: status %d: %s\n", variants[k].name, status,
                     err.str().c_str());
        return 1;
      }
      sink += out.str().size();
      ours_s[k].push_back(s);
      ratios[k].push_back(s / b);
    }
  }
  std::printf("%d records, %.1f MB; medians of %d rounds\n", kRecords,
              static_cast<double>(std::ifstream(path, std::ios::ate).tellg()) / 1e6, kRounds);
  std::printf("%-26s %9.1f ms\n", "bare read + parse", median(bare_s) * 1e3);
  for (std::size_t k = 0; k < variants.size(); ++k)
    std::printf("%-26s %9.1f ms   %.2fx the bare loop (target: at most 3x)\n", variants[k].name,
                median(ours_s[k]) * 1e3, median(ratios[k]));
  if (argc <= 1) {
    std::remove(path.c_str());
    ::rmdir(dir.c_str());
  }
  return sink == 0;
}
