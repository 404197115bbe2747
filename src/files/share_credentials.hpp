// files/share_credentials.hpp - the user, password and domain for a share
// reached through a URL, read only from a file the user names (the format
// SMB tools take with -A: "username = ...", "password = ...", "domain = ..."
// lines). Never from a URL, the command line or a record.
#pragma once
#include <optional>
#include <string>
#include <string_view>

namespace karvold::files {

struct ShareCredentials {
  std::string username;
  std::string password;
  std::string domain;  // "" when the file names none
};

struct CredentialsRead {
  std::optional<ShareCredentials> credentials;
  std::string error;  // names the file, and the line where one is at fault
};

// Parses the text of a credentials file; `origin` names it in errors. Blank
// lines and lines starting with '#' or ';' are skipped; spaces round the key
// and the value are dropped; a CR before the LF is dropped. A key other than
// the three, a line without '=', a key given twice, a NUL byte, or no
// username: refused.
CredentialsRead parse_credentials(std::string_view text, std::string_view origin);
// Reads and parses the file at `path` (at most 64 KiB, a regular file that
// only its owner may read or write: any group or other bit is refused).
CredentialsRead read_credentials_file(const std::string& path);

}  // namespace karvold::files
