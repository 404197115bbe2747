// settings/settings_file.hpp - the settings record's file, "file.ini", shared
// by every station in the shared directory.
#pragma once
#include "settings/station.hpp"

namespace karvold::settings {

// Fills the record from "file.ini": up to 400 bytes in text mode from its
// first byte. With `create`, an absent file is created empty first. Nothing is
// reported; a missing file leaves the record as it was.
void load_settings(Station& st, bool create);
// Writes the 400 bytes at offset 0 in text mode, creating the file when absent,
// not truncating it (a longer file keeps its tail). Failures are silent.
void save_settings(Station& st);

}  // namespace karvold::settings
