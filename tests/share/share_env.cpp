// tests/share/share_env.cpp - reading the environment's state file.
#include "share_env.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <nlohmann/json.hpp>
#include <sstream>
#include <thread>

#include "results/records.hpp"
#include "tmux_stations.hpp"

namespace karvold::testing {

// Turns the key=value state file of the test share into a ShareEnv, starts further views of that
// share, and keeps successive tests apart in the server's time. Each early return of load leaves
// ready false and sets a reason, so callers look at ready first. mount_view passes on the
// state_file path that load stored. wait_past_join_allowance takes the latest finish from
// last_finish, adds the allowance and hands the sum to wait_for_server_clock, which compares it
// with file times instead of this machine's clock.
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
    auto eq = line.find('=');
    // Splits at the first '=' only, so a value may hold more of them: "a=b=c" gives "b=c" under
    // "a". A repeated key keeps its last value.
    if (eq != std::string::npos) kv[line.substr(0, eq)] = line.substr(eq + 1);
  }
  if (kv.count("skip")) {
    env.reason = "share environment not available: " + kv["skip"];
    return env;
  }
  // operator[] yields an empty string for an absent key, so a missing "ready" fails here just as a
  // wrong one does.
  if (kv["ready"] != "1") {
    env.reason = "share environment did not come up (see the share_env_up test)";
    return env;
  }
  env.server_dir = kv["server_dir"];
  if (kv["kind"] == "smb") env.kind = "smb";
  if (!kv["port"].empty()) env.port = std::stoi(kv["port"]);
  // Numbering starts at 1 and ends at the first gap: with station1, station2 and station4, two
  // views are taken.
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

// The view's path is what the script prints, less trailing newlines; an empty string means
// failure.
std::string ShareEnv::mount_view(const std::string& name, const std::string& mode) const {
  std::vector<std::string> argv{std::string(KARVOLD_SHARE_ENV_DIR) + "/mount-view", state_file,
                                name};
  if (!mode.empty()) argv.push_back(mode);
  auto r = e2e::run_without_terminal(argv, "/");
  if (r.status != 0) {
    // Why the view did not come up: the client's log, as mount-view gives it.
    std::fprintf(stderr, "mount-view %s failed (status %d):\n%s\n", name.c_str(), r.status,
                 r.out.c_str());
    return "";
  }
  std::string out = r.out;
  while (!out.empty() && out.back() == '\n') out.pop_back();
  return out;
}

void clear_dir(const std::string& dir) {
  std::error_code ec;
  for (auto& e : std::filesystem::directory_iterator(dir, ec))
    std::filesystem::remove_all(e.path(), ec);
}

LastFinish last_finish(const std::string& dir) {
  LastFinish last;
  auto later = [&last](const nlohmann::json& v) {
    if (!v.is_string()) return;
    if (const auto t = results::parse_utc(v.get<std::string>()))
      last.utc_ns = std::max(last.utc_ns, *t);
  };
  std::error_code ec;
  for (const auto& e : std::filesystem::directory_iterator(dir, ec)) {
    const std::string name = e.path().filename().string();
    const bool tests = name == "timed.jsonl";
    // "load" and ".jsonl" make 10 characters, so something must stand between them: "load9.jsonl"
    // (11) passes, "load.jsonl" does not.
    if (!tests && !(name.rfind("load", 0) == 0 && name.size() > 10 &&
                    name.substr(name.size() - 6) == ".jsonl"))
      continue;
    std::ifstream in(e.path());
    for (std::string line; std::getline(in, line);) {
      // With exceptions off, a broken line parses to a discarded value, which is no object and is
      // skipped.
      const nlohmann::json j = nlohmann::json::parse(line, nullptr, false);
      if (!j.is_object()) continue;
      if (tests && j.contains("flags") && j["flags"].is_object()) {
        later(j["flags"].value("fin_server_utc", nlohmann::json()));
        if (j["flags"].value("resolution_s", nlohmann::json()).is_number())
          last.resolution_s = std::max(last.resolution_s, j["flags"]["resolution_s"].get<double>());
      }
      if (!tests && j.value("kind", "") == "load" && j.contains("clock") && j["clock"].is_object())
        later(j["clock"].value("fin_seen_server_utc", nlohmann::json()));
    }
  }
  return last;
}

bool wait_for_server_clock(const std::string& server_dir, std::int64_t utc_ns,
                           std::chrono::seconds limit) {
  const std::string probe = server_dir + "/.server-clock";
  for (const auto until = std::chrono::steady_clock::now() + limit;;) {
    // The probe is unlinked in every round, so each open makes a new file with a fresh time.
    const int fd = ::open(probe.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    struct stat sb {};
    const bool read = fd >= 0 && ::fstat(fd, &sb) == 0;
    if (fd >= 0) ::close(fd);
    ::unlink(probe.c_str());
    const std::int64_t now =
        static_cast<std::int64_t>(sb.st_mtim.tv_sec) * 1'000'000'000 + sb.st_mtim.tv_nsec;
    if (read && now > utc_ns) return true;
    // Checked after the probe, so even a zero limit gets one reading.
    if (std::chrono::steady_clock::now() >= until) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
}

bool wait_past_join_allowance(const std::string& server_dir, const std::string& dir) {
  const LastFinish last = last_finish(dir);
  // A resolution of 1.0 s gives 1.5 + 1.0 = 2.5 s. Without records the target lies 1.5 s after
  // 1970, so the first successful probe ends the wait.
  const double allowance_s = kLoadUncertaintyBoundS + last.resolution_s;
  return wait_for_server_clock(server_dir,
                               last.utc_ns + static_cast<std::int64_t>(allowance_s * 1e9));
}

}  // namespace karvold::testing
