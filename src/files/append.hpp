// files/append.hpp - one whole append to a shared record file (timed.dat):
// the bytes go in at the file's end in one piece, or the reason comes back.
#pragma once
#include <cstddef>

#include "files/dos_files.hpp"

namespace karvold::files {

// Appends `n` bytes to `name` in `dir`, created (mode 0666 less umask) when
// absent. Opened for reading and writing in append mode (a write-only append
// fails on some network file system clients), never through a symbolic link,
// without waiting, and used only when it is a regular file. Writes the whole
// buffer (a short write is continued) and closes the file, whose close reports
// what a network file system could not write. Returns 0, or the errno of the
// first failure (kNotRegularFile for a FIFO or device of that name).
int append_all(const SharedDir& dir, const char* name, const void* data, std::size_t n);

}  // namespace karvold::files
