// cli/mount_facts.hpp - the mount under a path as this machine's mount table
// shows it, and a first judgement of it. A stand-in: the mount facts of files/
// and the shared verdict table replace both (see judge_mount).
#pragma once
#include <string>
#include <string_view>

namespace karvold::cli {

struct MountFacts {
  bool found = false;
  std::string mount_point;  // unescaped
  std::string fs_type;      // "ext4", "nfs4", "fuse.sshfs", ...
  std::string source;
  std::string options;  // per-mount options, then the super block's, comma-joined
};

// The mount whose mount point is the longest prefix of the absolute `path`,
// from /proc/self/mountinfo. Reads only the mount table, never the share, so a
// hung share cannot hang it.
MountFacts mount_facts_for(const std::string& path);
// The same over the text of a mountinfo file, for tests.
MountFacts mount_facts_in(std::string_view mountinfo, const std::string& path);

enum class Level { kOk, kWarning, kProblem };

struct MountVerdict {
  Level level = Level::kOk;
  std::string sentence;
};

// PLACEHOLDER until the shared verdict table is merged: replace the body with
// a call of that table's mount rules, so check and the test record judge a
// mount by one set of rules.
MountVerdict judge_mount(const MountFacts& m);

}  // namespace karvold::cli
