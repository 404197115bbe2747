// files/share_url.cpp - parsing smb:// and nfs:// share URLs.
#include "files/share_url.hpp"

#include <charconv>

namespace karvold::files {
namespace {

// Turns share URL text into a scheme, host, port, share and directories, and writes those parts
// back as text. parse_share_url cuts off the query first, then the authority, then splits the
// path, and stops at the first fault with a message. Components are split on '/' while still
// encoded and decoded one at a time afterwards, so an escape cannot add a separator. ShareUrl
// keeps the decoded names; text() encodes them again.
char lower(char c) {
  return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
}

// b must already be lower case, since only a is folded.
bool equals_lower(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i)
    if (lower(a[i]) != b[i]) return false;
  return true;
}

int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  c = lower(c);
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  return -1;
}

bool host_char(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' ||
         c == '.' || c == '_';
}

bool unreserved(unsigned char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' ||
         c == '.' || c == '_' || c == '~';
}

// A port as 1-65535 in decimal digits only; -1 otherwise.
int parse_port(std::string_view s) {
  // Five digits at most keep the value at 99999 or less, so from_chars cannot overflow; 65536
  // passes this test and is refused by the range check below.
  if (s.empty() || s.size() > 5) return -1;
  for (char c : s)
    if (c < '0' || c > '9') return -1;
  int v = 0;
  std::from_chars(s.data(), s.data() + s.size(), v);
  return (v >= 1 && v <= 65535) ? v : -1;
}

ShareUrlParse fail(std::string why) {
  return ShareUrlParse{std::nullopt, std::move(why)};
}

// One path component, percent-decoded; empty optional with `why` set when refused.
std::optional<std::string> decode_component(std::string_view raw, std::string& why) {
  std::string out;
  for (std::size_t i = 0; i < raw.size(); ++i) {
    unsigned char c = static_cast<unsigned char>(raw[i]);
    if (c == '%') {
      // Both digits must lie inside this component: in "a%4" the '%' is at index 1, and 1 + 2 < 3
      // fails, which gives -1.
      const int hi = i + 2 < raw.size() ? hex_value(raw[i + 1]) : -1;
      const int lo = i + 2 < raw.size() ? hex_value(raw[i + 2]) : -1;
      if (hi < 0 || lo < 0) {
        why = "a '%' in the path is not followed by two hex digits";
        return std::nullopt;
      }
      // "%2F" gives 2 * 16 + 15 = 47, which is '/', and is refused below: once decoded it would
      // read as a separator in path().
      c = static_cast<unsigned char>(hi * 16 + lo);
      i += 2;
      if (c == '/' || c == '\\') {
        why = "a path component holds an encoded '/' or '\\'";
        return std::nullopt;
      }
    } else if (c == '\\') {
      why = "the path holds a '\\'; components are separated by '/'";
      return std::nullopt;
    }
    // Applies to decoded bytes too, so "%00" and "%0A" are refused; bytes from 0x80 up pass, which
    // lets UTF-8 names through.
    if (c < 0x20 || c == 0x7f) {
      why = "the path holds a control character";
      return std::nullopt;
    }
    out.push_back(static_cast<char>(c));
  }
  // Checked after decoding, so "%2e%2e" is caught like "..".
  if (out == "." || out == "..") {
    why = "the path holds a \".\" or \"..\" component";
    return std::nullopt;
  }
  return out;
}

}  // namespace

std::string percent_encode(std::string_view component) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out;
  for (char ch : component) {
    // Unsigned, so that a byte such as 0xC3 gives the indexes 12 and 3 below and never a negative
    // one.
    auto c = static_cast<unsigned char>(ch);
    if (unreserved(c)) {
      out.push_back(ch);
    } else {
      out.push_back('%');
      out.push_back(kHex[c >> 4]);
      out.push_back(kHex[c & 15]);
    }
  }
  return out;
}

int ShareUrl::effective_port() const {
  // 0 means the URL gave no port; the scheme's standard one applies then.
  if (port != 0) return port;
  return scheme == ShareScheme::smb ? 445 : 2049;
}

std::string ShareUrl::path() const {
  // Names go in decoded, so this is not URL text: a space stays a space.
  std::string p = "/" + share;
  for (const auto& d : dirs) p += "/" + d;
  return p;
}

std::string ShareUrl::text() const {
  std::string t = scheme == ShareScheme::smb ? "smb://" : "nfs://";
  // A ':' marks an IPv6 host, which the parser stores without its brackets.
  t += host.find(':') != std::string::npos ? "[" + host + "]" : host;
  // The port goes where parse_share_url accepts it: after the host for SMB, as a parameter for
  // NFS. An explicit 445 is written out too.
  if (scheme == ShareScheme::smb && port != 0) t += ":" + std::to_string(port);
  t += "/" + percent_encode(share);
  for (const auto& d : dirs) t += "/" + percent_encode(d);
  if (scheme == ShareScheme::nfs && port != 0) t += "?nfsport=" + std::to_string(port);
  return t;
}

