// files/pending_line.hpp - one JSON Lines record kept ready for a station that
// a signal ends: the handler appends it with async-signal-safe calls only, by
// the rules of append_line (read and write, no link, regular files only, a
// new line after a damaged one, one write).
#pragma once
#include <string_view>

namespace karvold::files {

// Keeps `line` (a '\n' is added when it has none) to append to `name` in the
// directory `dirfd` (which must stay open) should a signal end the station.
// Replaces a line held before; signals are blocked while the buffers change.
void hold_pending_line(int dirfd, const char* name, std::string_view line);
// Forgets the held line (it was written the ordinary way).
void release_pending_line();
// Appends the held line, once, and forgets it. Only async-signal-safe calls:
// safe in a handler. Returns 0 or the errno of the failure.
int append_pending_line();

}  // namespace karvold::files
