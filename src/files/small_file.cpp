// files/small_file.cpp - see small_file.hpp.
#include "files/small_file.hpp"

#include <fcntl.h>
#include <unistd.h>

#include "files/dos_files.hpp"

namespace karvold::files {

// Gathers the file in memory until it ends or `limit` is reached; a failed read discards what came
// before.
std::optional<std::string> read_small_file(const std::string& path, std::size_t limit) {
  Fd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY));
  if (!fd.ok()) return std::nullopt;
  std::string out;
  char buf[4096];
  while (out.size() < limit) {
    const ssize_t got = ::read(fd.get(), buf, sizeof buf);
    if (got < 0) return std::nullopt;
    if (got == 0) break;
    out.append(buf, static_cast<std::size_t>(got));
  }
  // Whole buffers are appended, so a limit of 5000 can gather 8192 bytes before this cut.
  if (out.size() > limit) out.resize(limit);
  return out;
}

}  // namespace karvold::files
