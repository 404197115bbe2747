// tests/share/share_env.cpp - reading the environment's state file.
#include "share_env.hpp"

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>

#include "tmux_stations.hpp"

namespace karvold::testing {

ShareEnv ShareEnv::load(std::size_t min_stations) {
  ShareEnv env;
  const char* path = std::getenv("KARVOLD_SHARE_STATE");
  if (!path || !*path) {
    env.reason = "KARVOLD_SHARE_STATE is not set (run through ctest, which sets up the share)";
    return env;
  }
  env.state_file = path;
  std::ifstream in(path);
  if (!in) {
    env.reason = std::string("no share environment: ") + path + " is missing";
    return env;
  }
  std::map<std::string, std::string> kv;
  for (std::string line; std::getline(in, line);) {
    // Splits at the first '=', so a value may hold more of them: "a=b=c" gives key "a" and value
    // "b=c". Lines without one are passed over, and a repeated key keeps its last value.
    auto eq = line.find('=');
    if (eq != std::string::npos) kv[line.substr(0, eq)] = line.substr(eq + 1);
  }
  if (kv.count("skip")) {
    env.reason = "share environment not available: " + kv["skip"];
    return env;
  }
  // operator[] yields an empty string for an absent key, so a file without this line counts as not
  // ready; the lookups below rely on the same default.
  if (kv["ready"] != "1") {
    env.reason = "share environment did not come up (see the share_env_up test)";
    return env;
  }
  env.server_dir = kv["server_dir"];
  if (kv["kind"] == "smb") env.kind = "smb";
  if (!kv["port"].empty()) env.port = std::stoi(kv["port"]);
  // Numbering starts at 1 and ends at the first gap: with station1, station2 and station4, only
  // two views are taken.
  for (int i = 1; kv.count("station" + std::to_string(i)); ++i) {
    env.stations.push_back(kv["station" + std::to_string(i)]);
    if (kv.count("netns" + std::to_string(i))) env.netns.push_back(kv["netns" + std::to_string(i)]);
  }
  if (!kv["delay"].empty()) env.delay_ms = std::stoi(kv["delay"]);
  env.server_addr = kv["addr"];
  env.ready = env.stations.size() >= min_stations && !env.server_dir.empty();
  if (!env.ready) env.reason = "share environment state is incomplete";
  return env;
}

std::string ShareEnv::mount_view(const std::string& name, const std::string& mode) const {
  std::vector<std::string> argv{std::string(KARVOLD_SHARE_ENV_DIR) + "/mount-view", state_file,
                                name};
  // An empty mode is left off altogether, so the script gets no blank argument.
  if (!mode.empty()) argv.push_back(mode);
  auto r = e2e::run_without_terminal(argv, "/");
  if (r.status != 0) {
    // Why the view did not come up: the client's log, as mount-view gives it.
    std::fprintf(stderr, "mount-view %s failed (status %d):\n%s\n", name.c_str(), r.status,
                 r.out.c_str());
    return "";
  }
  // Callers extend the result as a path, so trailing newlines must go.
  std::string out = r.out;
  while (!out.empty() && out.back() == '\n') out.pop_back();
  return out;
}

void clear_dir(const std::string& dir) {
  std::error_code ec;
  // Errors land in ec and are not looked at: a directory that cannot be opened gives an empty
  // loop, and a failed removal does not stop the rest.
  for (auto& e : std::filesystem::directory_iterator(dir, ec))
    std::filesystem::remove_all(e.path(), ec);
}

}  // namespace karvold::testing
