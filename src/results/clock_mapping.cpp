// results/clock_mapping.cpp - clock offsets from mtimes, and the load join.
#include "results/clock_mapping.hpp"

#include <fcntl.h>
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <ctime>

#include "files/append.hpp"
#include "files/clock.hpp"
#include "results/verdicts.hpp"

namespace karvold::results {

namespace {

constexpr std::int64_t kSecond = 1000000000;

double seconds(std::int64_t ns) {
  return static_cast<double>(ns) / 1e9;
}
UtcNs ns_of(double s) {
  return static_cast<UtcNs>(std::llround(s * 1e9));
}

}  // namespace

double detect_resolution(std::span<const UtcNs> mtimes, std::string_view fs_type) {
  std::int64_t step = kSecond;
  for (UtcNs t : mtimes) {
    std::int64_t sub = t % kSecond;
    if (sub < 0) sub += kSecond;
    while (step > 1 && sub % step != 0) step /= 10;
  }
  double r = mtimes.empty() ? 1.0 : std::max(seconds(step), kFinestResolution);
  if (fs_type == "fuse.sshfs") r = std::max(r, 1.0);
  if (fs_type == "vfat" || fs_type == "msdos") r = std::max(r, 2.0);
  return r;
}

ClockMapping map_clock(const ClockSample& s, double resolution_s) {
  const double lo = seconds(s.server_mtime - s.local_after);
  const double hi = seconds(s.server_mtime - s.local_before) + resolution_s;
  return ClockMapping{(lo + hi) / 2, (hi - lo) / 2, resolution_s};
}

UtcNs to_server(UtcNs local, const ClockMapping& m) {
  return local + ns_of(m.offset_s);
}

UtcNs system_real_clock() {
  return files::read_realtime_ns();
}

std::optional<UtcNs> mtime_of(const files::SharedDir& dir, const char* name) {
  struct stat sb {};
  if (::fstatat(dir.fd(), name, &sb, AT_SYMLINK_NOFOLLOW) != 0) return std::nullopt;
  return static_cast<UtcNs>(sb.st_mtim.tv_sec) * kSecond + sb.st_mtim.tv_nsec;
}

ClockProbe probe_server_clock(const files::SharedDir& dir, const char* name, std::string_view line,
                              const RealClock& clock) {
  ClockProbe p;
  p.sample.local_before = clock();
  p.error = files::append_line(dir, name, line);
  p.sample.local_written = clock();
  if (p.error) return p;
  const auto m = mtime_of(dir, name);
  const int stat_error = errno;
  p.sample.local_after = clock();
  if (!m) {
    p.error = stat_error;
    return p;
  }
  p.sample.server_mtime = *m;
  return p;
}

std::string clock_probe_line(const ProgramInfo& program, std::string_view host, int station,
                             UtcNs local_now) {
  const nlohmann::json j{{"schema", kSchema},
                         {"kind", kClockKind},
                         {"program", {{"name", program.name}, {"version", program.version}}},
                         {"host", host},
                         {"station", station},
                         {"local_utc", format_utc(local_now)}};
  return j.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace) + '\n';
}

std::vector<LoadEntry> join_loads(const TestWindow& test, std::span<const GatheredLoad> loads) {
  std::vector<LoadEntry> out;
  // The flags' mtimes are rounded down: the moment lies in [mtime, mtime + resolution).
  const double half = test.resolution_s / 2;
  const UtcNs srt = test.srt_server + ns_of(half);
  const UtcNs fin = test.fin_server + ns_of(half);
  for (const auto& g : loads) {
    const LoadRecord& r = g.record;
    const ClockMapping m{r.clock.mapping_offset_s, r.clock.uncertainty_s, r.clock.resolution_s};
    const UtcNs began = to_server(r.clock.srt_seen_utc.value_or(r.start_utc), m);
    const UtcNs ended = to_server(r.clock.fin_seen_utc.value_or(r.end_utc), m);
    const double u = r.clock.uncertainty_s + half;
    if (seconds(began - fin) > u || seconds(srt - ended) > u) continue;
    LoadEntry e;
    e.station = r.station;
    e.load = r.load;
    e.rate = r.ops_per_second;
    e.start_delay_s = seconds(began - srt);
    e.stop_delay_s = seconds(ended - fin);
    e.uncertainty_s = u;
    e.record = g.file;
    out.push_back(std::move(e));
  }
  return out;
}

void attach_loads(TestRecord& record, std::span<const GatheredLoad> loads) {
  if (record.flags.srt_server_utc && record.flags.fin_server_utc)
    record.loads = join_loads(TestWindow{*record.flags.srt_server_utc, *record.flags.fin_server_utc,
                                         record.flags.resolution_s},
                              loads);
  else
    record.loads.clear();  // without the flags' times no window can be placed
  record.loads_provisional = true;
  record.verdicts = judge_test(record);
}

}  // namespace karvold::results
