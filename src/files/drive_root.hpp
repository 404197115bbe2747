// files/drive_root.hpp - "the root directory of the current drive": the mount
// point of the file system holding the shared directory or, where this user
// cannot create files there, the highest directory above the shared directory
// on that file system where they can. Knows nothing of screens or settings.
#pragma once
#include "files/dos_files.hpp"

namespace karvold::files {

// Opens the drive root of `dir` as a directory handle. Walks up from `dir`
// through ".." (so no path text is involved) to the mount point, then takes
// the highest directory of that chain this user may create files in; where
// none is writable, `dir` itself, so the caller's create reports the reason.
// fd is -1 and errno set only when `dir` cannot be opened at all.
Fd open_drive_root(const SharedDir& dir);

}  // namespace karvold::files
