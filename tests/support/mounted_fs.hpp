// tests/support/mounted_fs.hpp - a file system of its own for one test: a
// tmpfs of a given size, or an ext4 image on a loop device (of 512- or
// 4096-byte sectors), mounted on a fresh
// directory and removed again at the end. Needs root (mount); where the
// machine cannot make one, make() says why and the test skips.
#pragma once
#include <cstddef>
#include <memory>
#include <string>

namespace karvold::testing {

class MountedFs {
 public:
  // ext4_4k_sectors: ext4 on a loop device of 4096-byte logical sectors,
  // where direct I/O of 512 bytes is refused and of 4096 taken.
  enum class Kind { tmpfs, ext4, ext4_4k_sectors };
  // nullptr, with `why`, when it cannot be made here.
  static std::unique_ptr<MountedFs> make(Kind kind, std::size_t megabytes, std::string& why);
  ~MountedFs();
  MountedFs(const MountedFs&) = delete;
  MountedFs& operator=(const MountedFs&) = delete;

  // The mount point: the drive root of every directory below it.
  const std::string& path() const { return mount_point_; }
  std::string file(const std::string& name) const { return mount_point_ + "/" + name; }
  // Makes a directory below the mount point (the shared directory of a test).
  std::string make_dir(const std::string& name) const;
  // Remounts read-only or read-write again; false when the system refused.
  bool remount(bool read_only) const;

 private:
  MountedFs() = default;
  std::string base_;         // the temporary directory holding all of it
  std::string mount_point_;  // base_/mnt
  std::string image_;        // base_/fs.img for ext4
};

}  // namespace karvold::testing
