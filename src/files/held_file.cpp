// files/held_file.cpp - open, hold, close and remove.
#include "files/held_file.hpp"

#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "files/temp_files.hpp"

namespace karvold::files {

bool HeldFile::open(int dirfd, const char* name, std::span<const std::size_t> sizes,
                    int extra_flags) {
  // A file still held goes first, while name_ and dirfd_ still name it; the lines below overwrite
  // both.
  close_and_delete();
  if (std::strlen(name) >= sizeof name_) {
    errno = ENAMETOOLONG;
    return false;
  }
  std::strcpy(name_, name);
  dirfd_ = dirfd;
  file_ = open_server_file(SharedDir(dirfd), name_, sizes, extra_flags);
  if (!file_.fd.ok()) return false;
  slot_ = hold_temp_file(dirfd_, name_, file_.fd.get());
  return true;
}

void HeldFile::close_and_delete() {
  if (!file_.fd.ok()) return;
  file_.fd.close();
  ::unlinkat(dirfd_, name_, 0);
  // Let go only after the unlink, so a signal arriving between the two steps still finds the name
  // held for removal.
  release_temp_file(slot_);
  slot_ = -1;
}

}  // namespace karvold::files
