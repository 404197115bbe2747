// tests/share/share_env.hpp - the network file system that tests/share/env/up
// built for this test run, as its state file describes it.
#pragma once
#include <chrono>
#include <cstddef>
#include <cstdint>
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
  // mode "cached" keeps sshfs's own caches on, "dcache2s" the same with its
  // directory cache kept 2 s (sshfs shares only).
  std::string mount_view(const std::string& name, const std::string& mode = "") const;
};

// Removes everything inside `dir`, not `dir` itself.
void clear_dir(const std::string& dir);

// Tests that must not share a load run begin further apart than the join of
// runs to tests allows: a run's clock uncertainty plus the flags' resolution
// beyond a test's ends. On sshfs the uncertainty is its whole-second mtimes
// and the probe's round trip, within this bound.
inline constexpr double kLoadUncertaintyBoundS = 1.5;

// The latest server time in the records of the station directory `dir` on
// the server (nanoseconds since 1970, 0 with none): each test's "flag.fin"
// (timed.jsonl) and each load run's sighting of it (loadN.jsonl), and the
// greatest flags' resolution among the tests.
struct LastFinish {
  std::int64_t utc_ns = 0;
  double resolution_s = 0;
};
LastFinish last_finish(const std::string& dir);

// Waits, up to `limit`, until the server's clock reads past `utc_ns`: the
// modification time the server gives a file made in `server_dir` (removed
// again). False at the deadline.
bool wait_for_server_clock(const std::string& server_dir, std::int64_t utc_ns,
                           std::chrono::seconds limit = std::chrono::seconds(30));

// Waits until a test started now is further from the last test in `dir`,
// and from the load runs that ended with it, than the join allows.
bool wait_past_join_allowance(const std::string& server_dir, const std::string& dir);

}  // namespace karvold::testing
