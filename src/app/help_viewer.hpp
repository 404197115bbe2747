// app/help_viewer.hpp - the HELP menu: pages the help text file "ostratst".
#pragma once
#include "settings/station.hpp"

namespace karvold::app {

inline constexpr const char* kHelpFile = "ostratst";

// Entered with the help box's colours (15 on 4) in force.
void view_help(settings::Station& st);

}  // namespace karvold::app
