// results/check_record.cpp - check records: JSON, and the latest of a mount.
#include "results/check_record.hpp"

#include <type_traits>

#include "results/clean_text.hpp"
#include "results/json_lines.hpp"

namespace karvold::results {

using nlohmann::json;

namespace {

template <typename T>
void get(const json& j, const char* key, T& out) {
  const auto it = j.find(key);
  if (it == j.end() || it->is_null()) return;
  if constexpr (std::is_same_v<T, std::string>)
    out = clean_text(it->get<std::string>());  // every text of a record, as the others' readers
  else
    out = it->get<T>();
}

// The findings between two clients: a peer view's, or a URL check's race.
bool is_cited_probe(const std::string& probe) {
  return probe.rfind("peer.", 0) == 0 || probe == "exclusive_create";
}

}  // namespace

void to_json(json& j, const CheckRecord& r) {
  json fs = json::array();
  for (const auto& f : r.findings)
    fs.push_back(
        {{"probe", f.probe}, {"level", f.level}, {"sentence", f.sentence}, {"figures", f.figures}});
  j = json{
      {"schema", r.schema},
      {"kind", kCheckKind},
      {"program", {{"name", r.program.name}, {"version", r.program.version}}},
      {"host", r.host},
      {"time", format_utc(r.time)},
      {"directory", r.directory},
      {"mount",
       {{"source", r.mount.source}, {"type", r.mount.type}, {"mount_point", r.mount.mount_point}}},
      {"size_mb", r.size_mb},
      {"size_from", r.size_from},
      {"result", r.result},
      {"strict", r.strict},
      {"caching_measured", r.caching_measured},
      {"findings", std::move(fs)}};
  if (!r.share_url.empty()) j["share"] = {{"url", r.share_url}, {"backend", r.share_backend}};
}

void from_json(const json& j, CheckRecord& r) {
  r = CheckRecord{};
  get(j, "schema", r.schema);
  if (const auto p = j.find("program"); p != j.end() && p->is_object()) {
    get(*p, "name", r.program.name);
    get(*p, "version", r.program.version);
  }
  get(j, "host", r.host);
  std::string time;
  get(j, "time", time);
  if (auto t = parse_utc(time)) r.time = *t;
  get(j, "directory", r.directory);
  if (const auto m = j.find("mount"); m != j.end() && m->is_object()) {
    get(*m, "source", r.mount.source);
    get(*m, "type", r.mount.type);
    get(*m, "mount_point", r.mount.mount_point);
  }
  get(j, "size_mb", r.size_mb);
  get(j, "size_from", r.size_from);
  get(j, "result", r.result);
  get(j, "strict", r.strict);
  get(j, "caching_measured", r.caching_measured);
  if (const auto s = j.find("share"); s != j.end() && s->is_object()) {
    get(*s, "url", r.share_url);
    get(*s, "backend", r.share_backend);
  }
  if (const auto fs = j.find("findings"); fs != j.end() && fs->is_array())
    for (const auto& e : *fs) {
      if (!e.is_object()) continue;
      CheckRecordFinding f;
      get(e, "probe", f.probe);
      get(e, "level", f.level);
      get(e, "sentence", f.sentence);
      if (const auto g = e.find("figures"); g != e.end() && g->is_object()) f.figures = *g;
      r.findings.push_back(std::move(f));
    }
}

std::string to_line(const CheckRecord& r) {
  return json(r).dump(-1, ' ', false, json::error_handler_t::replace) + '\n';
}

namespace {

// The last check record of `lines` that `wanted` takes.
template <class Wanted>
std::optional<CheckRecord> last_check(const JsonLines& lines, Wanted wanted) {
  for (auto it = lines.values.rbegin(); it != lines.values.rend(); ++it) {
    if (kind_of(*it) != kCheckKind) continue;
    CheckRecord r;
    try {
      r = it->get<CheckRecord>();
    } catch (const json::exception&) {
      continue;  // written by another tool: not a check of ours
    }
    if (wanted(r)) return r;
  }
  return std::nullopt;
}

}  // namespace

std::optional<CheckRecord> latest_check(const files::SharedDir& dir, const std::string& host,
                                        const FileSystem& fs) {
  if (fs.type.empty()) return std::nullopt;  // the test's mount is unknown: nothing matches
  return last_check(read_json_lines_tail(dir, kCheckRecordFile, kCheckTailBytes),
                    [&](const CheckRecord& r) {
                      return r.share_url.empty() && r.host == host && r.mount.source == fs.source &&
                             r.mount.type == fs.type && r.mount.mount_point == fs.mount_point;
                    });
}

std::optional<CheckRecord> latest_share_check(const JsonLines& tail, const std::string& host,
                                              const std::string& url) {
  if (url.empty()) return std::nullopt;
  return last_check(tail,
                    [&](const CheckRecord& r) { return r.host == host && r.share_url == url; });
}

CheckCitation cite(const CheckRecord& r) {
  CheckCitation c;
  c.record = kCheckRecordFile;
  c.time = r.time;
  c.result = r.result;
  c.caching_measured = r.caching_measured;
  for (const auto& f : r.findings)
    if (is_cited_probe(f.probe)) c.findings.push_back({f.probe, f.level, f.sentence});
  return c;
}

std::optional<WriteBehindProbe> write_behind_probe(const CheckRecord& r) {
  for (const CheckRecordFinding& f : r.findings) {
    if (f.probe != "peer.write_behind" || !f.figures.is_object()) continue;
    const auto at_once = f.figures.find("peer_saw_at_once");
    if (at_once == f.figures.end() || !at_once->is_boolean()) return std::nullopt;
    WriteBehindProbe p;
    p.checked_utc = format_utc(r.time);
    // The burst is read at once only where its last block and every block
    // sampled during it were there as soon as their write returned.
    const auto late = f.figures.find("samples_late");
    p.peer_saw_at_once = at_once->get<bool>() &&
                         !(late != f.figures.end() && late->is_number() && late->get<double>() > 0);
    if (const auto lag = f.figures.find("peer_lag_ms"); lag != f.figures.end() && lag->is_number())
      p.peer_lag_ms = lag->get<double>();
    if (const auto commit = f.figures.find("commit_ms");
        commit != f.figures.end() && commit->is_number())
      p.commit_ms = commit->get<double>();
    return p;
  }
  return std::nullopt;
}

}  // namespace karvold::results
