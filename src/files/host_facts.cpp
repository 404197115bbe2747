// files/host_facts.cpp - host name, uname, route and interface speed.
#include "files/host_facts.hpp"

#include <arpa/inet.h>
#include <sys/utsname.h>
#include <unistd.h>

#include <cstdlib>
#include <sstream>

#include "files/small_file.hpp"

namespace karvold::files {

namespace {

std::optional<std::uint32_t> parse_ipv4(const std::string& text) {
  in_addr a{};
  if (::inet_pton(AF_INET, text.c_str(), &a) != 1) return std::nullopt;
  return ntohl(a.s_addr);
}

std::string ipv4_text(std::uint32_t host_order) {
  in_addr a{};
  a.s_addr = htonl(host_order);
  char buf[INET_ADDRSTRLEN] = {};
  ::inet_ntop(AF_INET, &a, buf, sizeof buf);
  return buf;
}

// The first IPv4 address <root>/etc/hosts gives the name.
std::optional<std::uint32_t> hosts_lookup(const std::string& name, const std::string& root) {
  const auto text = read_small_file(root + "/etc/hosts");
  if (!text) return std::nullopt;
  std::istringstream in(*text);
  std::string line;
  while (std::getline(in, line)) {
    // Without a '#' find gives npos, and substr then keeps the whole line.
    line = line.substr(0, line.find('#'));
    std::istringstream words(line);
    std::string addr, alias;
    if (!(words >> addr)) continue;
    const auto a = parse_ipv4(addr);
    // Lines with an IPv6 address, such as ::1, end here, so a later IPv4 line for the same name
    // can still match.
    if (!a) continue;
    while (words >> alias)
      if (alias == name) return a;
  }
  return std::nullopt;
}

// /proc/net/route holds addresses as the kernel's 32-bit words in hex, which
// on a little-endian machine reads byte-reversed; parse as network order.
std::optional<std::uint32_t> route_word(const std::string& hex) {
  char* end = nullptr;
  const unsigned long v = std::strtoul(hex.c_str(), &end, 16);
  // Refuses empty text, trailing characters and, where long has 64 bits, values that the cast
  // below would cut.
  if (end == hex.c_str() || *end != '\0' || v > 0xFFFFFFFFul) return std::nullopt;
  return ntohl(static_cast<std::uint32_t>(v));
}

}  // namespace

HostFacts host_facts() {
  HostFacts h;
  char name[256] = {};
  // One byte is held back, so the zero-filled buffer stays terminated even if the name is cut.
  if (::gethostname(name, sizeof name - 1) == 0) h.host = name;
  utsname u{};
  if (::uname(&u) == 0) {
    h.sysname = u.sysname;
    h.release = u.release;
    h.version = u.version;
    h.machine = u.machine;
  }
  return h;
}

std::optional<std::string> server_of_source(std::string_view s) {
  // The SMB form is tested before the single slash below, which would otherwise reject it as a
  // path. "//srv/share" gives "srv".
  if (s.substr(0, 2) == "//" || s.substr(0, 2) == "\\\\") {
    s.remove_prefix(2);
    const auto end = s.find_first_of("/\\");
    auto host = s.substr(0, end);
    if (host.empty()) return std::nullopt;
    return std::string(host);
  }
  if (!s.empty() && s[0] == '/') return std::nullopt;  // a device or a path
  // An '@' counts only before the first ':', so "host:/a@b" keeps its host. Without a colon npos
  // is the larger number, and the prefix is still removed.
  if (const auto at = s.find('@'); at != std::string_view::npos && at < s.find(':'))
    s.remove_prefix(at + 1);
  // Brackets are handled before the colon search because the address itself holds colons:
  // "[fe80::1]:/dir" gives "fe80::1".
  if (!s.empty() && s[0] == '[') {
    const auto close = s.find(']');
    if (close == std::string_view::npos || close == 1) return std::nullopt;
    return std::string(s.substr(1, close - 1));
  }
  const auto colon = s.find(':');
  if (colon == std::string_view::npos || colon == 0) return std::nullopt;
  return std::string(s.substr(0, colon));
}

std::optional<std::string> route_interface(std::uint32_t address, const std::string& root) {
  // Answered before the table is read, so loopback needs no route entry and no file.
  if ((address >> 24) == 127) return std::string("lo");
  const auto text = read_small_file(root + "/proc/net/route");
  if (!text) return std::nullopt;
  std::istringstream in(*text);
  std::string line;
  std::getline(in, line);  // heading
  std::optional<std::string> best;
  std::uint32_t best_mask = 0;
  long best_metric = 0;
  while (std::getline(in, line)) {
    std::istringstream w(line);
    std::string iface, dest, gw, flags, refcnt, use, metric, mask;
    if (!(w >> iface >> dest >> gw >> flags >> refcnt >> use >> metric >> mask)) continue;
    const auto d = route_word(dest), m = route_word(mask);
    const long fl = std::strtol(flags.c_str(), nullptr, 16);
    if (!d || !m || !(fl & 0x1)) continue;  // RTF_UP
    if ((address & *m) != (*d & *m)) continue;
    const long met = std::strtol(metric.c_str(), nullptr, 10);
    // A longer mask is a more specific route, and in host order the larger number.
    if (!best || *m > best_mask || (*m == best_mask && met < best_metric)) {
      best = iface;
      best_mask = *m;
      best_metric = met;
    }
  }
  return best;
}

namespace {
bool plain_interface_name(const std::string& iface) {
  // The name becomes one component of a path below `root`; a slash or a leading dot, as in "..",
  // could lead to another directory.
  return !iface.empty() && iface.find('/') == std::string::npos && iface[0] != '.';
}
}  // namespace

bool is_virtual_interface(const std::string& iface, const std::string& root) {
  return plain_interface_name(iface) &&
         read_small_file(root + "/sys/devices/virtual/net/" + iface + "/type", 64).has_value();
}

std::optional<int> interface_speed(const std::string& iface, const std::string& root) {
  if (!plain_interface_name(iface) || iface == "lo") return std::nullopt;
  const auto text = read_small_file(root + "/sys/class/net/" + iface + "/speed", 64);
  if (!text) return std::nullopt;
  char* end = nullptr;
  const long v = std::strtol(text->c_str(), &end, 10);
  // strtol stops at the newline that ends the file, so only text without a number fails the first
  // test. The upper bound keeps the value within int for the cast.
  if (end == text->c_str() || v <= 0 || v > 10000000) return std::nullopt;
  return static_cast<int>(v);
}

// Each step needs the result of the one before. The first that fails sets the note and returns,
// leaving the later fields empty.
LinkFacts link_facts(const MountFacts& mount, const std::string& root) {
  LinkFacts l;
  if (!mount.network) {
    l.note = "not a network file system";
    return l;
  }
  l.server = server_of_source(mount.source);
  if (!l.server) {
    l.note = "the mount source names no server";
    return l;
  }
  // The cheapest source comes first: a literal address, then the fixed answer for localhost, which
  // holds even without a hosts file, then the hosts file.
  auto addr = parse_ipv4(*l.server);
  if (!addr && *l.server == "localhost") addr = 0x7F000001u;
  if (!addr) addr = hosts_lookup(*l.server, root);
  if (!addr) {
    // A colon in the server name can only come from a bracketed or "//" source, since the plain
    // form is cut at its first colon.
    l.note = l.server->find(':') != std::string::npos
                 ? "IPv6 routes are not read"
                 : "the server's address is not known without a network look-up";
    return l;
  }
  l.address = ipv4_text(*addr);
  l.interface = route_interface(*addr, root);
  if (!l.interface) {
    l.note = "no route to the server in the routing table";
    return l;
  }
  l.speed_mbit = interface_speed(*l.interface, root);
  if (!l.speed_mbit) {
    l.note = *l.interface == "lo" ? "loopback: no link speed"
                                  : "the interface reports no speed (link down, or none kept)";
  } else if (is_virtual_interface(*l.interface, root)) {
    l.nominal = true;
    l.note = *l.interface + " is a virtual device: its " + std::to_string(*l.speed_mbit) +
             " Mbit/s is nominal, not the link's ceiling";
  }
  return l;
}

}  // namespace karvold::files
