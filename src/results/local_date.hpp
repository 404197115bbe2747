// results/local_date.hpp - the names in a "timed.dat" date line
// ("Wed Dec 23 14:40:00 2026"), which the test record keeps as start_local.
#pragma once
#include <array>
#include <string_view>

namespace karvold::results {

inline constexpr std::array<std::string_view, 7> kDayNames = {"Sun", "Mon", "Tue", "Wed",
                                                              "Thu", "Fri", "Sat"};
inline constexpr std::array<std::string_view, 12> kMonthNames = {
    "Jan", "Feb", "Mar", "Apr", "May", "Jun", "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};

}  // namespace karvold::results
