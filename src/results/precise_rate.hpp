// results/precise_rate.hpp - a pass's rate by the nanosecond clock, the
// figure every face beside the station's own screen and "timed.dat" shows,
// and how far the station's millisecond figure lies from it.
#pragma once
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "results/records.hpp"

namespace karvold::results {

// A millisecond figure further than this share from the precise one is marked.
inline constexpr double kShownDiffersShare = 0.005;

// bytes * 8 / elapsed_ns * 1000 Mbit/s; nullopt without bytes or nanoseconds.
std::optional<double> precise_mbit(std::int64_t bytes, std::int64_t elapsed_ns);
std::optional<double> precise_mbit(const Measurement& m);

// "%.4f", as the station writes its figures.
std::string figure_text(double mbit);

// Whether the station's figure (a "%.4f" text, "0.0000*" included) lies more
// than kShownDiffersShare from the precise one; false when either is unknown.
bool shown_differs(std::string_view shown, double precise);

}  // namespace karvold::results
