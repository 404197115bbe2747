// files/share_files.cpp - PosixShare: the shared-file operations over a mount.
#include "files/share_files.hpp"

#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "files/append.hpp"

namespace karvold::files {

// Turns each operation on a name into a call relative to the directory held in dir_, while
// transfers and commit unwrap the File and go to the header's static overloads taking a plain
// descriptor.
int PosixShare::open(const char* name, ShareOpen mode, File& f) {
  f = mode == ShareOpen::read ? open_read(dir_, name) : open_rw_create(dir_, name);
  return f.ok() ? 0 : errno;
}

std::int64_t PosixShare::read_at(File& f, void* buf, std::size_t n, std::int64_t offset) {
  return read_at(f.get(), buf, n, offset);
}

std::int64_t PosixShare::write_at(File& f, const void* buf, std::size_t n, std::int64_t offset) {
  return write_at(f.get(), buf, n, offset);
}

int PosixShare::commit(File& f) {
  return commit(f.get());
}

int PosixShare::close(File& f) {
  if (!f.ok()) return 0;
  // release() gives up ownership first, so the File cannot close the same descriptor number again
  // later.
  return ::close(f.release()) == 0 ? 0 : errno;
}

int PosixShare::append_line(const char* name, std::string_view line, std::int64_t* offset) {
  return files::append_line(dir_, name, line, offset);
}

int PosixShare::stat(const char* name, ShareStat& st) {
  struct stat sb {};
  if (::fstatat(dir_.fd(), name, &sb, AT_SYMLINK_NOFOLLOW) != 0) return errno;
  st.size = sb.st_size;
  // Widened before multiplying: 2 s and 5 ns give 2'000'000'005.
  st.mtime_ns = static_cast<std::int64_t>(sb.st_mtim.tv_sec) * 1'000'000'000 + sb.st_mtim.tv_nsec;
  st.regular = S_ISREG(sb.st_mode);
  return 0;
}

int PosixShare::unlink(const char* name) {
  return ::unlinkat(dir_.fd(), name, 0) == 0 ? 0 : errno;
}

int PosixShare::list(std::vector<std::string>& names) {
  // Opened afresh because closedir() closes the descriptor it was given, and dir_ must stay open.
  const int fd = ::openat(dir_.fd(), ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return errno;
  DIR* d = ::fdopendir(fd);
  if (!d) {
    const int e = errno;
    ::close(fd);
    return e;
  }
  names.clear();
  // readdir() returns null both at the end and on failure; only errno tells them apart, so it
  // starts at 0.
  errno = 0;
  while (const dirent* e = ::readdir(d)) {
    if (std::strcmp(e->d_name, ".") != 0 && std::strcmp(e->d_name, "..") != 0)
      names.emplace_back(e->d_name);
  }
  // Saved before closedir() can overwrite it; on failure, names keeps the entries read so far.
  const int e = errno;
  ::closedir(d);
  return e;
}

}  // namespace karvold::files
