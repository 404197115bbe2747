// bench/report/report_bench.cpp - run_report over 10,000 test records (a year
// of hourly tests) against a bare loop that only reads the same lines and
// parses each with nlohmann-json, alternated round by round in one run.
//
//   report_bench [directory|-] [tests] [rounds]   (default: a fresh directory
//   under /tmp, 10,000 tests, 9 rounds)
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <functional>
#include <nlohmann/json.hpp>
#include <sstream>
#include <string>
#include <vector>

#include "report/report.hpp"

namespace {

using nlohmann::json;
using Clock = std::chrono::steady_clock;
int kRecords = 10000;
int kRounds = 9;

// The fixture's three records, dated one hour apart from 2026-01-01 on; with
// `loads`, three load runs over each test's window, one in each of
// load2.jsonl, load3.jsonl and load4.jsonl beside it.
void write_records(const std::string& path, const std::string& fixture, bool loads) {
  std::ifstream in(fixture);
  std::vector<json> base;
  for (std::string line; std::getline(in, line);) base.push_back(json::parse(line));
  if (base.empty()) {
    std::fprintf(stderr, "report_bench: no records in %s\n", fixture.c_str());
    std::exit(2);
  }
  std::ofstream out(path, std::ios::binary);
  const std::string dir = path.substr(0, path.rfind('/') + 1);
  json load_base;
  std::vector<std::ofstream> load_files;
  if (loads) {
    std::ifstream l(fixture.substr(0, fixture.rfind('/') + 1) + "load2.jsonl");
    std::string line;
    std::getline(l, line);
    load_base = json::parse(line);
    for (int s = 2; s <= 4; ++s)
      load_files.emplace_back(dir + "load" + std::to_string(s) + ".jsonl", std::ios::binary);
  }
  auto stamp = [](std::time_t at) {
    std::tm tm{};
    gmtime_r(&at, &tm);
    char utc[32];
    std::strftime(utc, sizeof utc, "%Y-%m-%dT%H:%M:%S.000Z", &tm);
    return std::string(utc);
  };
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
    r["flags"]["srt_server_utc"] = stamp(t + 1);
    r["flags"]["fin_server_utc"] = stamp(t + 200);
    out << r.dump() << '\n';
    for (std::size_t s = 0; s < load_files.size(); ++s) {
      json l = load_base;
      l["station"] = s + 2;
      l["start_utc"] = stamp(t);
      l["end_utc"] = stamp(t + 202);
      l["clock"]["srt_seen_server_utc"] = stamp(t + 1 + static_cast<std::time_t>(s));
      l["clock"]["fin_seen_server_utc"] = stamp(t + 201);
      load_files[s] << l.dump() << '\n';
    }
  }
}

// Two series of `trials` trials each ("bench-a", "bench-b"), from the
// fixture's first record, every figure's time moved by a different factor
// (within 2%) so that no two figures tie and the exact U test runs.
void write_two_series(const std::string& path, const std::string& fixture, int trials) {
  std::ifstream in(fixture);
  std::string line;
  std::getline(in, line);
  const json base = json::parse(line);
  std::ofstream out(path, std::ios::binary);
  std::uint64_t state = 12345;
  for (int side = 0; side < 2; ++side)
    for (int t = 1; t <= trials; ++t) {
      json r = base;
      r["series"] = {{"id", side ? "bench-b" : "bench-a"}, {"trial", t}, {"trials", trials}};
      for (json& m : r["measurements"]) {
        state = state * 6364136223846793005ULL + 1442695040888963407ULL;
        const double f =
            1 + static_cast<double>(state >> 40) / static_cast<double>(1ULL << 24) / 50;
        m["elapsed_ns"] = static_cast<std::int64_t>(m["elapsed_ns"].get<double>() * f);
      }
      out << r.dump() << '\n';
    }
}

