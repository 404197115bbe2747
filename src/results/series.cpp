// results/series.cpp - the per-measurement figures of a series.
#include "results/series.hpp"

#include <cstdio>

namespace karvold::results {

std::string level_text(double level) {
  char buf[32];
  std::snprintf(buf, sizeof buf, "%.2f", level * 100);
  // The fixed decimals guarantee a point that stops the zero stripping, so 1.0 goes "100.00",
  // "100.", "100%" and keeps its whole zeros.
  std::string t = buf;
  while (t.back() == '0') t.pop_back();
  if (t.back() == '.') t.pop_back();
  return t + "%";
}

SeriesSummary summarise_series(std::span<const TestRecord> trials, double noisy_share) {
  SeriesSummary s;
  s.trials = trials.size();
  // Set before the records are read, since the matching below compares against each slot's step.
  for (std::size_t i = 0; i < kMeasurements; ++i) s.measurements[i].step = kRunOrder[i];
  for (const TestRecord& r : trials) {
    if (!r.outcome.complete) continue;
    ++s.complete;
    for (MeasurementSeries& ms : s.measurements) {
      double figure = 0;  // a complete record without this measurement: unusable
      for (const Measurement& m : r.measurements)
        if (m.block == ms.step.block && m.operation == ms.step.op)
          figure = precise_mbit(m).value_or(0);  // 0: no time measured, left out
      // Pushed even when 0, so index i is the same complete trial in every measurement;
      // summarise() counts the 0 as unusable.
      ms.figures.push_back(figure);
    }
  }
  // With no complete trial the figures are empty, and the stats stay at n = 0, unjudged.
  for (MeasurementSeries& ms : s.measurements) ms.stats = summarise(ms.figures, noisy_share);
  return s;
}

}  // namespace karvold::results
