// results/records.cpp - JSON conversions of the records, by the stored schema.
#include "results/records.hpp"

#include <array>
#include <cstdio>
#include <ctime>

#include "files/cp437.hpp"

namespace karvold::results {

using nlohmann::json;

namespace {

// Optional values are null in JSON.
template <typename T>
json opt(const std::optional<T>& v) {
  return v ? json(*v) : json(nullptr);
}
json opt_time(const std::optional<UtcNs>& t) {
  return t ? json(format_utc(*t)) : json(nullptr);
}

// Readers take what is there and leave defaults for the rest, so records of
// later versions (more fields) and damaged ones (fewer) both read.
template <typename T>
void get(const json& j, const char* key, T& out) {
  const auto it = j.find(key);
  if (it != j.end() && !it->is_null()) out = it->get<T>();
}
template <typename T>
void get(const json& j, const char* key, std::optional<T>& out) {
  const auto it = j.find(key);
  if (it != j.end() && !it->is_null()) out = it->get<T>();
}
void get_time(const json& j, const char* key, UtcNs& out) {
  std::string s;
  get(j, key, s);
  if (auto t = parse_utc(s)) out = *t;
}
void get_time(const json& j, const char* key, std::optional<UtcNs>& out) {
  std::string s;
  get(j, key, s);
  out = parse_utc(s);
}
// An array of objects: each object read into a new element by `read`; a
// missing field, or an entry that is not an object, adds nothing.
template <typename T, typename Read>
void get_list(const json& j, const char* key, std::vector<T>& out, Read read) {
  const auto it = j.find(key);
  if (it == j.end() || !it->is_array()) return;
  for (const auto& e : *it) {
    if (!e.is_object()) continue;
    T v;
    read(e, v);
    out.push_back(std::move(v));
  }
}
// An optional object: set only where the field is an object.
template <typename T, typename Read>
void get_object(const json& j, const char* key, std::optional<T>& out, Read read) {
  const auto it = j.find(key);
  if (it == j.end() || !it->is_object()) return;
  T v;
  read(*it, v);
  out = std::move(v);
}
const json& sub(const json& j, const char* key) {
  static const json empty = json::object();
  const auto it = j.find(key);
  return it != j.end() && it->is_object() ? *it : empty;
}

// CP437 texts: UTF-8 in the file, the stored bytes in memory. A text that is
// not made of the table's glyphs (written by another tool) is kept as it is.
json cp437(const std::string& bytes) {
  return files::cp437_to_utf8(bytes);
}
void get_cp437(const json& j, const char* key, std::string& out) {
  std::string s;
  get(j, key, s);
  auto b = files::utf8_to_cp437(s);
  out = b ? std::move(*b) : std::move(s);
}

void get_operation(const json& j, const char* key, Operation& out) {
  std::string s;
  get(j, key, s);
  if (auto op = operation_from_name(s)) out = *op;
}

json program_json(const ProgramInfo& p) {
  return {{"name", p.name}, {"version", p.version}};
}
void get_program(const json& j, ProgramInfo& p) {
  const json& s = sub(j, "program");
  get(s, "name", p.name);
  get(s, "version", p.version);
}

}  // namespace

std::string format_utc(UtcNs t) {
  std::int64_t secs = t / 1000000000;
  std::int64_t rest = t % 1000000000;
  if (rest < 0) {  // whole seconds below the time, so the milliseconds count up
    rest += 1000000000;
    secs -= 1;
  }
  const std::int64_t ms = rest / 1000000;
  const auto tt = static_cast<std::time_t>(secs);
  std::tm tm{};
  ::gmtime_r(&tt, &tm);
  char buf[96];
  std::snprintf(buf, sizeof buf, "%04d-%02d-%02dT%02d:%02d:%02d.%03dZ", tm.tm_year + 1900,
                tm.tm_mon + 1, tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec, static_cast<int>(ms));
  return buf;
}

std::optional<UtcNs> parse_utc(std::string_view s) {
  // "2026-12-23T14:40:00.123Z": the fraction optional, of 1 to 9 digits, each
  // digit at its own weight (".25" is 250 ms); nothing after the 'Z'.
  constexpr std::string_view kForm = "0000-00-00T00:00:00";
  if (s.size() < kForm.size() + 1 || s.back() != 'Z') return std::nullopt;
  for (std::size_t i = 0; i < kForm.size(); ++i)
    if (kForm[i] == '0' ? s[i] < '0' || s[i] > '9' : s[i] != kForm[i]) return std::nullopt;
  const auto num = [s](std::size_t at, std::size_t n) {
    int v = 0;
    for (std::size_t i = at; i < at + n; ++i) v = v * 10 + (s[i] - '0');
    return v;
  };
  UtcNs fraction = 0;
  if (s.size() > kForm.size() + 1) {
    const std::size_t n = s.size() - kForm.size() - 2;  // digits between the point and the 'Z'
    if (s[kForm.size()] != '.' || n < 1 || n > 9) return std::nullopt;
    for (std::size_t i = 0; i < 9; ++i) {
      const char c = i < n ? s[kForm.size() + 1 + i] : '0';
      if (c < '0' || c > '9') return std::nullopt;
      fraction = fraction * 10 + (c - '0');
    }
  }
  std::tm tm{};
  tm.tm_year = num(0, 4) - 1900;
  tm.tm_mon = num(5, 2) - 1;
  tm.tm_mday = num(8, 2);
  tm.tm_hour = num(11, 2);
  tm.tm_min = num(14, 2);
  tm.tm_sec = num(17, 2);
  if (tm.tm_mon > 11 || tm.tm_mon < 0 || tm.tm_mday < 1 || tm.tm_mday > 31 || tm.tm_hour > 23 ||
      tm.tm_min > 59 || tm.tm_sec > 60)
    return std::nullopt;
  // Before 1970 counted from the second above, so that the first second the
  // count holds keeps its fraction; a time outside the count is out of range.
  const std::int64_t secs = ::timegm(&tm);
  const bool before = secs < 0;
  UtcNs t = 0;
  if (__builtin_mul_overflow(secs + before, 1000000000, &t) ||
      __builtin_add_overflow(t, fraction - (before ? 1000000000 : 0), &t))
    return std::nullopt;
  return t;
}

std::string_view operation_name(Operation op) {
  return info(op).key;
}

std::optional<Operation> operation_from_name(std::string_view name) {
  return operation_from_key(name);
}

bool loads_wait(const Settings& s) {
  return s.load_wait.empty() || s.load_wait[0] != 'N';
}

const char* io_mode_name(IoMode m) {
  return m == IoMode::direct ? "direct" : m == IoMode::buffered ? "buffered" : "mixed";
}
IoMode io_mode_from(const std::string& s) {
  return s == "buffered" ? IoMode::buffered : s == "mixed" ? IoMode::mixed : IoMode::direct;
}

IoMode pass_io_mode(const TestRecord& r, const Measurement& m) {
  if (m.io_mode) return *m.io_mode;
  return r.io.mode == IoMode::mixed ? IoMode::buffered : r.io.mode;
}

void to_json(json& j, const TestRecord& r) {
  json ms = json::array();
  for (const auto& m : r.measurements) {
    json& e = ms.emplace_back(
        json{{"block", m.block},
             {"operation", operation_name(m.operation)},
             {"transfers", m.transfers},
             {"bytes", m.bytes},
             {"elapsed_ns", m.elapsed_ns},
             {"elapsed_ms", m.elapsed_ms},
             {"seconds_shown", m.seconds_shown},
             {"mbit_shown", m.mbit_shown},
             {"seconds", m.seconds},
             {"mbit", m.mbit},
             {"coverage", m.coverage ? json{{"distinct_blocks", m.coverage->distinct_blocks},
                                            {"file_blocks", m.coverage->file_blocks}}
                                     : json(nullptr)}});
    if (m.io_mode) e["io_mode"] = io_mode_name(*m.io_mode);
    if (m.flush_ns) e["flush_ns"] = *m.flush_ns;
    if (m.idle_flush_ns) e["idle_flush_ns"] = *m.idle_flush_ns;
    if (m.flush_error) e["flush_error"] = *m.flush_error;
  }
  json vs = json::array();
  for (const auto& v : r.verdicts) {
    json o{{"code", v.code}, {"scope", v.scope == Scope::test ? "test" : "measurement"}};
    if (v.scope == Scope::measurement) {
      o["block"] = opt(v.block);
      o["operation"] = v.operation ? json(operation_name(*v.operation)) : json(nullptr);
    }
    o["sentence"] = v.sentence;
    if (v.provisional) o["provisional"] = true;
    vs.push_back(std::move(o));
  }
  json loads = json::array();
  for (const auto& l : r.loads)
    loads.push_back({{"station", l.station},
                     {"load", l.load},
                     {"rate", l.rate},
                     {"start_delay_s", l.start_delay_s},
                     {"stop_delay_s", l.stop_delay_s},
                     {"uncertainty_s", l.uncertainty_s},
                     {"record", l.record}});
  const auto& o = r.outcome;
  j = json{
      {"schema", r.schema},
      {"kind", "test"},
      {"program", program_json(r.program)},
      {"start_utc", format_utc(r.start_utc)},
      {"end_utc", format_utc(r.end_utc)},
      {"start_local", r.start_local},
      {"host", r.host},
      {"system",
       {{"sysname", r.system.sysname},
        {"release", r.system.release},
        {"version", r.system.version},
        {"machine", r.system.machine}}},
      {"station", r.station},
      {"settings",
       {{"evaluator", cp437(r.settings.evaluator)},
        {"lan", cp437(r.settings.lan)},
        {"file_size", cp437(r.settings.file_size)},
        {"alarm", cp437(r.settings.alarm)},
        {"print_load", cp437(r.settings.print_load)},
        {"load_wait", cp437(r.settings.load_wait)}}},
      {"comment", cp437(r.comment)},
      {"file_size_bytes", r.file_size_bytes},
      {"test_file", r.test_file},
      {"timed_dat",
       {{"path", r.timed_dat.path},
        {"offset", r.timed_dat.offset},
        {"date_line", r.timed_dat.date_line},
        {"written", r.timed_dat.written},
        {"error", opt(r.timed_dat.error)}}},
      {"filesystem",
       {{"type", r.filesystem.type},
        {"source", r.filesystem.source},
        {"mount_point", r.filesystem.mount_point},
        {"mount_options", r.filesystem.mount_options},
        {"super_options", r.filesystem.super_options},
        {"network", r.filesystem.network}}},
      {"io",
       {{"mode", io_mode_name(r.io.mode)},
        {"alignment", opt(r.io.alignment)},
        {"reason", opt(r.io.reason)}}},
      {"link",
       {{"server", opt(r.link.server)},
        {"interface", opt(r.link.interface)},
        {"speed_mbit", opt(r.link.speed_mbit)},
        {"note", r.link.note.empty() ? json(nullptr) : json(r.link.note)}}},
      {"measurements", std::move(ms)},
      {"averages",
       {{"read_shown", r.averages.read_shown},
        {"write_shown", r.averages.write_shown},
        {"total_shown", r.averages.total_shown},
        {"read", r.averages.read},
        {"write", r.averages.write},
        {"total", r.averages.total}}},
      {"outcome",
       {{"complete", o.complete},
        {"failure", o.failure ? json{{"block", o.failure->block},
                                     {"operation", operation_name(o.failure->operation)},
                                     {"reason", o.failure->reason}}
                              : json(nullptr)}}},
      {"verdicts", std::move(vs)},
      {"flags",
       {{"srt_server_utc", opt_time(r.flags.srt_server_utc)},
        {"fin_server_utc", opt_time(r.flags.fin_server_utc)},
        {"resolution_s", r.flags.resolution_s}}},
      {"loads", std::move(loads)},
      {"loads_provisional", r.loads_provisional},
  };
  if (!o.note.empty()) j["outcome"]["note"] = o.note;
  if (const auto& p = r.write_behind_probe)
    j["write_behind_probe"] = {{"checked_utc", p->checked_utc},
                               {"peer_saw_at_once", p->peer_saw_at_once},
                               {"peer_lag_ms", opt(p->peer_lag_ms)},
                               {"commit_ms", p->commit_ms}};
}

void from_json(const json& j, TestRecord& r) {
  r = TestRecord{};
  get(j, "schema", r.schema);
  get_program(j, r.program);
  get_time(j, "start_utc", r.start_utc);
  get_time(j, "end_utc", r.end_utc);
  get(j, "start_local", r.start_local);
  get(j, "host", r.host);
  const json& sys = sub(j, "system");
  get(sys, "sysname", r.system.sysname);
  get(sys, "release", r.system.release);
  get(sys, "version", r.system.version);
  get(sys, "machine", r.system.machine);
  get(j, "station", r.station);
  const json& st = sub(j, "settings");
  get_cp437(st, "evaluator", r.settings.evaluator);
  get_cp437(st, "lan", r.settings.lan);
  get_cp437(st, "file_size", r.settings.file_size);
  get_cp437(st, "alarm", r.settings.alarm);
  get_cp437(st, "print_load", r.settings.print_load);
  get_cp437(st, "load_wait", r.settings.load_wait);
  get_cp437(j, "comment", r.comment);
  get(j, "file_size_bytes", r.file_size_bytes);
  get(j, "test_file", r.test_file);
  const json& td = sub(j, "timed_dat");
  get(td, "path", r.timed_dat.path);
  get(td, "offset", r.timed_dat.offset);
  get(td, "date_line", r.timed_dat.date_line);
  get(td, "written", r.timed_dat.written);
  get(td, "error", r.timed_dat.error);
  const json& fs = sub(j, "filesystem");
  get(fs, "type", r.filesystem.type);
  get(fs, "source", r.filesystem.source);
  get(fs, "mount_point", r.filesystem.mount_point);
  get(fs, "mount_options", r.filesystem.mount_options);
  get(fs, "super_options", r.filesystem.super_options);
  get(fs, "network", r.filesystem.network);
  const json& io = sub(j, "io");
  std::string mode;
  get(io, "mode", mode);
  r.io.mode = io_mode_from(mode);
  get(io, "alignment", r.io.alignment);
  get(io, "reason", r.io.reason);
  const json& ln = sub(j, "link");
  get(ln, "server", r.link.server);
  get(ln, "interface", r.link.interface);
  get(ln, "speed_mbit", r.link.speed_mbit);
  get(ln, "note", r.link.note);
  get_list(j, "measurements", r.measurements, [](const json& e, Measurement& m) {
    get(e, "block", m.block);
    get_operation(e, "operation", m.operation);
    get(e, "transfers", m.transfers);
    get(e, "bytes", m.bytes);
    get(e, "elapsed_ns", m.elapsed_ns);
    get(e, "elapsed_ms", m.elapsed_ms);
    get(e, "seconds_shown", m.seconds_shown);
    get(e, "mbit_shown", m.mbit_shown);
    get(e, "seconds", m.seconds);
    get(e, "mbit", m.mbit);
    get_object(e, "coverage", m.coverage, [](const json& c, Coverage& cv) {
      get(c, "distinct_blocks", cv.distinct_blocks);
      get(c, "file_blocks", cv.file_blocks);
    });
    std::string pass_mode;
    get(e, "io_mode", pass_mode);
    if (!pass_mode.empty()) m.io_mode = io_mode_from(pass_mode);
    get(e, "flush_ns", m.flush_ns);
    get(e, "idle_flush_ns", m.idle_flush_ns);
    get(e, "flush_error", m.flush_error);
  });
  const json& av = sub(j, "averages");
  get(av, "read_shown", r.averages.read_shown);
  get(av, "write_shown", r.averages.write_shown);
  get(av, "total_shown", r.averages.total_shown);
  get(av, "read", r.averages.read);
  get(av, "write", r.averages.write);
  get(av, "total", r.averages.total);
  const json& oc = sub(j, "outcome");
  get(oc, "complete", r.outcome.complete);
  get(oc, "note", r.outcome.note);
  get_object(oc, "failure", r.outcome.failure, [](const json& f, Failure& fl) {
    get(f, "block", fl.block);
    get_operation(f, "operation", fl.operation);
    get(f, "reason", fl.reason);
  });
  get_list(j, "verdicts", r.verdicts, [](const json& e, Verdict& v) {
    get(e, "code", v.code);
    std::string scope;
    get(e, "scope", scope);
    v.scope = scope == "measurement" ? Scope::measurement : Scope::test;
    get(e, "block", v.block);
    std::string op;
    get(e, "operation", op);
    v.operation = operation_from_name(op);
    get(e, "sentence", v.sentence);
    get(e, "provisional", v.provisional);
  });
  const json& fl = sub(j, "flags");
  get_time(fl, "srt_server_utc", r.flags.srt_server_utc);
  get_time(fl, "fin_server_utc", r.flags.fin_server_utc);
  get(fl, "resolution_s", r.flags.resolution_s);
  get_list(j, "loads", r.loads, [](const json& e, LoadEntry& l) {
    get(e, "station", l.station);
    get(e, "load", l.load);
    get(e, "rate", l.rate);
    get(e, "start_delay_s", l.start_delay_s);
    get(e, "stop_delay_s", l.stop_delay_s);
    get(e, "uncertainty_s", l.uncertainty_s);
    get(e, "record", l.record);
  });
  get(j, "loads_provisional", r.loads_provisional);
  get_object(j, "write_behind_probe", r.write_behind_probe, [](const json& p, WriteBehindProbe& w) {
    get(p, "checked_utc", w.checked_utc);
    get(p, "peer_saw_at_once", w.peer_saw_at_once);
    get(p, "peer_lag_ms", w.peer_lag_ms);
    get(p, "commit_ms", w.commit_ms);
  });
}

void to_json(json& j, const LoadRecord& r) {
  json counts = json::object();
  if (r.counts.writes) counts["writes"] = *r.counts.writes;
  if (r.counts.reads) counts["reads"] = *r.counts.reads;
  if (r.counts.total) counts["total"] = *r.counts.total;
  const auto& c = r.clock;
  j = json{
      {"schema", r.schema},
      {"kind", "load"},
      {"program", program_json(r.program)},
      {"host", r.host},
      {"station", r.station},
      {"load", r.load},
      {"reads_per_write", opt(r.reads_per_write)},
      {"counts", std::move(counts)},
      {"seconds_shown", r.seconds_shown},
      {"seconds", r.seconds},
      {"ops_per_second", r.ops_per_second},
      {"ended_by", r.ended_by},
      {"failed_operations", r.failed_operations},
      {"start_utc", format_utc(r.start_utc)},
      {"end_utc", format_utc(r.end_utc)},
      {"clock",
       {{"mapping_offset_s", c.mapping_offset_s},
        {"uncertainty_s", c.uncertainty_s},
        {"srt_seen_utc", opt_time(c.srt_seen_utc)},
        {"fin_seen_utc", opt_time(c.fin_seen_utc)},
        {"srt_seen_server_utc", opt_time(c.srt_seen_server_utc)},
        {"fin_seen_server_utc", opt_time(c.fin_seen_server_utc)},
        {"resolution_s", c.resolution_s}}},
      {"print", r.print ? json{{"bytes", r.print->bytes},
                               {"accepted", r.print->accepted},
                               {"message", r.print->message}}
                        : json(nullptr)},
  };
}

void from_json(const json& j, LoadRecord& r) {
  r = LoadRecord{};
  get(j, "schema", r.schema);
  get_program(j, r.program);
  get(j, "host", r.host);
  get(j, "station", r.station);
  get(j, "load", r.load);
  get(j, "reads_per_write", r.reads_per_write);
  const json& c = sub(j, "counts");
  get(c, "writes", r.counts.writes);
  get(c, "reads", r.counts.reads);
  get(c, "total", r.counts.total);
  get(j, "seconds_shown", r.seconds_shown);
  get(j, "seconds", r.seconds);
  get(j, "ops_per_second", r.ops_per_second);
  get(j, "ended_by", r.ended_by);
  get(j, "failed_operations", r.failed_operations);
  get_time(j, "start_utc", r.start_utc);
  get_time(j, "end_utc", r.end_utc);
  const json& k = sub(j, "clock");
  get(k, "mapping_offset_s", r.clock.mapping_offset_s);
  get(k, "uncertainty_s", r.clock.uncertainty_s);
  get_time(k, "srt_seen_utc", r.clock.srt_seen_utc);
  get_time(k, "fin_seen_utc", r.clock.fin_seen_utc);
  get_time(k, "srt_seen_server_utc", r.clock.srt_seen_server_utc);
  get_time(k, "fin_seen_server_utc", r.clock.fin_seen_server_utc);
  get(k, "resolution_s", r.clock.resolution_s);
  get_object(j, "print", r.print, [](const json& p, PrintResult& pr) {
    get(p, "bytes", pr.bytes);
    get(p, "accepted", pr.accepted);
    get(p, "message", pr.message);
  });
}

namespace {
template <typename R>
std::string line_of(const R& r) {
  return json(r).dump(-1, ' ', false, json::error_handler_t::replace) + '\n';
}
}  // namespace

std::string to_line(const TestRecord& r) {
  return line_of(r);
}
std::string to_line(const LoadRecord& r) {
  return line_of(r);
}

}  // namespace karvold::results
