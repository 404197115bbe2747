// tests/share/share_env.hpp - the network file system that tests/share/env/up
// built for this test run, as its state file describes it.
#pragma once
#include <cstddef>
#include <string>
#include <vector>

namespace karvold::testing {

struct ShareEnv {
  bool ready = false;
  std::string reason;  // why not, when not ready
  std::string state_file;
  std::string kind = "sshfs";         // the client: "sshfs" or "smb" (smbnetfs views of smbd)
  int port = 0;                       // the server's port on loopback
  std::string server_dir;             // the shared directory on the server
  std::vector<std::string> stations;  // the station views (mount points)
  int delay_ms = 0;                   // the round trip the link adds (up --delay)
  std::string server_addr;            // the server's address as the stations reach it
  std::vector<std::string> netns;     // each station's network namespace, with a delay

  // Reads the state file named by KARVOLD_SHARE_STATE; ready with at least
  // `min_stations` views.
  static ShareEnv load(std::size_t min_stations = 3);
  // One more view of the share with its own client process (env/mount-view);
  // mode "cached" keeps sshfs's own caches on (sshfs shares only).
  std::string mount_view(const std::string& name, const std::string& mode = "") const;
};

// Removes everything inside `dir`, not `dir` itself.
void clear_dir(const std::string& dir);

}  // namespace karvold::testing
