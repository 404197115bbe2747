// files/append.cpp - the append primitive.
#include "files/append.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace karvold::files {

namespace {

// Opens the name for appending; the Fd fails with errno set.
Fd open_append(const SharedDir& dir, const char* name) {
  return keep_if_regular(Fd(::openat(
      dir.fd(), name, O_RDWR | O_APPEND | O_CREAT | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC, 0666)));
}

// One write of the whole data. A regular file takes less only when it cannot
// take more (a full disk, a size limit): the rest is tried once to learn why,
// and when that fails too the part written is cut off again, provided nobody
// appended behind it, so no half line is left for readers.
int write_once(int fd, std::string_view data) {
  const ssize_t got = ::write(fd, data.data(), data.size());
  if (got < 0) return errno;
  const auto done = static_cast<std::size_t>(got);
  if (done == data.size()) return 0;
  const ssize_t rest = ::write(fd, data.data() + done, data.size() - done);
  if (rest >= 0 && static_cast<std::size_t>(rest) == data.size() - done) return 0;
  const int error = rest < 0 ? errno : EIO;
  const off_t end = ::lseek(fd, 0, SEEK_CUR);
  struct stat sb {};
  const off_t written = got + (rest > 0 ? rest : 0);
  if (end >= written && ::fstat(fd, &sb) == 0 && sb.st_size == end)
    if (::ftruncate(fd, end - written) != 0) return error;
  return error;
}

// The close of a network file system's file reports what it could not write.
int close_checked(Fd& fd) {
  if (::close(fd.release()) != 0 && errno != EINTR) return errno;
  return 0;
}

// The offset at which the last `size` bytes written through `fd` begin: in
// append mode the position is the end of this write.
void offset_of_write(int fd, std::size_t size, std::int64_t* offset) {
  if (!offset) return;
  const off_t end = ::lseek(fd, 0, SEEK_CUR);
  *offset = end >= 0 ? static_cast<std::int64_t>(end) - static_cast<std::int64_t>(size) : -1;
}

}  // namespace

int append_all(const SharedDir& dir, const char* name, std::string_view data,
               std::int64_t* offset) {
  Fd fd = open_append(dir, name);
  if (!fd.ok()) return errno;
  const int error = write_once(fd.get(), data);
  if (error == 0) offset_of_write(fd.get(), data.size(), offset);
  return error != 0 ? error : close_checked(fd);
}

int append_line(const SharedDir& dir, const char* name, std::string_view line,
                std::int64_t* offset) {
  Fd fd = open_append(dir, name);
  if (!fd.ok()) return errno;
  std::string out;
  struct stat sb {};
  if (::fstat(fd.get(), &sb) != 0) return errno;
  if (sb.st_size > 0) {
    char last = '\n';
    const ssize_t got = ::pread(fd.get(), &last, 1, sb.st_size - 1);
    if (got < 0) return errno;
    if (got == 1 && last != '\n') out += '\n';
  }
  const std::size_t mended = out.size();
  out.append(line);
  if (out.empty() || out.back() != '\n') out += '\n';
  const int error = write_once(fd.get(), out);
  if (error == 0) offset_of_write(fd.get(), out.size() - mended, offset);
  return error != 0 ? error : close_checked(fd);
}

std::string text_mode(std::string_view data) {
  std::string out;
  out.reserve(data.size() + data.size() / 16);
  for (char c : data) {
    if (c == '\n') out += '\r';
    out += c;
  }
  return out;
}

std::string append_error_text(int error) {
  switch (error) {
    case 0:
      return "written";
    case ELOOP:
      return "is a symbolic link (not followed)";
    case kNotRegularFile:
      return "is not a regular file";
    default:
      return error_text(error);
  }
}

}  // namespace karvold::files