// The bare loop: read every line of the files, parse it, touch one field.
std::size_t bare(const std::vector<std::string>& paths) {
  std::size_t n = 0;
  for (const std::string& path : paths) {
    std::ifstream in(path, std::ios::binary);
    for (std::string line; std::getline(in, line);) {
      const json j = json::parse(line, nullptr, false);
      n += j.is_object() && j.contains("kind");
    }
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
  if (argc > 2) kRecords = std::max(1, std::atoi(argv[2]));
  if (argc > 3) kRounds = std::max(1, std::atoi(argv[3]));
  if (argc > 1 && std::string(argv[1]) != "-") {
    // The directory named is made where it is missing, with its parents.
    dir = argv[1];
    std::error_code made;
    std::filesystem::create_directories(dir, made);
    if (made || !std::filesystem::is_directory(dir)) {
      std::fprintf(stderr, "report_bench: %s: %s\n", dir.c_str(),
                   made ? made.message().c_str() : "not a directory");
      return 2;
    }
  } else {
    char tmpl[] = "/tmp/karvold-report-bench-XXXXXX";
    if (!::mkdtemp(tmpl)) return 2;
    dir = tmpl;
  }
  // The records alone, and the same tests with three load records each.
  const std::string with_loads = dir + "/loads";
  ::mkdir(with_loads.c_str(), 0700);
  const std::string path = dir + "/timed.jsonl";
  write_records(path, KARVOLD_REPORT_FIXTURES "/timed.jsonl", false);
  write_records(with_loads + "/timed.jsonl", KARVOLD_REPORT_FIXTURES "/timed.jsonl", true);
  const std::vector<std::string> plain_files{path};
  const std::string series_dir = dir + "/series";
  ::mkdir(series_dir.c_str(), 0700);
  write_two_series(series_dir + "/timed.jsonl", KARVOLD_REPORT_FIXTURES "/timed.jsonl", 100);
  const std::vector<std::string> series_files{series_dir + "/timed.jsonl"};
  std::vector<std::string> load_dir_files{with_loads + "/timed.jsonl"};
  for (int s = 2; s <= 4; ++s)
    load_dir_files.push_back(with_loads + "/load" + std::to_string(s) + ".jsonl");

  struct Variant {
    const char* name;
    karvold::report::ReportOptions options;
    const std::vector<std::string>* files;  // what the bare loop reads beside it
  };
  std::vector<Variant> variants(6);
  variants[0].name = "report (table, last 5)";
  variants[1].name = "report --csv --last 0";
  variants[1].options.format = karvold::report::ReportOptions::Format::csv;
  variants[1].options.last = 0;
  variants[2].name = "report --json --last 0";
  variants[2].options.format = karvold::report::ReportOptions::Format::json;
  variants[2].options.last = 0;
  variants[3].name = "3 loads each: table";
  variants[4].name = "3 loads each: --csv";
  variants[4].options.format = karvold::report::ReportOptions::Format::csv;
  variants[4].options.last = 0;
  for (std::size_t k = 0; k < 5; ++k) {
    variants[k].options.dir = k < 3 ? dir : with_loads;
    variants[k].files = k < 3 ? &plain_files : &load_dir_files;
  }
  // The U distribution of 100 against 100 is computed once per process and
  // kept: the rounds after the first do not pay for it.
  variants[5].name = "--compare 100 vs 100";
  variants[5].options.dir = series_dir;
  variants[5].options.compare = {"bench-a", "bench-b"};
  variants[5].files = &series_files;

  // --compare as a fresh command runs it, against the bare loop as a fresh
  // program would: each round both run in children forked before any report
  // ran in this process (nothing kept, the heap not yet grown), one after
  // the other, each sending back its time.
  std::size_t sink = 0;
  auto in_child = [](const std::function<bool()>& work) {
    int fds[2];
    if (::pipe(fds) != 0) return -1.0;
    const pid_t pid = ::fork();
    if (pid < 0) return -1.0;
    if (pid == 0) {
      ::close(fds[0]);
      const auto t0 = Clock::now();
      double s = work() ? seconds_of(Clock::now() - t0) : -1;
      const bool sent = ::write(fds[1], &s, sizeof s) == static_cast<ssize_t>(sizeof s);
      ::_exit(sent ? 0 : 1);
    }
    ::close(fds[1]);
    double s = -1;
    if (::read(fds[0], &s, sizeof s) != static_cast<ssize_t>(sizeof s)) s = -1;
    ::close(fds[0]);
    ::waitpid(pid, nullptr, 0);
    return s;
  };
  std::vector<double> fresh_s, fresh_bare, fresh_ratios;
  for (int round = 0; round < kRounds; ++round) {
    const double b = in_child([&] { return bare(series_files) > 0; });
    const double s = in_child([&] {
      std::ostringstream out, err;
      return karvold::report::run_report(variants[5].options, out, err) == 0 && err.str().empty();
    });
    if (b < 0 || s < 0) {
      std::fprintf(stderr, "report_bench: a fresh process failed\n");
      return 1;
    }
    fresh_s.push_back(s);
    fresh_bare.push_back(b);
    fresh_ratios.push_back(s / b);
  }

  // Each round: the bare loop over a variant's files, then the variant, for
  // every variant; and the bare loop twice in a row (the A/A floor: how far
  // two runs of the same work differ on this machine).
  std::vector<double> aa;
  std::vector<std::vector<double>> bare_s(variants.size()), ours_s(variants.size()),
      ratios(variants.size());
  for (int round = 0; round < kRounds; ++round) {
    const auto a0 = Clock::now();
    sink += bare(plain_files);
    const auto a1 = Clock::now();
    sink += bare(plain_files);
    aa.push_back(seconds_of(Clock::now() - a1) / seconds_of(a1 - a0));
    for (std::size_t k = 0; k < variants.size(); ++k) {
      const auto b0 = Clock::now();
      sink += bare(*variants[k].files);
      const double b = seconds_of(Clock::now() - b0);
      bare_s[k].push_back(b);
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
  std::printf(
      "%d tests, %.1f MB of records (with loads: %.1f MB more); medians of %d rounds\n", kRecords,
      static_cast<double>(std::ifstream(path, std::ios::ate).tellg()) / 1e6,
      static_cast<double>(std::ifstream(load_dir_files[1], std::ios::ate).tellg()) * 3 / 1e6,
      kRounds);
  std::printf("%-26s %.2fx (the bare loop against itself)\n", "A/A floor", median(aa));
  for (std::size_t k = 0; k < variants.size(); ++k)
    std::printf("%-26s %9.1f ms   bare %7.1f ms   %.2fx\n", variants[k].name,
                median(ours_s[k]) * 1e3, median(bare_s[k]) * 1e3, median(ratios[k]));
  std::printf("%-26s %9.1f ms   bare %7.1f ms   %.2fx (both forked before any report)\n",
              "--compare, fresh process", median(fresh_s) * 1e3, median(fresh_bare) * 1e3,
              median(fresh_ratios));
  if (argc <= 1 || std::string(argv[1]) == "-") {
    std::remove(series_files[0].c_str());
    ::rmdir(series_dir.c_str());
    for (const std::string& f : load_dir_files) std::remove(f.c_str());
    std::remove(path.c_str());
    ::rmdir(with_loads.c_str());
    ::rmdir(dir.c_str());
  }
  return sink == 0;
}
