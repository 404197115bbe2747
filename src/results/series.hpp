// results/series.hpp - a series of trials seen per measurement: each
// complete trial's precise figure (bytes x 8 over the monotonic nanoseconds,
// in Mbit/s) and their statistics (results/statistics.hpp).
#pragma once
#include <array>
#include <cstddef>
#include <span>
#include <string>
#include <vector>

#include "results/plan.hpp"
#include "results/precise_rate.hpp"
#include "results/records.hpp"
#include "results/statistics.hpp"

namespace karvold::results {

struct MeasurementSeries {
  Step step;                    // the plan's measurement
  std::vector<double> figures;  // one per complete trial, in trial order
  SeriesStats stats;
};

struct SeriesSummary {
  std::size_t trials = 0;    // records given
  std::size_t complete = 0;  // of them, complete tests: the ones the statistics use
  std::array<MeasurementSeries, kMeasurements> measurements{};  // in run order
};

// A level as a per cent, to two decimals without trailing zeros: "75%",
// "87.5%", "93.75%", "96.09%".
std::string level_text(double level);

// The statistics of a series' records (one per trial, any order); a trial
// that failed is left out of every measurement, so all share the same trials.
SeriesSummary summarise_series(std::span<const TestRecord> trials,
                               double noisy_share = kNoisyShare);

}  // namespace karvold::results
