// cli/series.cpp - the order, identifiers and directory rules of a series.
#include "cli/series.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <random>

namespace karvold::cli {

// Entry i of round k is directory (k + i) % dirs: 3 directories and 2 trials give 0 1 2, 1 2 0. No
// directories or no trials give an empty order; the test also keeps a negative `trials` from
// becoming a huge size in the cast.
std::vector<std::size_t> interleaved_order(std::size_t dirs, int trials) {
  std::vector<std::size_t> order;
  if (dirs == 0 || trials <= 0) return order;
  order.reserve(dirs * static_cast<std::size_t>(trials));
  for (std::size_t round = 0; round < static_cast<std::size_t>(trials); ++round)
    for (std::size_t i = 0; i < dirs; ++i) order.push_back((round + i) % dirs);
  return order;
}

std::vector<std::string> series_ids(const std::string& host, std::int64_t start_utc_ns,
                                    std::size_t n) {
  const auto secs = static_cast<std::time_t>(start_utc_ns / 1'000'000'000);
  std::tm utc{};
  gmtime_r(&secs, &utc);
  char when[32];
  std::strftime(when, sizeof when, "%Y%m%dT%H%M%SZ", &utc);
  std::random_device rd;
  std::vector<std::string> ids;
  // Host and time are the same in all identifiers of one call, so only the random tail can part
  // them; a tail drawn twice is drawn again.
  while (ids.size() < n) {
    char tail[16];
    std::snprintf(tail, sizeof tail, "%08x", static_cast<unsigned>(rd()));
    std::string id = (host.empty() ? std::string("host") : host) + "-" + when + "-" + tail;
    bool taken = false;
    for (const std::string& other : ids) taken = taken || other == id;
    if (!taken) ids.push_back(std::move(id));
  }
  return ids;
}

// Returns the first reason found, taking the paths in the order given.
std::optional<std::string> refuse_series_dirs(const std::vector<std::string>& paths) {
  if (paths.size() < 2 || paths.size() > kMostDirs)
    return "takes 2.." + std::to_string(kMostDirs) + " directories parted by commas (" +
           std::to_string(paths.size()) + " given)";
  struct stat here {};
  if (::stat(".", &here) != 0)
    return std::string("the current directory cannot be read: ") + std::strerror(errno);
  // seen[k] belongs to paths[k]: a path is either added at the end of its turn or ends the
  // function. The message about a repeated directory relies on this.
  std::vector<struct stat> seen;
  for (std::size_t i = 0; i < paths.size(); ++i) {
    const std::string& p = paths[i];
    struct stat sb {};
    if (p.empty()) return std::string("--dirs names an empty path");
    if (::stat(p.c_str(), &sb) != 0) return p + ": " + std::strerror(errno);
    if (!S_ISDIR(sb.st_mode)) return p + ": not a directory";
    // AT_EACCESS asks for the effective user, the one that creating files goes by. A directory
    // needs both write and search permission before a file can be made in it.
    if (::faccessat(AT_FDCWD, p.c_str(), W_OK | X_OK, AT_EACCESS) != 0)
      return p + ": not writable (" + std::strerror(errno) + ")";
    for (std::size_t k = 0; k < seen.size(); ++k)
      if (seen[k].st_dev == sb.st_dev && seen[k].st_ino == sb.st_ino)
        return p + ": the same directory as " + paths[k] + " (each series needs its own)";
    if (sb.st_dev != here.st_dev)
      return p +
             ": on another file system than the current directory, the share the load "
             "stations watch";
    seen.push_back(sb);
  }
  return std::nullopt;
}

}  // namespace karvold::cli
