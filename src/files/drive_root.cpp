// files/drive_root.cpp - the drive root by walking ".." up to the mount point.
#include "files/drive_root.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <vector>

namespace karvold::files {

namespace {

#ifdef O_PATH
constexpr int kDirFlags = O_PATH | O_DIRECTORY | O_CLOEXEC;  // needs no read right
#else
constexpr int kDirFlags = O_RDONLY | O_DIRECTORY | O_CLOEXEC;
#endif

struct Identity {
  dev_t dev = 0;
  ino_t ino = 0;
  std::uint64_t mount_id = 0;  // 0: not known
  bool mount_root = false;     // the file system says this is a mount point
};

bool identify(int fd, Identity& id) {
  struct stat st;
  if (::fstat(fd, &st) != 0) return false;
  id.dev = st.st_dev;
  id.ino = st.st_ino;
#if defined(__linux__) && defined(STATX_MNT_ID)
  // Mount ids tell a bind mount from its parent, which st_dev cannot.
  struct statx sx;
  if (::statx(fd, "", AT_EMPTY_PATH, STATX_MNT_ID, &sx) == 0) {
    if (sx.stx_mask & STATX_MNT_ID) id.mount_id = sx.stx_mnt_id;
#ifdef STATX_ATTR_MOUNT_ROOT
    if (sx.stx_attributes_mask & STATX_ATTR_MOUNT_ROOT)
      id.mount_root = (sx.stx_attributes & STATX_ATTR_MOUNT_ROOT) != 0;
#endif
  }
#endif
  return true;
}

bool same_file_system(const Identity& a, const Identity& b) {
  if (a.dev != b.dev) return false;
  return a.mount_id == 0 || b.mount_id == 0 || a.mount_id == b.mount_id;
}

bool can_create_in(int dirfd) {
  return ::faccessat(dirfd, ".", W_OK | X_OK, AT_EACCESS) == 0;
}

}  // namespace

Fd open_drive_root(const SharedDir& dir) {
  Fd cur(::openat(dir.fd(), ".", kDirFlags));
  if (!cur.ok()) return cur;
  Identity id;
  if (!identify(cur.get(), id)) return cur;

  // chain[0] is the shared directory, chain.back() the mount point.
  std::vector<Fd> chain;
  for (int depth = 0; depth < 4096 && !id.mount_root; ++depth) {
    Fd parent(::openat(cur.get(), "..", kDirFlags));
    Identity pid;
    if (!parent.ok() || !identify(parent.get(), pid)) break;
    if (pid.dev == id.dev && pid.ino == id.ino) break;  // "/" is its own parent
    if (!same_file_system(id, pid)) break;
    chain.push_back(std::move(cur));
    cur = std::move(parent);
    id = pid;
  }
  chain.push_back(std::move(cur));

  for (auto it = chain.rbegin(); it != chain.rend(); ++it)
    if (can_create_in(it->get())) return std::move(*it);
  return std::move(chain.front());
}

}  // namespace karvold::files
