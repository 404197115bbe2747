// settings/settings_file.cpp - "file.ini" load and save in text mode.
#include "settings/settings_file.hpp"

#include <unistd.h>

#include <cerrno>

#include "files/dos_files.hpp"

namespace karvold::settings {

void load_settings(Station& st, bool create) {
  files::Fd fd = create ? files::open_rw_create(st.dir, kSettingsFile)
                        : files::open_read(st.dir, kSettingsFile);
  // A share that takes no writes still shows the settings.
  if (!fd.ok() && create && errno != files::kNotRegularFile && errno != EISDIR)
    fd = files::open_read(st.dir, kSettingsFile);
  if (!fd.ok()) return;
  files::text_read(fd.get(), st.settings.bytes.data(), kRecordSize);
}

int save_settings(Station& st) {
  files::Fd fd = files::open_rw_create(st.dir, kSettingsFile);
  if (!fd.ok()) return errno;
  ::lseek(fd.get(), 0, SEEK_SET);
  errno = 0;
  if (!files::text_write(fd.get(), st.settings.bytes.data(), kRecordSize))
    return errno != 0 ? errno : EIO;
  // A network file system may report a failed write only at the close.
  if (::close(fd.release()) != 0 && errno != EINTR) return errno;
  return 0;
}

}  // namespace karvold::settings
