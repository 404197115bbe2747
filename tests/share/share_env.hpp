// tests/share/share_env.hpp - the network file system that tests/share/env/up
// built for this test run, as its state file describes it.
#pragma once
#include <string>
#include <vector>

namespace karvold::testing {

struct ShareEnv {
  bool ready = false;
  std::string reason;  // why not, when not ready
  std::string state_file;
  std::string server_dir;             // the shared directory on the server
  std::vector<std::string> stations;  // the station views (mount points)

  // Reads the state file named by KARVOLD_SHARE_STATE.
  static ShareEnv load();
  // One more view of the share with its own sshfs process (env/mount-view);
  // mode "cached" keeps sshfs's own caches on.
  std::string mount_view(const std::string& name, const std::string& mode = "") const;
};

// Removes everything inside `dir`, not `dir` itself.
void clear_dir(const std::string& dir);

}  // namespace karvold::testing
