// bench/results/results_bench.cpp - what timing each transfer adds: one
// LatencyHistogram::record against the two monotonic clock reads that bracket
// a transfer; and the statistics of the largest series (100 trials a side).
#include <benchmark/benchmark.h>
#include <time.h>

#include <cmath>
#include <cstdint>
#include <random>
#include <vector>

#include "results/latency_histogram.hpp"
#include "results/statistics.hpp"

namespace {

using karvold::results::LatencyHistogram;

// Latencies spread over four decades (1 us .. 10 ms), so that the buckets
// touched and the branches taken vary as in a real pass.
std::vector<std::uint64_t> latencies() {
  std::mt19937_64 rng(1);
  std::uniform_real_distribution<double> e(std::log(1e3), std::log(1e7));
  std::vector<std::uint64_t> v(4096);
  for (auto& x : v) x = static_cast<std::uint64_t>(std::exp(e(rng)));
  return v;
}

void BM_Record(benchmark::State& state) {
  const std::vector<std::uint64_t> v = latencies();
  LatencyHistogram h;
  std::size_t i = 0;
  for (auto _ : state) {
    h.record(v[i++ & 4095]);
    benchmark::DoNotOptimize(h);
  }
  benchmark::DoNotOptimize(h.count());
}
BENCHMARK(BM_Record);

// Two CLOCK_MONOTONIC reads, as around each transfer.
void BM_TwoClockReads(benchmark::State& state) {
  timespec a{}, b{};
  for (auto _ : state) {
    clock_gettime(CLOCK_MONOTONIC, &a);
    clock_gettime(CLOCK_MONOTONIC, &b);
    benchmark::DoNotOptimize(a);
    benchmark::DoNotOptimize(b);
  }
}
BENCHMARK(BM_TwoClockReads);

void BM_MergeAndPercentiles(benchmark::State& state) {
  LatencyHistogram a, b;
  for (std::uint64_t x : latencies()) (x & 1 ? a : b).record(x);
  for (auto _ : state) {
    LatencyHistogram m = a;
    m.merge(b);
    benchmark::DoNotOptimize(m.percentiles());
  }
}
BENCHMARK(BM_MergeAndPercentiles);

std::vector<double> series(double median, double spread, int n, unsigned seed) {
  std::mt19937_64 rng(seed);
  std::normal_distribution<double> d(median, spread);
  std::vector<double> v;
  for (int i = 0; i < n; ++i) v.push_back(d(rng));
  return v;
}

void BM_Summarise100(benchmark::State& state) {
  const std::vector<double> v = series(1e9, 1e8, 100, 2);  // noisy: trials needed is computed
  for (auto _ : state) benchmark::DoNotOptimize(karvold::results::summarise(v));
}
BENCHMARK(BM_Summarise100)->Unit(benchmark::kMicrosecond);

void BM_Compare100Against100(benchmark::State& state) {
  const std::vector<double> a = series(1e9, 1e7, 100, 3), b = series(1.01e9, 1e7, 100, 4);
  for (auto _ : state) benchmark::DoNotOptimize(karvold::results::compare(a, b));
}
BENCHMARK(BM_Compare100Against100)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
