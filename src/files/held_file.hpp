// files/held_file.hpp - a file of this station's own that must not outlive
// the run: the evaluation test file, a private load file. While open it is
// held for removal on a signal; close_and_delete() closes, unlinks and lets go.
#pragma once
#include <fcntl.h>

#include <cstddef>
#include <initializer_list>
#include <span>

#include "files/server_io.hpp"

namespace karvold::files {

class HeldFile {
 public:
  HeldFile() = default;
  ~HeldFile() { close_and_delete(); }
  HeldFile(const HeldFile&) = delete;
  HeldFile& operator=(const HeldFile&) = delete;

  // Opens `name` (relative to `dirfd`, which must stay open while the file
  // is held) as open_server_file does, and holds it. False, errno set, when
  // the open failed. Names longer than 15 bytes are refused (ENAMETOOLONG).
  bool open(int dirfd, const char* name, std::span<const std::size_t> sizes, int extra_flags = 0);
  bool open(int dirfd, const char* name, std::initializer_list<std::size_t> sizes,
            int extra_flags = 0) {
    return open(dirfd, name, std::span<const std::size_t>(sizes.begin(), sizes.size()),
                extra_flags);
  }

  bool ok() const { return file_.fd.ok(); }
  int fd() const { return file_.fd.get(); }  // -1 when not open
  const ServerFile& file() const { return file_; }
  const char* name() const { return name_; }

  // Removes only a file this object opened: a name that could not be opened
  // (a planted link, another user's file) is left alone.
  void close_and_delete();

 private:
  int dirfd_ = AT_FDCWD;
  char name_[16] = {};
  ServerFile file_;
  int slot_ = -1;
};

}  // namespace karvold::files
