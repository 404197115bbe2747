// results/check_record.cpp - check records: JSON, and the latest of a mount.
#include "results/check_record.hpp"

#include "results/json_lines.hpp"
#include "results/record_fields.hpp"

namespace karvold::results {

using nlohmann::json;

namespace {

using namespace fields;

// The findings between two clients: a peer view's, or a URL check's race.
bool is_cited_probe(const std::string& probe) {
  // rfind with position 0 can match only at the start, so this is a prefix test:
  // "peer.write_behind" passes, "x.peer." does not.
  return probe.rfind("peer.", 0) == 0 || probe == "exclusive_create";
}

bool write_check_kind(const CheckRecord&, json& v) {
  v = kCheckKind;
  return true;
}

constexpr Field<CheckMount> kMountFields[] = {
    plain<&CheckMount::source>("source"),
    plain<&CheckMount::type>("type"),
    plain<&CheckMount::mount_point>("mount_point"),
};

constexpr Field<CheckRecordFinding> kFindingFields[] = {
    plain<&CheckRecordFinding::probe>("probe"),
    plain<&CheckRecordFinding::level>("level"),
    plain<&CheckRecordFinding::sentence>("sentence"),
    // The probe's own figures, kept as they are: their readers test each
    // value's type (write_behind_probe).
    {"figures",
     [](const CheckRecordFinding& f, json& v) {
       v = f.figures;
       return true;
     },
     [](const json& v, CheckRecordFinding& f, Ctx& c) {
       if (v.is_object())
         f.figures = v;
       else
         c.wrong_type();
     }},
};

// A check through a URL: the URL and the client library, in one object.
struct CheckShare {
  std::string url, backend;
};
constexpr Field<CheckShare> kCheckShareFields[] = {
    plain<&CheckShare::url>("url"),
    plain<&CheckShare::backend>("backend"),
};

constexpr Field<CheckRecord> kCheckFields[] = {
    plain<&CheckRecord::schema>("schema"),
    constant<CheckRecord>("kind", write_check_kind),
    {"program",
     [](const CheckRecord& r, json& v) {
       v = write_object(r.program, kProgramFields);
       return true;
     },
     [](const json& v, CheckRecord& r, Ctx& c) {
       read_object(v, r.program, kProgramFields, c, "program.");
     }},
    plain<&CheckRecord::host>("host"),
    utc<&CheckRecord::time>("time"),
    plain<&CheckRecord::directory>("directory"),
    {"mount",
     [](const CheckRecord& r, json& v) {
       v = write_object(r.mount, kMountFields);
       return true;
     },
     [](const json& v, CheckRecord& r, Ctx& c) {
       read_object(v, r.mount, kMountFields, c, "mount.");
     }},
    plain<&CheckRecord::size_mb>("size_mb"),
    plain<&CheckRecord::size_from>("size_from"),
    plain<&CheckRecord::result>("result"),
    plain<&CheckRecord::strict>("strict"),
    plain<&CheckRecord::caching_measured>("caching_measured"),
    {"findings",
     [](const CheckRecord& r, json& v) {
       v = write_list(r.findings, kFindingFields);
       return true;
     },
     [](const json& v, CheckRecord& r, Ctx& c) {
       read_list(v, r.findings, kFindingFields, c, "findings.");
     }},
    // Only a check through a URL carries it.
    {"share",
     [](const CheckRecord& r, json& v) {
       if (r.share_url.empty()) return false;
       v = write_object(CheckShare{r.share_url, r.share_backend}, kCheckShareFields);
       return true;
     },
     [](const json& v, CheckRecord& r, Ctx& c) {
       CheckShare sh;
       read_object(v, sh, kCheckShareFields, c, "share.");
       r.share_url = std::move(sh.url);
       r.share_backend = std::move(sh.backend);
     }},
};

}  // namespace

CheckRecord read_check_record(const json& j, ReadNotes& notes) {
  return read_record(j, notes, kCheckFields);
}

void to_json(json& j, const CheckRecord& r) {
  j = write_object(r, kCheckFields);
}

void from_json(const json& j, CheckRecord& r) {
  ReadNotes notes;
  r = read_check_record(j, notes);
}

std::string to_line(const CheckRecord& r) {
  // An indent of -1 keeps the record on one line, and line breaks inside strings are escaped. The
  // replace handler puts U+FFFD for invalid UTF-8, where the default one would throw.
  return json(r).dump(-1, ' ', false, json::error_handler_t::replace) + '\n';
}

namespace {

// The last check record of `lines` that `wanted` takes.
// Each record is read field by field: a field of the wrong type is left at
// its default and noted, so a damaged line never throws and never hides the
// rest of its record.
template <class Wanted>
std::optional<CheckRecord> last_check(const JsonLines& lines, ReadNotes* notes, Wanted wanted) {
  ReadNotes ignored;
  ReadNotes& n = notes ? *notes : ignored;
  for (auto it = lines.values.rbegin(); it != lines.values.rend(); ++it) {
    if (kind_of(*it) != kCheckKind) continue;
    CheckRecord r = read_check_record(*it, n);
    if (wanted(r)) return r;
  }
  return std::nullopt;
}

}  // namespace

std::optional<CheckRecord> latest_check(const files::SharedDir& dir, const std::string& host,
                                        const FileSystem& fs, ReadNotes* notes) {
  if (fs.type.empty()) return std::nullopt;  // the test's mount is unknown: nothing matches
  return last_check(read_json_lines_tail(dir, kCheckRecordFile, kCheckTailBytes), notes,
                    [&](const CheckRecord& r) {
                      return r.share_url.empty() && r.host == host && r.mount.source == fs.source &&
                             r.mount.type == fs.type && r.mount.mount_point == fs.mount_point;
                    });
}

std::optional<CheckRecord> latest_share_check(const JsonLines& tail, const std::string& host,
                                              const std::string& url, ReadNotes* notes) {
  if (url.empty()) return std::nullopt;
  return last_check(tail, notes,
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
    // A finding without usable figures is passed over and the search goes on, while one whose
    // peer_saw_at_once is missing or not a boolean ends it with no result.
    if (f.probe != "peer.write_behind" || !f.figures.is_object()) continue;
    const auto at_once = f.figures.find("peer_saw_at_once");
    if (at_once == f.figures.end() || !at_once->is_boolean()) return std::nullopt;
    WriteBehindProbe p;
    p.checked_utc = format_utc(r.time);
    // The burst is read at once only where its last block and every block
    // sampled during it were there as soon as their write returned.
    const auto late = f.figures.find("samples_late");
    // One late sample is enough to overrule the flag: true with samples_late 3 gives false. An
    // absent or non-numeric count is taken as no late samples.
    p.peer_saw_at_once = at_once->get<bool>() &&
                         !(late != f.figures.end() && late->is_number() && late->get<double>() > 0);
    // The two times are optional: if one is missing or not a number, its field keeps its default
    // and the probe is still returned.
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
