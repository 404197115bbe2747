// files/owned_markers.cpp - a fixed table of marker duties.
#include "files/owned_markers.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <csignal>

namespace karvold::files {

namespace {
// Marker duties sit in a static array, so registering and withdrawing them allocates nothing; a
// slot's used flag alone decides whether its other fields count, and clearing it drops the duty.
constexpr int kSlots = kMarkerSlots;
struct Slot {
  volatile sig_atomic_t used = 0;
  int dirfd = AT_FDCWD;
  const char* name = nullptr;
  MarkerDuty duty = MarkerDuty::remove;
};
Slot slots[kSlots];
}  // namespace

int own_marker(int dirfd, const char* name, MarkerDuty duty) {
  for (int i = 0; i < kSlots; ++i) {
    Slot& s = slots[i];
    if (s.used) continue;
    s.dirfd = dirfd;
    s.name = name;
    s.duty = duty;
    s.used = 1;  // last: a handler sees the slot only once it is whole
    return i;
  }
  return -1;
}

void disown_marker(int slot) {
  if (slot >= 0 && slot < kSlots) slots[slot].used = 0;
}

void disown_all_markers() {
  for (Slot& s : slots) s.used = 0;
}

void withdraw_owned_markers() {
  for (Slot& s : slots) {
    if (!s.used) continue;
    if (s.duty == MarkerDuty::remove) {
      ::unlinkat(s.dirfd, s.name, 0);
    } else {
      // Without O_EXCL or O_TRUNC, a marker that is already there is accepted and keeps its
      // content.
      const int fd =
          ::openat(s.dirfd, s.name, O_RDWR | O_CREAT | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC, 0666);
      if (fd >= 0) ::close(fd);
    }
    // Cleared only after the duty was attempted, failed or not, so a later call does not repeat
    // it.
    s.used = 0;
  }
}

}  // namespace karvold::files
