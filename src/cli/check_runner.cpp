// cli/check_runner.cpp - `karvold check`'s runner: the probes of
// check_probes.hpp in order, each bounded in time in a child (run_bounded);
// once one hangs, the later ones are not started, since every one of them
// would hang on the same share. The mount findings are read here, from the
// mount table alone.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <functional>
#include <optional>

#include "cli/bounded_probe.hpp"
#include "cli/check.hpp"
#include "cli/check_probes.hpp"
#include "evaluation/transfer_engine.hpp"
#include "files/dos_files.hpp"
#include "files/mount_facts.hpp"
#include "files/small_file.hpp"
#include "results/verdicts.hpp"

namespace karvold::cli {

namespace {

using nlohmann::json;

class Runner {
 public:
  Runner(CheckResult& r, const CheckLimits& limits) : r_(r), limits_(limits) {}

  // Runs `body` bounded; returns its finding's JSON (nullopt when hung or not run).
  std::optional<json> run(const std::string& probe, const std::string& what,
                          std::chrono::milliseconds limit, const std::function<json()>& body,
                          bool add = true) {
    if (!hung_.empty()) {
      if (add)
        r_.findings.push_back({probe, Level::kProblem,
                               "not run: the share stopped answering in the " + hung_ + " probe",
                               json::object()});
      return std::nullopt;
    }
    ProbeOutcome o = run_bounded(limit, [&](ProbeReply& out) {
      out.text = body().dump(-1, ' ', false, json::error_handler_t::replace);
      out.ok = true;
    });
    if (o.state == ProbeOutcome::kHung) {
      hung_ = probe;
      r_.findings.push_back(
          {probe,
           Level::kProblem,
           what + " did not answer within " +
               duration_text(static_cast<double>(limit.count()) / 1000) +
               ": the share hangs (given up, the probe abandoned)",
           {{"hung", true}, {"limit_s", static_cast<double>(limit.count()) / 1000}}});
      return std::nullopt;
    }
    json j = o.state == ProbeOutcome::kDone ? json::parse(o.reply.text, nullptr, false) : json();
    if (!j.is_object()) {
      r_.findings.push_back(
          {probe, Level::kProblem, what + " failed (the probe ended abnormally)", json::object()});
      return std::nullopt;
    }
    if (add)
      r_.findings.push_back({probe, static_cast<Level>(j["level"].get<int>()),
                             j["sentence"].get<std::string>(), j["figures"]});
    return j;
  }

