// files/temp_files.hpp - the temporary files this station created and still
// holds (the evaluation test file, a private load file), so that a signal or
// the break key can remove them on the way out. Async-signal-safe removal.
#pragma once

namespace karvold::files {

// Registers a file (name relative to dirfd) for removal on abnormal exit;
// `fd`, this station's open handle of it, is closed before the unlink (an SMB
// server refuses to delete a file that a client holds open without delete
// sharing, and such a client never asks for it). Returns a slot number, or
// -1 when every slot is taken.
int hold_temp_file(int dirfd, const char* name, int fd = -1);
// Forgets a slot (the owner removed the file itself).
void release_temp_file(int slot);
// Closes and unlinks every held file. Only async-signal-safe calls; safe in a handler.
void remove_held_temp_files();

}  // namespace karvold::files
