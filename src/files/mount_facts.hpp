// files/mount_facts.hpp - the file system under a path as this machine's mount
// table shows it (/proc/self/mountinfo): type, source, mount point, options,
// and whether it is a network file system. Parsed from text, so fixtures can
// stand in for the live table.
#pragma once
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace karvold::files {

struct MountFacts {
  std::string type;           // "ext4", "nfs4", "fuse.sshfs", ...
  std::string source;         // "user@host:/dir", "//server/share", "/dev/sda1"
  std::string mount_point;    // absolute, unescaped
  std::string mount_options;  // per-mount options ("rw,nosuid,relatime")
  std::string super_options;  // the file system's own options ("rw,vers=4.2,...")
  bool network = false;       // a file server reached over a network
};

// Mountinfo escapes blanks, tabs, newlines and backslashes as \ooo octal.
std::string unescape_mountinfo(std::string_view field);

// One line of /proc/self/mountinfo; nullopt for a line that does not parse.
std::optional<MountFacts> parse_mountinfo_line(std::string_view line);

// Whether a file system type is one whose data lives on another machine.
bool is_network_type(std::string_view type);
// Whether a type is a FUSE file system (its client's caching is not in the table).
bool is_fuse_type(std::string_view type);

// The mount holding `abs_path` (absolute, symbolic links resolved) in a whole
// mountinfo text: the longest mount point that is a prefix of the path by
// whole components; of equal mount points the last listed (the one on top).
std::optional<MountFacts> mount_for_path(std::string_view mountinfo, std::string_view abs_path);

// The live facts for `path` (made absolute and resolved first); `mountinfo`
// names the table to read, a fixture in tests.
std::optional<MountFacts> mount_facts(const std::string& path,
                                      const std::string& mountinfo = "/proc/self/mountinfo");

// Comma-separated options as a list.
std::vector<std::string> split_options(std::string_view options);

}  // namespace karvold::files