 private:
  CheckResult& r_;
  const CheckLimits& limits_;
  std::string hung_;
};

// The mount under `path`, judged by the verdict table's mount rules: any
// verdict is a warning. Read from the mount table alone, by the kernel's name
// of the path (no resolving on the share), so a hung share cannot hang it.
void add_mount(CheckResult& r, const std::string& probe, const std::string& what,
               const std::string& path) {
  const auto table = files::read_small_file("/proc/self/mountinfo");
  const auto m = table ? files::mount_for_path(*table, path) : std::nullopt;
  if (!m) {
    r.findings.push_back({probe,
                          Level::kWarning,
                          what + " " + path + " is not in the mount table",
                          {{"path", path}}});
    return;
  }
  std::string sentence = what + " " + path + " is on " + m->type + " (" + m->source + ", " +
                         m->mount_options + "; " + m->super_options + ")";
  json codes = json::array();
  const auto verdicts = results::judge_mount(*m);
  for (const auto& v : verdicts) {
    sentence += ". " + v.sentence;
    codes.push_back(v.code);
  }
  if (verdicts.empty()) sentence += ": no mount verdict (client caching off)";
  r.findings.push_back({probe,
                        verdicts.empty() ? Level::kOk : Level::kWarning,
                        sentence,
                        {{"path", path},
                         {"mount_point", m->mount_point},
                         {"type", m->type},
                         {"source", m->source},
                         {"mount_options", m->mount_options},
                         {"super_options", m->super_options},
                         {"network", m->network},
                         {"verdicts", codes}}});
}

}  // namespace

CheckResult run_check(const CheckOptions& options, const CheckLimits& limits) {
  CheckResult r;
  Runner run(r, limits);
  char cwd[4096];
  r.directory = ::getcwd(cwd, sizeof cwd) ? cwd : ".";  // the kernel's name: no share request

  // The test size: the option, or the settings as a test would read them.
  if (options.size_mb) {
    r.size_mb = *options.size_mb;
    r.size_from = "--size";
  } else {
    r.size_mb = kDefaultSizeMb;
    r.size_from = "no file.ini; assumed";
    if (auto j =
            run.run("settings", "reading file.ini", limits.probe, probe_settings_size, false)) {
      const json& s = (*j)["figures"]["size"];
      if (s.is_number()) {
        const int v = std::clamp(s.get<int>(), 0, evaluation::kLargestTestMb);
        if (v >= 1) {
          r.size_mb = v;
          r.size_from = "file.ini";
        } else {
          r.size_from = "file.ini gives none; assumed";
        }
      }
    }
  }

  add_mount(r, "mount.shared", "the shared directory", r.directory);
  std::string root_path;
  if (auto j =
          run.run("drive_root", "finding the drive root", limits.probe, probe_drive_root, false)) {
    if ((*j)["level"].get<int>() != static_cast<int>(Level::kOk))
      r.findings.push_back({"drive_root", Level::kProblem, (*j)["sentence"], json::object()});
    else
      root_path = (*j)["figures"]["path"].get<std::string>();
  }
  if (!root_path.empty()) add_mount(r, "mount.drive_root", "the drive root", root_path);

  run.run("direct_io", "the direct I/O probe", limits.probe, probe_direct_io);
  run.run("access", "creating, writing and deleting in the drive root", limits.probe,
          [&] { return probe_access(r.size_mb); });
  run.run("round_trips", "the round trips", limits.probe,
          [&] { return probe_round_trips(limits.round_trip_repeats); });
  run.run("estimate", "the timed sample", limits.probe + std::chrono::seconds(10),
          [&] { return probe_estimate(r.size_mb); });

  if (options.peer) {
    const std::string peer_path = *options.peer;
    const auto watch = limits.visibility;
    const auto bound = watch + limits.probe;
    // Opened in each child: the parent never touches the share.
    auto with_peer = [peer_path](const std::function<json(int)>& body) {
      return [peer_path, body]() {
        const int peer = ::open(peer_path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        if (peer < 0)
          return finding(Level::kProblem,
                         "cannot open the peer " + peer_path + ": " + errno_text(errno));
        return body(peer);
      };
    };
    std::optional<json> same =
        run.run("peer", "opening the peer", limits.probe, with_peer([](int peer) {
                  struct stat a, b;
                  const bool one = ::stat(".", &a) == 0 && ::fstat(peer, &b) == 0 &&
                                   a.st_dev == b.st_dev && a.st_ino == b.st_ino;
                  return finding(Level::kOk, "", {{"same_view", one}});
                }),
                false);
    if (same && (*same)["figures"].contains("same_view") &&
        (*same)["figures"]["same_view"].get<bool>())
      r.findings.push_back({"peer",
                            Level::kWarning,
                            "the peer " + peer_path +
                                " is this very view of the directory: the peer findings show "
                                "this client against itself, not two clients",
                            {{"same_view", true}}});
    else if (same && (*same)["level"].get<int>() != 0)
      r.findings.push_back({"peer", Level::kProblem, (*same)["sentence"], json::object()});
    const std::string seen = check_name("seen");
    const auto created =
        run.run("peer.create", "watching the peer for a create", bound,
                with_peer([seen, watch](int p) { return probe_peer_create(p, seen, watch); }));
    const bool peer_sees =
        created && (*created)["level"].get<int>() != static_cast<int>(Level::kProblem);
    run.run("peer.delete", "watching the peer for a delete", bound,
            with_peer([seen, watch](int p) { return probe_peer_delete(p, seen, watch); }));
    const std::string data = check_name("data");
    run.run("peer.data", "reading data back through the peer", bound,
            with_peer([data, watch](int p) { return probe_peer_data(p, data, watch); }));
    const std::string behind = check_name("behind");
    run.run(
        "peer.write_behind", "the write-behind probe", bound + std::chrono::seconds(5),
        with_peer([behind, watch](int p) { return probe_peer_write_behind(p, behind, watch); }));
    const std::string race = check_name("race");
    const int rounds = limits.race_rounds;
    if (created && !peer_sees)
      r.findings.push_back({"peer.race", Level::kProblem,
                            "not run: the peer does not show files created here", json::object()});
    else
      run.run("peer.race", "the exclusive-create race", limits.probe + std::chrono::seconds(20),
              with_peer([race, rounds](int p) { return probe_peer_race(p, race, rounds); }));
  }
  return r;
}

}  // namespace karvold::cli