ShareUrlParse parse_share_url(std::string_view text) {
  const auto sep = text.find("://");
  if (sep == std::string_view::npos || sep == 0)
    return fail("not a share URL (smb://HOST[:PORT]/SHARE/DIR or nfs://HOST/EXPORT/DIR)");
  ShareUrl url;
  const std::string_view scheme = text.substr(0, sep);
  if (equals_lower(scheme, "smb")) {
    url.scheme = ShareScheme::smb;
  } else if (equals_lower(scheme, "nfs")) {
    url.scheme = ShareScheme::nfs;
  } else {
    return fail("unknown scheme \"" + std::string(scheme) + "\" (smb:// or nfs://)");
  }
  std::string_view rest = text.substr(sep + 3);
  if (rest.find('#') != std::string_view::npos) return fail("a share URL takes no fragment (#)");
  std::string_view query;
  // The query is cut off before the path is split, so a '?' in a name must be written %3F.
  if (auto q = rest.find('?'); q != std::string_view::npos) {
    query = rest.substr(q + 1);
    rest = rest.substr(0, q);
  }
  const auto slash = rest.find('/');
  std::string_view authority = rest.substr(0, slash);
  std::string_view path = slash == std::string_view::npos ? "" : rest.substr(slash);
  if (authority.find('@') != std::string_view::npos)
    return fail(
        "a share URL holds no user or password; name a credentials file with --credentials");

  std::string_view port_text;
  // Kept apart from port_text so that "HOST:" with nothing after the colon is refused, not taken
  // as having no port.
  bool has_port = false;
  // Brackets keep the address's own colons apart from the one before the port.
  if (!authority.empty() && authority.front() == '[') {
    const auto close = authority.find(']');
    if (close == std::string_view::npos) return fail("an IPv6 host lacks its closing ']'");
    url.host = std::string(authority.substr(1, close - 1));
    for (char c : url.host)
      if (hex_value(c) < 0 && c != ':' && c != '.') return fail("the host is no IPv6 address");
    if (url.host.find(':') == std::string::npos) return fail("the host is no IPv6 address");
    std::string_view after = authority.substr(close + 1);
    if (!after.empty()) {
      if (after.front() != ':') return fail("unexpected text after the host");
      port_text = after.substr(1);
      has_port = true;
    }
  } else {
    const auto colon = authority.find(':');
    url.host = std::string(authority.substr(0, colon));
    if (colon != std::string_view::npos) {
      port_text = authority.substr(colon + 1);
      has_port = true;
    }
    for (char c : url.host)
      if (!host_char(c))
        return fail("the host \"" + url.host + "\" holds a character no host name has");
  }
  if (url.host.empty()) return fail("the URL names no server");
  if (has_port) {
    if (url.scheme == ShareScheme::nfs)
      return fail("an NFS server's port is given as ?nfsport=N, not after the host");
    url.port = parse_port(port_text);
    if (url.port < 0) return fail("the port \"" + std::string(port_text) + "\" is not 1-65535");
  }

  // Searching text catches a bare '?' whose query is empty; for NFS it then fails the nfsport
  // test.
  if (!query.empty() || text.find('?') != std::string_view::npos) {
    if (url.scheme == ShareScheme::smb) return fail("an SMB share URL takes no parameters (?...)");
    // NFS: only nfsport, once.
    if (query.substr(0, 8) != "nfsport=" || query.find('&') != std::string_view::npos)
      return fail("the only parameter an NFS share URL takes is nfsport=N");
    url.port = parse_port(query.substr(8));
    if (url.port < 0)
      return fail("the port \"" + std::string(query.substr(8)) + "\" is not 1-65535");
  }

  // Components; one trailing '/' is allowed, empty ones inside are not.
  if (!path.empty() && path.back() == '/') path.remove_suffix(1);
  std::vector<std::string> parts;
  while (!path.empty()) {
    // path begins with '/' on every round, because both slash and next cut it at the separator.
    path.remove_prefix(1);  // the '/'
    const auto next = path.find('/');
    std::string_view raw = path.substr(0, next);
    // Only one trailing '/' was dropped, so "/a//" fails here like "/a//b".
    if (raw.empty()) return fail("the path holds an empty component (\"//\")");
    std::string why;
    auto part = decode_component(raw, why);
    if (!part) return fail(why);
    parts.push_back(std::move(*part));
    path = next == std::string_view::npos ? "" : path.substr(next);
  }
  if (parts.empty())
    return fail(url.scheme == ShareScheme::smb ? "the URL names no share (smb://HOST/SHARE/DIR)"
                                               : "the URL names no export (nfs://HOST/EXPORT/DIR)");
  // The first component is the share and the rest are directories: "/a/b/c" gives share a and dirs
  // b and c.
  url.share = std::move(parts.front());
  url.dirs.assign(std::make_move_iterator(parts.begin() + 1), std::make_move_iterator(parts.end()));
  return ShareUrlParse{std::move(url), ""};
}

}  // namespace karvold::files
