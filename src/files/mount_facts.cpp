// files/mount_facts.cpp - mountinfo parsing and the network type table.
#include "files/mount_facts.hpp"

#include <climits>
#include <cstdlib>

#include "files/small_file.hpp"

namespace karvold::files {

namespace {

// Types whose files live on another machine. FUSE clients are listed by the
// names they mount under ("fuse.<program>").
constexpr std::string_view kNetworkTypes[] = {"nfs",
                                              "nfs4",
                                              "cifs",
                                              "smb3",
                                              "smbfs",
                                              "ncpfs",
                                              "9p",
                                              "afs",
                                              "ceph",
                                              "glusterfs",
                                              "lustre",
                                              "davfs",
                                              "coda",
                                              "fuse.sshfs",
                                              "fuse.smbnetfs",
                                              "fuse.glusterfs",
                                              "fuse.s3fs",
                                              "fuse.rclone",
                                              "fuse.curlftpfs",
                                              "fuse.ceph-fuse"};

// Runs of blanks count as one separator and a newline ends the line, so no empty field comes out.
// The results are views into `line` and must not outlive its text.
std::vector<std::string_view> split_blanks(std::string_view line) {
  std::vector<std::string_view> out;
  std::size_t i = 0;
  while (i < line.size()) {
    while (i < line.size() && line[i] == ' ') ++i;
    std::size_t j = i;
    while (j < line.size() && line[j] != ' ' && line[j] != '\n') ++j;
    if (j > i) out.push_back(line.substr(i, j - i));
    if (j < line.size() && line[j] == '\n') break;
    i = j;
  }
  return out;
}

bool is_prefix_dir(std::string_view mount, std::string_view path) {
  // The general test below would fail for the root: with "/home" it would look for a slash at
  // index 1 and find 'h'.
  if (mount == "/") return !path.empty() && path[0] == '/';
  if (path.substr(0, mount.size()) != mount) return false;
  // The match must end at a component boundary, so "/mnt/a" covers "/mnt/a/x" but not "/mnt/ab".
  return path.size() == mount.size() || path[mount.size()] == '/';
}

}  // namespace

std::string unescape_mountinfo(std::string_view f) {
  std::string out;
  out.reserve(f.size());
  for (std::size_t i = 0; i < f.size(); ++i) {
    // A first digit of at most 3 keeps the value within one byte. "\040" gives 0 * 64 + 4 * 8 + 0
    // = 32, a blank; a backslash without three such digits is copied as it stands.
    if (f[i] == '\\' && i + 3 < f.size() && f[i + 1] >= '0' && f[i + 1] <= '3' && f[i + 2] >= '0' &&
        f[i + 2] <= '7' && f[i + 3] >= '0' && f[i + 3] <= '7') {
      out += static_cast<char>((f[i + 1] - '0') * 64 + (f[i + 2] - '0') * 8 + (f[i + 3] - '0'));
      i += 3;
    } else {
      out += f[i];
    }
  }
  return out;
}

// 36 35 98:0 /mnt1 /mnt2 rw,noatime master:1 - ext3 /dev/root rw,errors=continue
// (1)(2)(3)   (4)   (5)      (6)      (7)   (8) (9)   (10)         (11)
std::optional<MountFacts> parse_mountinfo_line(std::string_view line) {
  const auto f = split_blanks(line);
  // Field 7 may be absent or repeated, so the separator is searched for from index 6 on. In the
  // sample line it is at index 7, which puts the type at 8 and the source at 9.
  std::size_t dash = 6;
  while (dash < f.size() && f[dash] != "-") ++dash;
  // As dash is at least 6, passing this test also proves that f[4] and f[5] exist.
  if (dash + 2 >= f.size()) return std::nullopt;
  MountFacts m;
  // Unescaping has to follow the split: a decoded blank in a path would otherwise break it into
  // two fields.
  m.mount_point = unescape_mountinfo(f[4]);
  m.mount_options = unescape_mountinfo(f[5]);
  m.type = unescape_mountinfo(f[dash + 1]);
  m.source = unescape_mountinfo(f[dash + 2]);
  if (dash + 3 < f.size()) m.super_options = unescape_mountinfo(f[dash + 3]);
  if (m.mount_point.empty() || m.mount_point[0] != '/') return std::nullopt;
  m.network = is_network_type(m.type);
  return m;
}

bool is_network_type(std::string_view type) {
  for (auto t : kNetworkTypes)
    if (t == type) return true;
  return false;
}

bool is_fuse_type(std::string_view type) {
  // The dot matters: "fuseblk" is not counted as a FUSE type here.
  return type == "fuse" || type.substr(0, 5) == "fuse.";
}

std::optional<MountFacts> mount_for_path(std::string_view text, std::string_view path) {
  std::optional<MountFacts> best;
  std::size_t pos = 0;
  while (pos < text.size()) {
    std::size_t end = text.find('\n', pos);
    // A last line without a newline is still parsed.
    if (end == std::string_view::npos) end = text.size();
    auto m = parse_mountinfo_line(text.substr(pos, end - pos));
    pos = end + 1;
    if (!m || !is_prefix_dir(m->mount_point, path)) continue;
    // The longest covering mount point is the nearest: for "/mnt/a/x", "/mnt/a" beats "/". On
    // equal length the later line wins, as a later mount on the same point hides the earlier one.
    if (!best || m->mount_point.size() >= best->mount_point.size()) best = std::move(m);
  }
  return best;
}

std::optional<MountFacts> mount_facts(const std::string& path, const std::string& mountinfo) {
  char resolved[PATH_MAX];
  // The mount points compared are absolute, so links and ".." in `path` must be resolved first. A
  // path that does not exist gives nullopt.
  if (!::realpath(path.c_str(), resolved)) return std::nullopt;
  const auto text = read_small_file(mountinfo, 16 << 20);
  if (!text) return std::nullopt;
  return mount_for_path(*text, resolved);
}

std::vector<std::string> split_options(std::string_view options) {
  std::vector<std::string> out;
  std::size_t i = 0;
  while (i <= options.size()) {
    std::size_t j = options.find(',', i);
    if (j == std::string_view::npos) j = options.size();
    // Empty pieces are dropped: "rw,,noatime" gives two options and an empty string gives none.
    if (j > i) out.emplace_back(options.substr(i, j - i));
    i = j + 1;
  }
  return out;
}

}  // namespace karvold::files
