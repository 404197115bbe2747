// app/help_viewer.hpp - the HELP menu: pages the help text file "ostratst".
#pragma once
#include <array>

#include "screen/blocks.hpp"
#include "settings/station.hpp"

namespace karvold::app {

// The HELP box as the main menu opens it.
inline constexpr std::array<screen::BoxText, 2> kHelpTexts{{
    {2, 5, "Ostrane KARVOLD"},
    {3, 5, "Tel. (612) 555-0147"},
}};
inline constexpr screen::Box kHelpBox{3, 47, 6, 75, screen::kRed, screen::kWhite, kHelpTexts};

inline constexpr const char* kHelpFile = "ostratst";

// Entered with kHelpBox drawn and current.
void view_help(settings::Station& st);

}  // namespace karvold::app
