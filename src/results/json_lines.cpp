// results/json_lines.cpp - tolerant JSON Lines reading and load gathering.
#include "results/json_lines.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <memory>

namespace karvold::results {

using nlohmann::json;

JsonLines parse_json_lines(std::string_view text) {
  JsonLines out;
  std::size_t pos = 0, number = 0;
  while (pos < text.size()) {
    ++number;
    std::size_t end = text.find('\n', pos);
    const bool terminated = end != std::string_view::npos;
    if (!terminated) end = text.size();
    const auto line = text.substr(pos, end - pos);
    pos = end + 1;
    if (line.find_first_not_of(" \t\r") == std::string_view::npos) continue;
    json v = json::parse(line, nullptr, false);
    if (v.is_discarded()) {
      out.skipped.push_back({number, terminated ? "not valid JSON" : "no line end (truncated)"});
      continue;
    }
    out.values.push_back(std::move(v));
  }
  return out;
}

namespace {

// Opens a regular file of the shared directory for reading: not through a
// link (a planted name must not pull another file's lines in), never waiting
// on a FIFO. On failure errno says why (EINVAL for a file that is not regular).
files::Fd open_lines(const files::SharedDir& dir, const char* name, struct stat& sb) {
  files::Fd fd(::openat(dir.fd(), name, O_RDONLY | O_NONBLOCK | O_NOFOLLOW | O_CLOEXEC));
  if (fd.ok() && ::fstat(fd.get(), &sb) == 0 && !S_ISREG(sb.st_mode)) {
    fd.close();
    errno = EINVAL;
  }
  return fd;
}

JsonLines read_error(int error) {
  JsonLines out;
  out.error = error;
  return out;
}

// Up to `limit` bytes from the file's offset `from`; false on a read error.
bool read_from(int fd, off_t from, std::size_t limit, std::string& text) {
  char buf[65536];
  while (text.size() < limit) {
    const ssize_t got = ::pread(fd, buf, std::min(sizeof buf, limit - text.size()),
                                from + static_cast<off_t>(text.size()));
    if (got < 0) return false;
    if (got == 0) break;
    text.append(buf, static_cast<std::size_t>(got));
  }
  return true;
}

}  // namespace

JsonLines read_json_lines(const files::SharedDir& dir, const char* name, std::size_t limit) {
  struct stat sb {};
  files::Fd fd = open_lines(dir, name, sb);
  if (!fd.ok()) return read_error(errno);
  std::string text;
  if (!read_from(fd.get(), 0, limit, text)) return read_error(errno);
  return parse_json_lines(text);
}

JsonLines read_json_lines_tail(const files::SharedDir& dir, const char* name, std::size_t tail) {
  struct stat sb {};
  files::Fd fd = open_lines(dir, name, sb);
  if (!fd.ok()) return read_error(errno);
  const off_t from =
      sb.st_size > static_cast<off_t>(tail) ? sb.st_size - static_cast<off_t>(tail) : 0;
  std::string text;
  if (!read_from(fd.get(), from, tail, text)) return read_error(errno);
  if (from > 0) {
    // Begun inside a line unless the byte before the tail ends one.
    char before = 0;
    const bool line_start = ::pread(fd.get(), &before, 1, from - 1) == 1 && before == '\n';
    if (!line_start) {
      const std::size_t nl = text.find('\n');
      text.erase(0, nl == std::string::npos ? text.size() : nl + 1);
    }
  }
  return parse_json_lines(text);
}

std::string read_error_text(int error) {
  if (error == ELOOP) return "is a symbolic link (not followed)";
  if (error == EINVAL) return "is not a regular file";
  return std::strerror(error);
}

std::string load_record_file(int station) {
  return "load" + std::to_string(station) + ".jsonl";
}

std::vector<GatheredLoad> gather_load_records(const files::SharedDir& dir,
                                              std::vector<std::string>* skipped) {
  std::vector<GatheredLoad> out;
  const int fd = ::openat(dir.fd(), ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return out;
  std::unique_ptr<DIR, int (*)(DIR*)> d(::fdopendir(fd), ::closedir);
  if (!d) {
    ::close(fd);
    return out;
  }
  std::vector<std::string> names;
  while (const dirent* e = ::readdir(d.get())) {
    const std::string_view n = e->d_name;
    if (n.size() < 11 || n.substr(0, 4) != "load" || n.substr(n.size() - 6) != ".jsonl") continue;
    const auto digits = n.substr(4, n.size() - 10);
    if (digits.empty() || digits.size() > 4 ||
        !std::all_of(digits.begin(), digits.end(), [](char c) { return c >= '0' && c <= '9'; }))
      continue;
    names.emplace_back(n);
  }
  std::sort(names.begin(), names.end());
  for (const auto& name : names) {
    const JsonLines lines = read_json_lines(dir, name.c_str());
    if (skipped) {
      if (lines.error) skipped->push_back(name + ": " + read_error_text(lines.error));
      for (const auto& s : lines.skipped)
        skipped->push_back(name + ":" + std::to_string(s.line) + ": " + s.reason);
    }
    for (const auto& v : lines.values) {
      const std::string kind = v.is_object() && v.contains("kind") && v["kind"].is_string()
                                   ? v["kind"].get<std::string>()
                                   : std::string();
      if (kind == kClockKind) continue;  // a run's clock probe, no record
      if (kind != "load") {
        if (skipped)
          skipped->push_back(
              name + ": " +
              (kind.empty() ? std::string("a line without a kind") : "a " + kind + " record") +
              ", not a load record");
        continue;
      }
      try {
        out.push_back({v.get<LoadRecord>(), name});
      } catch (const json::exception& e) {
        if (skipped) skipped->push_back(name + ": a load record that does not read: " + e.what());
      }
    }
  }
  return out;
}

}  // namespace karvold::results
