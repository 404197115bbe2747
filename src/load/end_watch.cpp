// load/end_watch.cpp - the batch load's other ends: the test's record
// appended to "timed.jsonl", "flag.srt" gone for longer than a look-up lags.
#include "load/end_watch.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <nlohmann/json.hpp>
#include <string_view>

#include "load/load_record.hpp"
#include "results/json_lines.hpp"
#include "results/records.hpp"
#include "settings/coordination.hpp"

namespace karvold::load {

namespace {

std::int64_t size_of(files::ShareAccess& share, const char* name) {
  files::ShareStat st;
  if (share.stat(name, st) != 0 || !st.regular) return -1;
  return st.size;
}

// Whether a complete line is the timing station's record of a test that
// ends the load: a lone test, or the last trial of a series (the loads of a
// series run from its first trial to its last).
bool is_test_record(std::string_view line) {
  if (line.find("\"test\"") == std::string_view::npos) return false;  // most lines: no parse
  const results::ParsedLine parsed = results::parse_line(line);
  if (results::kind_of(parsed.value) != results::kTestKind) return false;
  const auto series = parsed.value.find("series");
  if (series == parsed.value.end() || !series->is_object()) return true;
  const auto trial = series->find("trial"), trials = series->find("trials");
  return trial == series->end() || trials == series->end() || !trial->is_number_integer() ||
         !trials->is_number_integer() || trial->get<std::int64_t>() >= trials->get<std::int64_t>();
}

}  // namespace

void EndWatch::arm(const files::SharedDir& dir, const FlagSeen& start,
                   const LoadRecorder& recorder) {
  posix_ = files::PosixAccess(dir);
  arm(posix_, start, recorder);
}

void EndWatch::arm(files::ShareAccess& share, const FlagSeen& start, const LoadRecorder& recorder) {
  std::optional<std::int64_t> lag;
  const auto& mapping = recorder.mapping();
  files::ShareStat flag;
  if (start.seen && mapping && share.stat(settings::kStartFlag, flag) == 0) {
    const results::UtcNs seen =
        results::to_server(recorder.local_at(start.at.monotonic_ns), *mapping);
    lag = std::max<std::int64_t>(0, seen - flag.mtime_ns);
  }
  arm(share, start.seen, lag);
}

void EndWatch::arm(const files::SharedDir& dir, bool start_seen,
                   std::optional<std::int64_t> lag_ns) {
  posix_ = files::PosixAccess(dir);
  arm(posix_, start_seen, lag_ns);
}

void EndWatch::arm(files::ShareAccess& share, bool start_seen, std::optional<std::int64_t> lag_ns) {
  share_ = &share;
  const std::int64_t size = size_of(*share_, results::kTestRecordFile);
  read_from_ = size < 0 ? 0 : size;
  pending_.clear();
  skipping_ = false;
  srt_seen_ = start_seen;
  srt_gone_since_.reset();
  bound_ns_ = (lag_ns ? std::min(*lag_ns, kMaxLookupLagNs) : kUnmeasuredLagNs) + kStartGoneMarginNs;
  next_ns_ = files::read_clocks().monotonic_ns + kWatchIntervalNs;
}

std::optional<RunEnd> EndWatch::look(std::int64_t now_ns) {
  if (test_record_appended()) return RunEnd::test_record;
  if (share_->exists(settings::kStartFlag)) {
    srt_seen_ = true;
    srt_gone_since_.reset();
    return std::nullopt;
  }
  if (!srt_seen_) return std::nullopt;  // never seen (a station that did not wait): no end
  if (!srt_gone_since_) srt_gone_since_ = now_ns;
  if (now_ns - *srt_gone_since_ > bound_ns_) return RunEnd::start_flag_gone;
  return std::nullopt;
}

// Reads what was appended since the last look, line by line; a line longer
// than the readers' limit is passed over.
bool EndWatch::test_record_appended() {
  const std::int64_t size = size_of(*share_, results::kTestRecordFile);
  if (size < read_from_) {  // replaced or cut: only what is appended from here counts
    read_from_ = size < 0 ? 0 : size;
    pending_.clear();
    skipping_ = false;
    return false;
  }
  if (size == read_from_) return false;
  bool found = false;
  std::array<char, 65536> buf;
  while (!found && read_from_ < size) {
    const auto want =
        static_cast<std::size_t>(std::min<std::int64_t>(size - read_from_, buf.size()));
    const std::int64_t n =
        share_->read_from(results::kTestRecordFile, read_from_, buf.data(), want);
    if (n <= 0) break;
    read_from_ += n;
    std::string_view piece(buf.data(), static_cast<std::size_t>(n));
    for (std::size_t nl = piece.find('\n'); nl != std::string_view::npos; nl = piece.find('\n')) {
      if (!skipping_) {
        pending_.append(piece.substr(0, nl));
        found = found || (pending_.size() <= kLongestTestLine && is_test_record(pending_));
      }
      pending_.clear();
      skipping_ = false;
      piece.remove_prefix(nl + 1);
    }
    if (!skipping_) pending_.append(piece);
    if (pending_.size() > kLongestTestLine) {  // passed over up to its end
      skipping_ = true;
      pending_.clear();
    }
  }
  return found;
}

}  // namespace karvold::load
