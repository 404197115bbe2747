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
#include "cli/size_choice.hpp"
#include "evaluation/transfer_engine.hpp"
#include "files/append.hpp"
#include "files/dos_files.hpp"
#include "files/host_facts.hpp"
#include "files/mount_facts.hpp"
#include "files/small_file.hpp"
#include "results/check_record.hpp"
#include "results/clock_mapping.hpp"
#include "results/facts.hpp"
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
// With `caching_measured` (a peer view measured what a FUSE client's options
// hide), the peer findings stand in for the client-caching-unknown verdict.
Finding mount_finding(const std::string& probe, const std::string& what, const std::string& path,
                      bool caching_measured = false) {
  const auto table = files::read_small_file("/proc/self/mountinfo");
  const auto m = table ? files::mount_for_path(*table, path) : std::nullopt;
  if (!m)
    return {
        probe, Level::kWarning, what + " " + path + " is not in the mount table", {{"path", path}}};
  std::string sentence = what + " " + path + " is on " + m->type + " (" + m->source + ", " +
                         m->mount_options + "; " + m->super_options + ")";
  json codes = json::array();
  bool measured = false;
  for (const auto& v : results::judge_mount(*m)) {
    if (caching_measured &&
        v.code == results::rule_of(results::Rule::client_caching_unknown).code) {
      measured = true;
      continue;
    }
    sentence += ". " + v.sentence;
    codes.push_back(v.code);
  }
  if (measured)
    sentence +=
        ": its client's caching is not in the mount table, and the peer findings "
        "(peer.create, peer.delete, peer.data) measured it";
  else if (codes.empty())
    sentence += ": no mount verdict (client caching off)";
  json figures{{"path", path},
               {"mount_point", m->mount_point},
               {"type", m->type},
               {"source", m->source},
               {"mount_options", m->mount_options},
               {"super_options", m->super_options},
               {"network", m->network},
               {"verdicts", codes}};
  if (measured) figures["caching_measured_by"] = json::array({"peer.create", "peer.delete"});
  return {probe, codes.empty() ? Level::kOk : Level::kWarning, sentence, figures};
}

void add_mount(CheckResult& r, const std::string& probe, const std::string& what,
               const std::string& path) {
  r.findings.push_back(mount_finding(probe, what, path));
}

const Finding* find(const CheckResult& r, std::string_view probe) {
  for (const Finding& f : r.findings)
    if (f.probe == probe) return &f;
  return nullptr;
}

// Whether the peer probes measured how soon a create and a delete are seen
// through a second view (not this very view): a figure, even one that came
// late, and not a hang or a probe that could not start.
bool peer_measured_visibility(const CheckResult& r) {
  const Finding* same = find(r, "peer");
  if (same && same->figures.value("same_view", false)) return false;
  const Finding* created = find(r, "peer.create");
  const Finding* deleted = find(r, "peer.delete");
  return created && deleted && created->figures.contains("seen_ms") &&
         deleted->figures.contains("gone_ms");
}

// The mount findings of the shared directory's mount once the peer measured
// its caching: the measured findings replace "caching unknown".
void replace_unknown_caching(CheckResult& r) {
  const Finding* shared = find(r, "mount.shared");
  if (!shared || !shared->figures.contains("mount_point")) return;
  const json mount_point = shared->figures["mount_point"];
  for (Finding& f : r.findings) {
    if (f.probe != "mount.shared" && f.probe != "mount.drive_root") continue;
    if (f.figures.value("mount_point", json()) != mount_point) continue;
    const std::string what = f.probe == "mount.shared" ? "the shared directory" : "the drive root";
    f = mount_finding(f.probe, what, f.figures["path"].get<std::string>(), true);
  }
}

// The link to the server of the shared directory's mount, read from the
// mount table, routing table and /sys alone. A warning where the
// faster-than-link rule has no speed to compare (unknown, or a virtual
// device's nominal one) and none was given.
void add_link(CheckResult& r, const std::string& path, std::optional<int> given) {
  const auto table = files::read_small_file("/proc/self/mountinfo");
  const auto m = table ? files::mount_for_path(*table, path) : std::nullopt;
  if (!m) return;  // the mount finding says so
  r.findings.push_back(link_finding(*m, given));
}

}  // namespace

