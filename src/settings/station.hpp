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

// Fills the record from "file.ini": up to 400 bytes in text mode from its
// first byte. With `create`, an absent file is created empty first (where it
// cannot be, a present file is still read). Nothing is reported; a missing
// file, or one that is no regular file, leaves the record as it was.
void load_settings(Station& st, bool create);
// Writes the 400 bytes at offset 0 in text mode, creating the file when absent,
// not truncating it (a longer file keeps its tail). Returns 0, or the errno of
// the failed open, write or close (files::kNotRegularFile for a FIFO or device).
int save_settings(Station& st);

}  // namespace karvold::settings
