// files/share_credentials.cpp - reading a credentials file.
#include "files/share_credentials.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

namespace karvold::files {
namespace {

// Turns a small "key = value" text into a username, password and domain, or into one error
// message. read_credentials_file checks the opened file before reading it whole, then hands the
// text to parse_credentials with the path as the origin for messages. The parser gives up at the
// first bad line, so a failed result never carries half-filled credentials.
std::string_view trim(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  // '\r' is dropped at the end only, so lines ending in CRLF read like the others.
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t' || s.back() == '\r'))
    s.remove_suffix(1);
  return s;
}

constexpr std::size_t kMaxCredentialsFile = 64 * 1024;

}  // namespace

CredentialsRead parse_credentials(std::string_view text, std::string_view origin) {
  ShareCredentials c;
  bool seen[3] = {false, false, false};
  int line_no = 0;
  auto fail = [&](const std::string& why) {
    return CredentialsRead{std::nullopt,
                           std::string(origin) + ":" + std::to_string(line_no) + ": " + why};
  };
  while (!text.empty()) {
    ++line_no;
    const auto nl = text.find('\n');
    std::string_view line = trim(text.substr(0, nl));
    // A last line without '\n' leaves text empty, which ends the loop.
    text = nl == std::string_view::npos ? "" : text.substr(nl + 1);
    // A NUL would end the name or password where the library reads it.
    if (line.find('\0') != std::string_view::npos)
      return fail("holds a NUL byte (a text file has none)");
    if (line.empty() || line.front() == '#' || line.front() == ';') continue;
    // The first '=' splits the line, so "password = a=b" gives the password "a=b"; blanks around a
    // value are lost.
    const auto eq = line.find('=');
    if (eq == std::string_view::npos) return fail("not a \"key = value\" line");
    const std::string_view key = trim(line.substr(0, eq));
    const std::string_view value = trim(line.substr(eq + 1));
    static constexpr std::string_view kKeys[] = {"username", "password", "domain"};
    std::string* fields[] = {&c.username, &c.password, &c.domain};
    int k = 0;
    while (k < 3 && key != kKeys[k]) ++k;
    if (k == 3)
      return fail("unknown key \"" + std::string(key) + "\" (username, password, domain)");
    // A flag and not the field's content tells a repeat, so a second "domain" is refused even
    // after an empty one.
    if (seen[k]) return fail(std::string(key) + " is given twice");
    seen[k] = true;
    *fields[k] = std::string(value);
  }
  // Catches both a missing username line and one with an empty value; password and domain may stay
  // empty.
  if (c.username.empty()) {
    line_no = 0;
    return CredentialsRead{std::nullopt, std::string(origin) + ": names no username"};
  }
  return CredentialsRead{std::move(c), ""};
}

CredentialsRead read_credentials_file(const std::string& path) {
  // With O_NONBLOCK, opening a FIFO does not wait for a writer; the file type check below then
  // refuses it.
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
  if (fd < 0) return CredentialsRead{std::nullopt, path + ": " + std::strerror(errno)};
  struct stat sb {};
  std::string text;
  std::string error;
  // Checked on the descriptor, so the answers concern the very file that is read. Mode 0640 leaves
  // 040 after the mask and is refused; 0600 and 0400 pass.
  if (::fstat(fd, &sb) != 0 || !S_ISREG(sb.st_mode)) {
    error = path + ": not a regular file";
  } else if ((sb.st_mode & 077) != 0) {
    // As ssh refuses a key that others could read: the password would be
    // theirs too, and one that others could write would be theirs to choose.
    char mode[8];
    std::snprintf(mode, sizeof mode, "%04o", static_cast<unsigned>(sb.st_mode & 07777));
    error = path + ": mode " + mode +
            " lets others than its owner read or write the password; make it the owner's "
            "alone (chmod 600 " +
            path + ")";
  } else if (static_cast<std::size_t>(sb.st_size) > kMaxCredentialsFile) {
    error = path + ": too large for a credentials file";
  } else {
    char buf[4096];
    for (;;) {
      const ssize_t n = ::read(fd, buf, sizeof buf);
      if (n < 0 && errno == EINTR) continue;
      if (n < 0) {
        error = path + ": " + std::strerror(errno);
        break;
      }
      if (n == 0) break;
      text.append(buf, static_cast<std::size_t>(n));
      // The file may grow after fstat, so the limit is applied again to the bytes received.
      if (text.size() > kMaxCredentialsFile) {
        error = path + ": too large for a credentials file";
        break;
      }
    }
  }
  ::close(fd);
  if (!error.empty()) return CredentialsRead{std::nullopt, error};
  return parse_credentials(text, path);
}

}  // namespace karvold::files
