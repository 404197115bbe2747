// tests/support/mounted_fs.cpp - tmpfs and loop-mounted ext4 for fault tests.
#include "support/mounted_fs.hpp"

#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>

namespace karvold::testing {

namespace {
// Makes a small file system for a test and takes it down with the object. make() creates a scratch
// directory under /tmp holding the mount point and, for ext4, an image file that shell commands
// format and mount. A failure puts its reason in `why` and returns null; the destructor of the
// half-built object then removes what was left behind.
std::string quote(const std::string& s) {
  std::string q = "'";
  // A single quote cannot be escaped inside single quotes, so the string is closed, an escaped
  // quote added and the string reopened: it's becomes 'it'\''s'.
  for (char c : s) q += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return q + "'";
}
}  // namespace

std::unique_ptr<MountedFs> MountedFs::make(Kind kind, std::size_t megabytes, std::string& why) {
  if (::geteuid() != 0) {
    why = "mounting a file system needs root";
    return nullptr;
  }
  // Owned from the start, so each early return below runs the destructor. Until mkdtemp succeeds
  // both paths are empty and it removes nothing.
  std::unique_ptr<MountedFs> fs(new MountedFs);
  char tmpl[] = "/tmp/karvold-fs-XXXXXX";
  if (::mkdtemp(tmpl) == nullptr) {
    why = std::string("mkdtemp: ") + std::strerror(errno);
    return nullptr;
  }
  fs->base_ = tmpl;
  fs->mount_point_ = fs->base_ + "/mnt";
  ::mkdir(fs->mount_point_.c_str(), 0755);
  if (kind == Kind::tmpfs) {
    const std::string opts = "size=" + std::to_string(megabytes) + "m,mode=0755";
    if (::mount("karvold-test", fs->mount_point_.c_str(), "tmpfs", 0, opts.c_str()) != 0) {
      why = std::string("mount tmpfs: ") + std::strerror(errno);
      // Nothing was mounted, and an empty path makes the destructor skip the unmount.
      fs->mount_point_.clear();
      return nullptr;
    }
    return fs;
  }
  fs->image_ = fs->base_ + "/fs.img";
  if (kind == Kind::ext4_4k_sectors) {
    // The loop device is detached while mounted: the kernel then frees it at
    // the unmount (autoclear).
    const std::string cmd = "truncate -s " + std::to_string(megabytes) + "M " + quote(fs->image_) +
                            " && L=$(losetup --find --show --sector-size 4096 " +
                            quote(fs->image_) + ") && { mkfs.ext4 -q -F $L >/dev/null 2>&1 && " +
                            "mount $L " + quote(fs->mount_point_) +
                            " 2>/dev/null; s=$?; losetup -d $L; exit $s; }";
    // The script passes through two shells, hence the second quoting. It saves the status in `s`
    // before detaching the loop device, so a failed mkfs or mount is not hidden by a successful
    // losetup -d.
    if (std::system(("sh -c " + quote(cmd)).c_str()) != 0) {
      why = "no ext4 on a loop device of 4096-byte sectors here (losetup --sector-size)";
      // Names a path that is never created, so the destructor's unmount fails without effect.
      fs->mount_point_ = fs->base_ + "/mnt-unmounted";
      return nullptr;
    }
    return fs;
  }
  const std::string cmd = "truncate -s " + std::to_string(megabytes) + "M " + quote(fs->image_) +
                          " && mkfs.ext4 -q -F " + quote(fs->image_) +
                          " >/dev/null 2>&1 && mount -o loop " + quote(fs->image_) + " " +
                          quote(fs->mount_point_) + " 2>/dev/null";
  if (std::system(cmd.c_str()) != 0) {
    why = "no loop-mounted ext4 here (mkfs.ext4 or a loop device missing)";
    fs->mount_point_ = fs->base_ + "/mnt-unmounted";
    return nullptr;
  }
  return fs;
}

MountedFs::~MountedFs() {
  // Unmounting comes before the removal, which would otherwise descend into the mounted file
  // system. MNT_DETACH works even while files there are open.
  if (!mount_point_.empty()) ::umount2(mount_point_.c_str(), MNT_DETACH);
  std::error_code ec;
  std::filesystem::remove_all(base_, ec);
}

std::string MountedFs::make_dir(const std::string& name) const {
  const std::string p = file(name);
  ::mkdir(p.c_str(), 0777);
  // The path is returned whether or not mkdir succeeded, for instance when the directory already
  // exists.
  return p;
}

bool MountedFs::remount(bool read_only) const {
  unsigned long flags = MS_REMOUNT;
  if (read_only) flags |= MS_RDONLY;
  // A remount needs no source or type. Going read-only fails, giving false, while a file is open
  // for writing.
  return ::mount(nullptr, mount_point_.c_str(), nullptr, flags, nullptr) == 0;
}

}  // namespace karvold::testing
