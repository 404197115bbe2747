// load/latency_log.hpp - the latencies of a load run timed operation by
// operation (`karvold load KIND --latency`): per operation kind a histogram
// of the current second, closed into a summary and added to the run's whole
// histogram when the second ends. Everything is allocated before the loop;
// inside it a value costs a histogram record, and the second's end a compare
// (its close, a pass over the buckets, comes once a second).
#pragma once
#include <time.h>

#include <array>
#include <cstdint>
#include <initializer_list>
#include <memory>
#include <string>
#include <vector>

#include "files/clock.hpp"
#include "results/latency_histogram.hpp"
#include "results/records.hpp"

namespace karvold::load {

class LatencyLog {
 public:
  static constexpr std::int64_t kSecondNs = 1'000'000'000;
  static constexpr std::size_t kMostKinds = 3;  // the network load's write, read, commit
  // `limit`: the seconds kept (later ones only in the whole histograms).
  LatencyLog(std::initializer_list<const char*> operations,
             std::int64_t limit = results::LoadLatency::kSecondLimit);
  // The names of a load kind's table (nullptr past the last).
  explicit LatencyLog(const std::array<const char*, kMostKinds>& operations,
                      std::int64_t limit = results::LoadLatency::kSecondLimit);

  // Second 0 begins at `now_ns` (the start mark).
  void begin(std::int64_t now_ns);
  void record(int kind, std::int64_t ns) {
    current_[static_cast<std::size_t>(kind)].record(ns > 0 ? static_cast<std::uint64_t>(ns) : 0);
  }
  // After an operation, with its last clock reading.
  void tick(std::int64_t now_ns) {
    if (now_ns >= next_ns_) [[unlikely]]
      roll(now_ns);
  }
  // After the stop mark: the last (partial) second closed.
  void finish();

  const std::vector<std::string>& operations() const { return names_; }
  const std::vector<results::LatencyHistogram>& whole() const { return whole_; }
  // Per second kept: its index and each kind's summary.
  struct Second {
    std::int64_t second;
    std::array<results::LatencySummary, kMostKinds> counts;
  };
  const std::vector<Second>& seconds() const { return seconds_; }
  std::int64_t seconds_dropped() const { return dropped_; }
  std::int64_t limit() const { return limit_; }
  std::int64_t begin_ns() const { return begin_ns_; }

 private:
  void close_second();
  void roll(std::int64_t now_ns);

  std::vector<std::string> names_;
  std::vector<results::LatencyHistogram> current_, whole_;
  std::vector<Second> seconds_;
  std::int64_t limit_;
  std::int64_t dropped_ = 0;
  std::int64_t begin_ns_ = 0, next_ns_ = INT64_MAX, second_ = 0;
};

}  // namespace karvold::load
