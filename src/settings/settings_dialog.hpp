// settings/settings_dialog.hpp - the FILE menu's dialog over the six shared
// settings, under the "flag.use" lock.
#pragma once
#include "settings/station.hpp"

namespace karvold::settings {

// Entered with the dialog window (rows 3-14, columns 14-56) current and its labels written.
void settings_dialog(Station& st);

}  // namespace karvold::settings
