// bench/report/latency_bench.cpp - the report's merge of load runs'
// histograms against the reading of their records: one test and 1,000 load
// runs over its window, each with its whole histograms and its seconds (the
// two load records of tests/report/fixtures/timeline, in turn), rounds
// alternated in one run.
//
//   report_latency_bench [runs] [rounds]   (default 1,000 runs, 9 rounds)
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <nlohmann/json.hpp>
#include <sstream>
#include <string>
#include <vector>

#include "report/latency_view.hpp"
#include "report/report.hpp"
#include "report/sources.hpp"

namespace {

using nlohmann::json;
using Clock = std::chrono::steady_clock;
const std::string kFixture = KARVOLD_REPORT_FIXTURES "/timeline";

std::string first_line(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::string line;
  std::getline(in, line);
  return line;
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
  const int runs = argc > 1 ? std::max(1, std::atoi(argv[1])) : 1000;
  const int rounds = argc > 2 ? std::max(1, std::atoi(argv[2])) : 9;
  char tmpl[] = "/tmp/karvold-latency-bench-XXXXXX";
  if (!::mkdtemp(tmpl)) return 2;
  const std::string dir = tmpl;
  std::ofstream(dir + "/timed.jsonl", std::ios::binary)
      << first_line(kFixture + "/timed.jsonl") << '\n';
  // Ten stations, each file holding a tenth of the runs.
  const json base[] = {json::parse(first_line(kFixture + "/load2.jsonl")),
                       json::parse(first_line(kFixture + "/load3.jsonl"))};
  std::vector<std::ofstream> files;
  for (int s = 0; s < 10; ++s)
    files.emplace_back(dir + "/load" + std::to_string(s + 2) + ".jsonl", std::ios::binary);
  std::size_t bytes = 0;
  for (int i = 0; i < runs; ++i) {
    json r = base[i % 2];
    r["station"] = i % 10 + 2;
    const std::string line = r.dump() + "\n";
    bytes += line.size();
    files[static_cast<std::size_t>(i % 10)] << line;
  }
  files.clear();

  std::vector<double> read_s, merge_s, ratio, table_s, latency_s, report_ratio;
  std::size_t merged = 0;
  for (int round = 0; round < rounds; ++round) {
    // Reading the records as the report does: every file, every line parsed
    // and taken through the records' readers (each histogram checked
    // against the layout), the loads joined to the test.
    const auto t0 = Clock::now();
    karvold::report::Inputs in;
    karvold::report::read_directory(dir, in);
    karvold::report::merge(in);
    const auto t1 = Clock::now();
    std::vector<const karvold::report::Test*> selected;
    for (const karvold::report::Test& t : in.tests) selected.push_back(&t);
    // The latencies: each run joined again, its histograms merged by kind.
    const karvold::report::LatencyView v = karvold::report::latency_view(selected, in.loads);
    const auto t2 = Clock::now();
    merged = 0;
    for (const auto& m : v.merged_loads) merged += m.runs;
    read_s.push_back(seconds_of(t1 - t0));
    merge_s.push_back(seconds_of(t2 - t1));
    ratio.push_back(seconds_of(t2 - t0) / seconds_of(t1 - t0));

    // The whole command: the table against the latency table.
    karvold::report::ReportOptions o;
    o.dir = dir;
    std::ostringstream out, err;
    const auto r0 = Clock::now();
    karvold::report::run_report(o, out, err);
    const auto r1 = Clock::now();
    o.latency = true;
    karvold::report::run_report(o, out, err);
    const auto r2 = Clock::now();
    table_s.push_back(seconds_of(r1 - r0));
    latency_s.push_back(seconds_of(r2 - r1));
    report_ratio.push_back(seconds_of(r2 - r1) / seconds_of(r1 - r0));
  }
  std::printf(
      "%d load runs (%.1f MB of records, %zu operation kinds merged); medians of %d rounds\n", runs,
      static_cast<double>(bytes) / 1e6, merged, rounds);
  std::printf("%-34s %9.1f ms\n", "read the records (read + join)", median(read_s) * 1e3);
  std::printf("%-34s %9.1f ms\n", "latency view (join + merge)", median(merge_s) * 1e3);
  std::printf("%-34s %9.2fx\n", "read + merge against read", median(ratio));
  std::printf("%-34s %9.1f ms\n", "report (table)", median(table_s) * 1e3);
  std::printf("%-34s %9.1f ms   %.2fx\n", "report --latency (table)", median(latency_s) * 1e3,
              median(report_ratio));
  for (int s = 2; s <= 11; ++s) std::remove((dir + "/load" + std::to_string(s) + ".jsonl").c_str());
  std::remove((dir + "/timed.jsonl").c_str());
  ::rmdir(dir.c_str());
  return merged !=
         static_cast<std::size_t>(runs / 2) * 3 + static_cast<std::size_t>((runs + 1) / 2);
}
