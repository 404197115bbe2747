// files/host_facts.hpp - this machine and its way to a file server: host name,
// uname, the server named in a mount source, the route to it and the speed of
// the interface it leaves by. Every system file is read below a root
// directory ("" for the live system), so tests can use fixture trees.
#pragma once
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "files/mount_facts.hpp"

namespace karvold::files {

struct HostFacts {
  std::string host;                                // gethostname
  std::string sysname, release, version, machine;  // uname
};
HostFacts host_facts();

struct LinkFacts {
  std::optional<std::string> server;     // as named in the mount source
  std::optional<std::string> address;    // its IPv4 address, where found
  std::optional<std::string> interface;  // the interface the route leaves by
  std::optional<int> speed_mbit;         // that interface's speed; nullopt: unknown
  bool nominal = false;                  // a virtual device's speed: not the link's ceiling
  std::string note;  // why a part is unknown, or that the speed is nominal; empty otherwise
};

// The server named in a mount source: "host:/dir" and "user@host:/dir" (NFS,
// sshfs), "[v6]:/dir", "//host/share" (SMB). nullopt when the source names none.
std::optional<std::string> server_of_source(std::string_view source);

// The interface that the routing table (<root>/proc/net/route) sends an IPv4
// address out of: the up route with the longest matching mask, then the lowest
// metric. 127.0.0.0/8 leaves by "lo".
std::optional<std::string> route_interface(std::uint32_t address_host_order,
                                           const std::string& root = "");

// An interface's speed in Mbit/s from <root>/sys/class/net/IF/speed; nullopt
// for loopback and where the file is missing, unreadable or says -1 or 0.
// Virtual devices (veth, bridges, tun) report one too.
std::optional<int> interface_speed(const std::string& interface, const std::string& root = "");

// Whether the interface is a virtual device (<root>/sys/devices/virtual/net/IF):
// its speed is a nominal figure the driver reports, not what the path can
// carry (a veth says 10000 however it is shaped, and moves more unshaped).
bool is_virtual_interface(const std::string& interface, const std::string& root = "");

// The link facts of a mount. Names are resolved only through <root>/etc/hosts
// (bounded and local: no network look-up is made to describe the network).
LinkFacts link_facts(const MountFacts& mount, const std::string& root = "");

}  // namespace karvold::files
