// files/share_url.hpp - a shared directory named by a URL, reached through a
// protocol's client library instead of a mount: smb://HOST[:PORT]/SHARE/DIR
// and nfs://HOST/EXPORT/DIR[?nfsport=N]. Credentials never come from a URL
// (see share_credentials.hpp). Pure parsing: no network, no files.
#pragma once
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace karvold::files {

enum class ShareScheme { smb, nfs };

struct ShareUrl {
  ShareScheme scheme = ShareScheme::smb;
  std::string host;   // a name or an IPv4 address, or an IPv6 address without its brackets
  int port = 0;       // 0: the protocol's own (445, 2049)
  std::string share;  // the SMB share, or the first component of the NFS export
  std::vector<std::string> dirs;  // the directory below it, one decoded component each
  // The URL again in its plain form (lower-case scheme, brackets round an
  // IPv6 host, components percent-encoded where needed), for messages and records.
  std::string text() const;
  // "/SHARE/DIR..." with decoded components: the path below the server.
  std::string path() const;
  // The port actually used: `port`, or the protocol's own.
  int effective_port() const;
};

struct ShareUrlParse {
  std::optional<ShareUrl> url;
  std::string error;  // why not, as a short sentence, when url is empty
};

// Parses `text`. Refused: a scheme other than smb or nfs (any case), a
// user or password before the host, no host, a port that is not 1-65535, a
// port in an NFS URL's host part (libnfs takes it as ?nfsport=N), a query
// other than nfsport on an NFS URL or any query on an SMB URL, a fragment, no
// share, and path components that are "." or "..", empty inside the path,
// or hold a control byte or an encoded '/' or '\'.
ShareUrlParse parse_share_url(std::string_view text);

// Percent-encodes every byte outside the URL's unreserved set (letters,
// digits, "-._~"), for a path component handed to a client library.
std::string percent_encode(std::string_view component);

}  // namespace karvold::files
