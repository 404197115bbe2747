// settings/station.hpp - one station's state: its console, its shared
// directory, the settings record and its station number. Passed by reference
// to every routine, so a test can run several stations in one process.
#pragma once
#include <array>

#include "files/dos_files.hpp"
#include "screen/console.hpp"
#include "settings/settings_record.hpp"

namespace karvold::settings {

struct Station {
  explicit Station(screen::Console& console, files::SharedDir shared = {})
      : con(console), dir(shared) {}
  screen::Console& con;
  files::SharedDir dir;
  SettingsRecord settings;
  // This station's number as decimal text, NUL-ended; empty when none was taken.
  // Also the name of the station's private load file.
  std::array<char, 8> station_number{};
};

}  // namespace karvold::settings