Finding link_finding(const files::MountFacts& m, std::optional<int> given) {
  const results::Link seen = results::link_from(files::link_facts(m));
  results::Link l = seen;
  if (!m.network)
    return {"link",
            Level::kOk,
            "no link to judge: the shared directory is not on a network file system",
            {{"network", false}}};
  if (given) results::give_link_speed(l, *given);
  const std::string to = "the link to " + l.server.value_or("the server");
  std::string sentence;
  Level level = Level::kOk;
  if (l.speed_from == "given") {
    sentence = to + ": " + std::to_string(*l.speed_mbit) + " Mbit/s as given (" +
               (seen.speed_mbit ? seen.interface.value_or("the interface") + " reports " +
                                      std::to_string(*seen.speed_mbit) + " Mbit/s" +
                                      (seen.speed_from == "virtual" ? ", a nominal speed" : "")
                                : "the interface reports no speed") +
               "); a test given the same --link-mbit judges its figures against it";
  } else if (l.speed_from == "interface") {
    sentence = to + " leaves by " + l.interface.value_or("?") + " at " +
               std::to_string(*l.speed_mbit) +
               " Mbit/s; a figure above it is judged faster-than-link";
  } else {
    level = Level::kWarning;
    sentence = to + (l.interface ? " leaves by " + *l.interface : std::string()) + ": " +
               (l.speed_from == "virtual" ? l.note : "speed unknown (" + l.note + ")") +
               "; faster-than-link cannot be judged unless --link-mbit N gives the speed";
  }
  return {"link",
          level,
          sentence,
          {{"server", l.server ? json(*l.server) : json(nullptr)},
           {"interface", l.interface ? json(*l.interface) : json(nullptr)},
           {"speed_mbit", l.speed_mbit ? json(*l.speed_mbit) : json(nullptr)},
           {"speed_from", l.speed_from.empty() ? json(nullptr) : json(l.speed_from)},
           {"note", l.note}}};
}

CheckResult run_check(const CheckOptions& options, const CheckLimits& limits) {
  CheckResult r;
  Runner run(r, limits);
  char cwd[4096];
  r.directory = ::getcwd(cwd, sizeof cwd) ? cwd : ".";  // the kernel's name: no share request

  // The test size by the rule `karvold test` follows; file.ini read in a
  // child, since a hung share would hang the read here.
  std::optional<int> saved;
  if (!options.size_mb)
    if (auto j =
            run.run("settings", "reading file.ini", limits.probe, probe_settings_size, false)) {
      const json& s = (*j)["figures"]["size"];
      if (s.is_number()) saved = s.get<int>();
    }
  if (!r.findings.empty()) {  // file.ini could not be read: the share's fault, said as found
    r.size_from = "file.ini not read";
    return r;
  }
  const TestSize size = choose_test_size(options.size_mb, saved);
  if (!size.taken()) {
    r.refusal = size.refusal;
    return r;
  }
  r.size_mb = size.mb;
  r.size_from = size.from;

  add_mount(r, "mount.shared", "the shared directory", r.directory);
  add_link(r, r.directory, options.link_mbit);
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
    r.caching_measured = peer_measured_visibility(r);
    if (r.caching_measured) replace_unknown_caching(r);
  }
  return r;
}

results::CheckRecord check_record(const CheckResult& r, bool strict) {
  results::CheckRecord rec;
  rec.program = results::this_program();
  rec.host = files::host_facts().host;
  rec.time = results::system_real_clock();
  rec.directory = r.directory;
  for (const Finding& f : r.findings)
    if (f.probe == "mount.shared" && f.figures.contains("mount_point"))
      rec.mount = {f.figures.value("source", ""), f.figures.value("type", ""),
                   f.figures.value("mount_point", "")};
  rec.size_mb = r.size_mb;
  rec.size_from = r.size_from;
  rec.result = std::string(level_name(r.worst()));
  rec.strict = strict;
  rec.caching_measured = r.caching_measured;
  for (const Finding& f : r.findings)
    rec.findings.push_back({f.probe, std::string(level_name(f.level)), f.sentence, f.figures});
  return rec;
}

void append_check_record(CheckResult& r, bool strict, const CheckLimits& limits) {
  const std::string line = results::to_line(check_record(r, strict));
  // In a child, bounded, as every probe: a share that hangs now cannot hang
  // the check. A share that hung before is not asked again.
  for (const Finding& f : r.findings)
    if (f.figures.value("hung", false)) {
      r.findings.push_back(
          {"record", Level::kWarning,
           std::string(results::kCheckRecordFile) + " not written: the share stopped answering",
           json::object()});
      return;
    }
  const ProbeOutcome o = run_bounded(limits.probe, [&line](ProbeReply& out) {
    const int error = files::append_line(files::SharedDir{}, results::kCheckRecordFile, line);
    out.ok = error == 0;
    if (!out.ok) out.text = files::append_error_text(error);
  });
  if (o.state == ProbeOutcome::kDone && o.reply.ok) return;
  const std::string why = o.state == ProbeOutcome::kHung
                              ? "the share did not answer within " +
                                    duration_text(static_cast<double>(limits.probe.count()) / 1000)
                          : o.state == ProbeOutcome::kDone ? o.reply.text
                                                           : "the append ended abnormally";
  r.findings.push_back({"record", Level::kWarning,
                        std::string(results::kCheckRecordFile) + " not written: " + why,
                        json::object()});
}

}  // namespace karvold::cli
