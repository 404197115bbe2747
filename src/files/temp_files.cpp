// files/temp_files.cpp - a fixed table of held temporary files.
#include "files/temp_files.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <csignal>
#include <cstring>

namespace karvold::files {

namespace {
// Records up to four temporary files so that one call can close and unlink those still held;
// holding returns the slot index that releasing takes.
struct Slot {
  volatile sig_atomic_t used = 0;
  int dirfd = AT_FDCWD;
  int fd = -1;
  char name[4096] = {};
};
Slot slots[4];
}  // namespace

int hold_temp_file(int dirfd, const char* name, int fd) {
  for (int i = 0; i < 4; ++i) {
    Slot& s = slots[i];
    if (s.used) continue;
    if (std::strlen(name) >= sizeof s.name) return -1;
    s.dirfd = dirfd;
    s.fd = fd;
    std::strcpy(s.name, name);
    // Set last, because removal acts on whatever slot is marked used.
    s.used = 1;
    return i;
  }
  return -1;
}

// Forgets the file without closing or deleting it; a failed hold's -1 is ignored.
void release_temp_file(int slot) {
  if (slot >= 0 && slot < 4) slots[slot].used = 0;
}

void remove_held_temp_files() {
  for (Slot& s : slots) {
    if (!s.used) continue;
    if (s.fd >= 0) ::close(s.fd);
    ::unlinkat(s.dirfd, s.name, 0);
    s.used = 0;
  }
}

}  // namespace karvold::files
