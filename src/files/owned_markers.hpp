// files/owned_markers.hpp - the marker files this station holds a duty for
// while it is in a given state (the "flag.use" it took in the FILE dialog,
// the "flag.srt" it raised for its test, the "flag.fin" it must raise or
// remove), so that a station ended by a signal or the break key leaves the
// markers as its regular path would have. Async-signal-safe on the way out.
#pragma once

namespace karvold::files {

enum class MarkerDuty {
  remove,  // delete the name on the way out (a link is removed, never its target)
  raise,   // create it (empty, never through a link) on the way out
};

// Duties held at once: a station's few, or a series' two per directory.
inline constexpr int kMarkerSlots = 24;

// Registers the duty for `name` (relative to dirfd; the text must outlive the
// registration: the marker names are constants). Returns a slot number, or -1
// when every slot is taken.
int own_marker(int dirfd, const char* name, MarkerDuty duty);
// Drops a duty (the regular path did it itself). -1 is ignored.
void disown_marker(int slot);
// Drops every duty (tests; a station that starts over).
void disown_all_markers();
// Carries out every registered duty, slot by slot (slots are taken lowest
// free first), then drops them.
// Only async-signal-safe calls; safe in a handler.
void withdraw_owned_markers();

}  // namespace karvold::files
