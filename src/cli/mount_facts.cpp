// cli/mount_facts.cpp - mountinfo lines: "ID PARENT MAJ:MIN ROOT MOUNTPOINT
// OPTS [OPTIONAL...] - FSTYPE SOURCE SUPEROPTS", with \ooo octal escapes.
#include "cli/mount_facts.hpp"

#include <fstream>
#include <sstream>
#include <vector>

namespace karvold::cli {

namespace {

// The table escapes a blank as \040, which is 0*64 + 4*8 + 0 = 32. A first digit of at most 3
// keeps the value within one byte, and a backslash without three characters after it is copied as
// it stands.
std::string unescape(std::string_view s) {
  std::string out;
  for (std::size_t i = 0; i < s.size(); ++i) {
    if (s[i] == '\\' && i + 3 < s.size() && s[i + 1] >= '0' && s[i + 1] <= '3') {
      out += static_cast<char>((s[i + 1] - '0') * 64 + (s[i + 2] - '0') * 8 + (s[i + 3] - '0'));
      i += 3;
    } else {
      out += s[i];
    }
  }
  return out;
}

// The character after the prefix must be a slash or the end, so /mnt/a covers /mnt/a/x but not
// /mnt/ab. The root needs its own case because its name already ends in the slash.
bool under(const std::string& path, const std::string& mount_point) {
  if (mount_point == "/") return !path.empty() && path[0] == '/';
  return path.compare(0, mount_point.size(), mount_point) == 0 &&
         (path.size() == mount_point.size() || path[mount_point.size()] == '/');
}

// Compares whole comma-separated items, either the bare name or the name followed by "=", so a
// longer option that merely contains the name does not match.
bool has_option(const std::string& options, std::string_view name) {
  std::stringstream ss(options);
  for (std::string o; std::getline(ss, o, ',');)
    if (o == name || o.rfind(std::string(name) + "=", 0) == 0) return true;
  return false;
}

}  // namespace

MountFacts mount_facts_in(std::string_view mountinfo, const std::string& path) {
  MountFacts best;
  std::istringstream in{std::string(mountinfo)};
  for (std::string line; std::getline(in, line);) {
    std::istringstream ls(line);
    std::vector<std::string> f;
    for (std::string w; ls >> w;) f.push_back(w);
    // The number of optional fields varies, so the "-" is searched for from index 6, the first
    // place it can stand.
    std::size_t dash = 6;
    while (dash < f.size() && f[dash] != "-") ++dash;
    // A line is used only if a type and a source follow the "-", which also guarantees the fixed
    // fields read below.
    if (f.size() < 5 || dash + 3 > f.size()) continue;
    const std::string mp = unescape(f[4]);
    // Later lines over the same mount point hide earlier ones.
    if (!under(path, mp) || (best.found && mp.size() < best.mount_point.size())) continue;
    best.found = true;
    best.mount_point = mp;
    best.fs_type = f[dash + 1];
    best.source = unescape(f[dash + 2]);
    best.options = f[5];
    // Mount options and file system options are joined into one list, so a later look-up finds an
    // option in either place.
    if (dash + 3 < f.size()) best.options += "," + f[dash + 3];
  }
  return best;
}

// If the table cannot be opened the text is empty and the result has `found` false. The path is
// compared as plain text, so it must be absolute, with symbolic links already resolved.
MountFacts mount_facts_for(const std::string& path) {
  std::ifstream in("/proc/self/mountinfo");
  std::stringstream all;
  all << in.rdbuf();
  return mount_facts_in(all.str(), path);
}

MountVerdict judge_mount(const MountFacts& m) {
  // PLACEHOLDER rules, to be replaced by the shared verdict table.
  const std::string& t = m.fs_type;
  if (!m.found) return {Level::kWarning, "not found in the mount table"};
  if (t == "nfs" || t == "nfs4") {
    if (has_option(m.options, "noac") ||
        (has_option(m.options, "lookupcache") && m.options.find("actimeo=0") != std::string::npos))
      return {Level::kOk, "NFS with client caching off"};
    return {Level::kWarning,
            "NFS with attribute or look-up caching on (no noac, or "
            "lookupcache=none with actimeo=0)"};
  }
  if (t == "cifs" || t == "smb3") {
    if (m.options.find("cache=none") != std::string::npos &&
        m.options.find("actimeo=0") != std::string::npos)
      return {Level::kOk, "SMB with client caching off"};
    return {Level::kWarning, "SMB without cache=none,actimeo=0: client caching is on"};
  }
  if (t.rfind("fuse", 0) == 0)
    return {Level::kWarning,
            "a FUSE client: its caching does not show in the mount table "
            "(check --peer measures it)"};
  return {Level::kWarning, "not a network file system: a test here measures this machine"};
}

}  // namespace karvold::cli
