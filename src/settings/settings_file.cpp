// settings/settings_file.cpp - "file.ini" load and save in text mode.
#include "settings/settings_file.hpp"

#include <unistd.h>

#include "files/dos_files.hpp"

namespace karvold::settings {

// Copies the whole record between st.settings and "file.ini", opening the file anew on each call,
// so load and save share only the record and the file.
void load_settings(Station& st, bool create) {
  files::Fd fd = create ? files::open_rw_create(st.dir, kSettingsFile)
                        : files::open_read(st.dir, kSettingsFile);
  if (!fd.ok()) return;
  files::text_read(fd.get(), st.settings.bytes.data(), kRecordSize);
}

void save_settings(Station& st) {
  files::Fd fd = files::open_rw_create(st.dir, kSettingsFile);
  // After a failed open the edits stay in st.settings but not on disk.
  if (!fd.ok()) return;
  ::lseek(fd.get(), 0, SEEK_SET);
  files::text_write(fd.get(), st.settings.bytes.data(), kRecordSize);
}

}  // namespace karvold::settings
