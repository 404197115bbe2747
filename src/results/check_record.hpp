// results/check_record.hpp - the record of one `karvold check` ("check.jsonl"
// in the shared directory): who checked, when, on which mount, and every
// finding. Test records cite the latest one made on their mount from their
// host (latest_check), so a verdict the mount table leaves open says what a
// check measured.
#pragma once
#include <cstddef>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

#include "files/dos_files.hpp"
#include "results/json_lines.hpp"
#include "results/records.hpp"

namespace karvold::results {

inline constexpr const char* kCheckRecordFile = "check.jsonl";
inline constexpr const char* kCheckKind = "check";
// check.jsonl grows by a record per check; only its end is read.
inline constexpr std::size_t kCheckTailBytes = 256 * 1024;

struct CheckMount {
  std::string source, type, mount_point;  // as mountinfo shows them
};

struct CheckRecordFinding {
  std::string probe, level, sentence;
  nlohmann::json figures = nlohmann::json::object();
};

struct CheckRecord {
  int schema = kSchema;
  ProgramInfo program;
  std::string host;
  UtcNs time = 0;
  std::string directory;
  CheckMount mount;
  int size_mb = 0;
  std::string size_from;
  std::string result;  // the worst level: "ok", "warning", "problem"
  bool strict = false;
  // Through a second view (--peer, not this very view) the check measured how
  // soon a create and a delete are seen: what a FUSE mount's options hide.
  bool caching_measured = false;
  std::vector<CheckRecordFinding> findings;
  // A check through a URL (no mount): the URL without credentials and the
  // client library; both empty for a check through a mount.
  std::string share_url, share_backend;
};

// A parsed check.jsonl line, every field taken where it is of its type and
// within range; what is not is left at its default and counted in `notes`.
// Never throws.
CheckRecord read_check_record(const nlohmann::json& j, ReadNotes& notes);

void to_json(nlohmann::json& j, const CheckRecord& r);
void from_json(const nlohmann::json& j, CheckRecord& r);
std::string to_line(const CheckRecord& r);

// The last check record among check.jsonl's last kCheckTailBytes made from
// `host` on the mount `fs` (source, type and mount point all equal). The
// fields the records passed over could not read are counted in `notes`.
std::optional<CheckRecord> latest_check(const files::SharedDir& dir, const std::string& host,
                                        const FileSystem& fs, ReadNotes* notes = nullptr);

// The last check record among `tail` (check.jsonl's end, read through a
// share's backend) made from `host` through the share URL `url`.
std::optional<CheckRecord> latest_share_check(const JsonLines& tail, const std::string& host,
                                              const std::string& url, ReadNotes* notes = nullptr);

// What a test record keeps of a check: its time, result and peer findings.
CheckCitation cite(const CheckRecord& r);

// The check's write-behind probe ("peer.write_behind"), for the write-behind
// verdict's sentence; none where the check ran without --peer or the probe
// could not run.
std::optional<WriteBehindProbe> write_behind_probe(const CheckRecord& r);

}  // namespace karvold::results
