// files/append.hpp - the one way the program appends to a file in the shared
// directory: opened for reading and writing (some SMB clients fail write-only
// appends), never through a symbolic link, never waiting on a FIFO, only a
// regular file, and the whole data in one write(2) in append mode, so that
// writers on one client never interleave within a line.
#pragma once
#include <cstdint>
#include <string>
#include <string_view>

#include "files/dos_files.hpp"

namespace karvold::files {

// Appends `data` with one write. Returns 0, or the errno of the failure:
// ELOOP for a symbolic link, EISDIR for a directory, EINVAL for any other
// file that is not a regular one (FIFO, device, socket), EACCES/EROFS for a
// read-only file, ENOSPC/EDQUOT when the disk is full. Where the disk takes
// only part of the data, the rest is tried once for its errno and the part
// written is cut off again when no other writer appended behind it.
// `offset`, when given, receives the byte offset at which the data begins.
int append_all(const SharedDir& dir, const char* name, std::string_view data,
               std::int64_t* offset = nullptr);

// Appends one JSON Lines record: `line` (a '\n' is added when it has none),
// preceded by a '\n' when the file's last byte is not one (a writer that died
// mid-line), so the new record always starts on a line of its own. Still one
// write. Same results as append_all; `offset` is that of the record itself.
int append_line(const SharedDir& dir, const char* name, std::string_view line,
                std::int64_t* offset = nullptr);

// DOS text mode as text_write writes it (each LF as CR LF), as one buffer for
// append_all: a report block in text mode in a single write.
std::string text_mode(std::string_view data);

// A short reason for append_all's result, for the screen and the records.
std::string append_error_text(int error);

}  // namespace karvold::files
