// evaluation/share_engine.hpp - the evaluation test through a shared-file
// backend (files/share_files.hpp) instead of this machine's file system: the
// coordination files, the test file, "timed.dat" and "timed.jsonl" all go
// through the backend's calls, with no mount between the station and the
// server. The plan, the figures, the record and the presenter are the POSIX
// engine's (transfer_engine.hpp, evaluation_record.hpp); only the file operations
// differ. The backend is a type parameter, so in a timed loop the only call
// between the marks is the backend's transfer itself.
//
//   files::SmbShare& share = ...;
//   ShareTest test{share, facts};            // facts: the URL, backend, commit method
//   TransferResult r = run_share_transfers(test, st, ev, show);
#pragma once
#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <ctime>
#include <string>
#include <vector>

#include "evaluation/evaluation_record.hpp"
#include "evaluation/timed_dat_block.hpp"
#include "evaluation/transfer_engine.hpp"
#include "files/append.hpp"
#include "files/host_facts.hpp"
#include "files/share_files.hpp"
#include "measure/random.hpp"
#include "results/check_record.hpp"
#include "results/clock_mapping.hpp"
#include "results/json_lines.hpp"
#include "results/timed_dat.hpp"
#include "results/verdicts.hpp"
#include "settings/coordination.hpp"
#include "settings/settings_file.hpp"

namespace karvold::evaluation {

// A stop flag that is never raised.
inline const std::atomic<int> kNeverStopped{0};

// A station's share through a backend, with what its records say of it.
template <files::ShareFiles B>
struct ShareTest {
  B& share;
  ShareFacts facts;  // the URL (without credentials), backend, commit method, link
  // Set by the face to the number of a signal that is to end the test: read
  // after every transfer, and the test then ends as a signal ends it through
  // a mount.
  const std::atomic<int>* stop = &kNeverStopped;
};

namespace share_detail {

// How a pass ended: the last transfer's result (bytes, or -errno), where it
// stood, the transfers made in full.
struct Pass {
  std::int64_t got = 0;
  std::int64_t offset = 0;
  std::int32_t transfers = 0;
};

// A sequential pass: the backend's positioned transfer from offset 0 to the
// file's end, its result tested with one compare.
template <class Transfer>
[[gnu::always_inline]] inline Pass sequential_pass(TransferPresenter& show, const Step& step,
                                                   measure::IntervalTimer& timer, std::int32_t size,
                                                   const std::atomic<int>& stop,
                                                   Transfer transfer) {
  const std::int32_t block = step.block;
  const auto sb = static_cast<std::int64_t>(block);
  std::int64_t got = sb;
  std::int32_t p = 0;
  show.before_start(step);
  timer.mark_start();
  for (; p < size; p += block) {
    got = transfer(p);
    if (got != sb || stop.load(std::memory_order_relaxed) != 0) break;
  }
  timer.mark_stop();
  return Pass{got, p, p / block};
}

// A random pass: the POSIX engine's offsets, from the same generator and seed.
template <class Transfer>
[[gnu::always_inline]] inline Pass random_pass(TransferPresenter& show, const Step& step,
                                               measure::IntervalTimer& timer, std::int32_t size,
                                               const std::atomic<int>& stop, Transfer transfer) {
  const std::int32_t block = step.block;
  const auto sb = static_cast<std::int64_t>(block);
  std::int64_t got = sb;
  std::int32_t p = 0;
  std::int32_t i = 0;
  measure::Random rng;
  rng.seed_random(kRandomSeed);
  const std::int32_t n = size / block;
  const std::int32_t span = size - block;
  show.before_start(step);
  timer.mark_start();
  for (; i < n; ++i) {
    p = random_offset(block, span, rng.next_random());
    got = transfer(p);
    if (got != sb || stop.load(std::memory_order_relaxed) != 0) break;
  }
  timer.mark_stop();
  return Pass{got, p, i};
}

template <files::ShareFiles B>
Pass measure_pass(B& share, typename B::File& f, TransferPresenter& show, const Step& step,
                  measure::IntervalTimer& timer, void* buf, std::int32_t size,
                  const std::atomic<int>& stop) {
  const auto ub = static_cast<std::size_t>(step.block);
  const auto read = [&share, &f, buf, ub](std::int32_t p) { return share.read_at(f, buf, ub, p); };
  const auto write = [&share, &f, buf, ub](std::int32_t p) {
    return share.write_at(f, buf, ub, p);
  };
  switch (step.op) {
    case Operation::sequential_write:
      return sequential_pass(show, step, timer, size, stop, write);
    case Operation::sequential_read:
      return sequential_pass(show, step, timer, size, stop, read);
    case Operation::random_read:
      return random_pass(show, step, timer, size, stop, read);
    case Operation::random_write:
      return random_pass(show, step, timer, size, stop, write);
  }
  return Pass{};
}

// A marker raised: created, or already there (a create leaves it as it is).
// Not an exclusive create: NFSv4's keeps its verifier in the new file's
// times until the client sets them, and the flags' times are the server's
// clock for the records.
template <files::ShareFiles B>
int raise_flag(B& share, const char* name) {
  typename B::File f;
  if (const int e = share.open(name, files::ShareOpen::read_write_create, f); e != 0) return e;
  return share.close(f);
}

template <files::ShareFiles B>
void lower_flag(B& share, const char* name) {
  (void)share.unlink(name);
}

// A trial's start or end in a series that holds "flag.srt" raised: the flag
// made anew, so that its mtime is the server's time now (the faces have no
// call that sets a time). Load stations under way watch "flag.fin", and one
// still waiting sees the flag at its next look.
template <files::ShareFiles B>
void mark_trial(B& share) {
  (void)share.unlink(settings::kStartFlag);
  (void)raise_flag(share, settings::kStartFlag);
}

template <files::ShareFiles B>
std::optional<results::UtcNs> server_time(B& share, const char* name) {
  files::ShareStat st;
  if (share.stat(name, st) != 0) return std::nullopt;
  return st.mtime_ns;
}

// A whole file of the shared directory, at most `limit` bytes; 0 or the errno.
template <files::ShareFiles B>
int read_whole(B& share, const char* name, std::string& out, std::size_t limit) {
  typename B::File f;
  if (const int e = share.open(name, files::ShareOpen::read, f); e != 0) return e;
  out.clear();
  char chunk[65536];
  for (;;) {
    const std::size_t want = std::min(sizeof chunk, limit - out.size());
    if (want == 0) break;
    const std::int64_t got = share.read_at(f, chunk, want, static_cast<std::int64_t>(out.size()));
    if (got < 0) {
      share.close(f);
      return static_cast<int>(-got);
    }
    if (got == 0) break;
    out.append(chunk, static_cast<std::size_t>(got));
  }
  return share.close(f);
}

}  // namespace share_detail

// Every load record in the shared directory's "loadN.jsonl" files, by file
// name, as results::gather_load_records reads them from a directory.
template <files::ShareFiles B>
std::vector<results::GatheredLoad> share_load_records(B& share) {
  constexpr std::size_t kLoadFileLimit = 64u << 20;
  std::vector<std::string> names;
  std::vector<results::GatheredLoad> loads;
  if (share.list(names) != 0) return loads;
  std::sort(names.begin(), names.end());
  for (const std::string& name : names) {
    if (!results::load_record_station(name)) continue;
    std::string text;
    if (share_detail::read_whole(share, name.c_str(), text, kLoadFileLimit) != 0) continue;
    results::JsonLines lines = results::parse_json_lines(text);
    results::ReadNotes notes;
    for (std::size_t i = 0; i < lines.values.size(); ++i) {
      if (results::kind_of(lines.values[i]) != results::kLoadKind) continue;
      loads.push_back({results::read_load_record(lines.values[i], notes), name});
    }
  }
  return loads;
}

namespace share_detail {

// The load records that overlap the test, as the POSIX engine's
// gather_loads keeps them.
template <files::ShareFiles B>
void gather_share_loads(B& share, results::TestRecord& record) {
  const std::optional<results::TestWindow> window = results::test_window(record);
  std::vector<results::GatheredLoad> loads;
  for (results::GatheredLoad& g : share_load_records(share))
    if (window && !results::join_loads(*window, std::span(&g, 1)).empty())
      loads.push_back(std::move(g));
  record.end_utc = results::system_real_clock();
  results::attach_loads(record, loads);
}

}  // namespace share_detail

// The complete lines among the last `tail` bytes of the shared directory's
// file `name`, read through the backend (read_json_lines_tail's reading).
template <files::ShareFiles B>
results::JsonLines share_json_lines_tail(B& share, const char* name, std::size_t tail) {
  results::JsonLines out;
  files::ShareStat st;
  typename B::File f;
  if (const int e = share.stat(name, st); e != 0 || !st.regular) {
    out.error = e != 0 ? e : EINVAL;
    return out;
  }
  if (const int e = share.open(name, files::ShareOpen::read, f); e != 0) {
    out.error = e;
    return out;
  }
  const std::int64_t from = std::max<std::int64_t>(0, st.size - static_cast<std::int64_t>(tail));
  std::string text;
  char chunk[65536];
  for (std::int64_t at = from; at < st.size;) {
    const auto want = static_cast<std::size_t>(std::min<std::int64_t>(sizeof chunk, st.size - at));
    const std::int64_t got = share.read_at(f, chunk, want, at);
    if (got < 0) {
      out.error = static_cast<int>(-got);
      share.close(f);
      return out;
    }
    if (got == 0) break;
    text.append(chunk, static_cast<std::size_t>(got));
    at += got;
  }
  share.close(f);
  std::string_view whole = text;
  if (from > 0) {  // begun inside a line: that cut line is dropped
    const std::size_t end = whole.find('\n');
    whole = end == std::string_view::npos ? std::string_view() : whole.substr(end + 1);
  }
  return results::parse_json_lines(whole);
}

// The latest `karvold check --share` of this URL from this host, as a test
// record cites it; none where no such check was made.
template <files::ShareFiles B>
std::optional<results::CheckCitation> cited_share_check(B& share, const std::string& url,
                                                        const std::string& host) {
  const auto c = results::latest_share_check(
      share_json_lines_tail(share, results::kCheckRecordFile, results::kCheckTailBytes), host, url);
  if (!c) return std::nullopt;
  return results::cite(*c);
}

// The loads a URL station's face waits for: the "loadN.jsonl" files whose
// last line is a run's clock probe (a run under way, its record not yet in).
template <files::ShareFiles B>
std::vector<std::string> share_runs_without_record(B& share) {
  constexpr std::size_t kLoadFileLimit = 64u << 20;
  std::vector<std::string> names, pending;
  if (share.list(names) != 0) return pending;
  for (const std::string& name : names) {
    if (!results::load_record_station(name)) continue;
    std::string text;
    if (share_detail::read_whole(share, name.c_str(), text, kLoadFileLimit) != 0) continue;
    const results::JsonLines lines = results::parse_json_lines(text);
    if (!lines.values.empty() && results::kind_of(lines.values.back()) == results::kClockKind)
      pending.push_back(name);
  }
  return pending;
}

// The settings of the shared directory's "file.ini" through the backend, read
// in text mode as load_settings reads them; the record stays zero-filled
// where the file is absent.
template <files::ShareFiles B>
void load_share_settings(B& share, settings::SettingsRecord& record) {
  std::string raw;
  if (share_detail::read_whole(share, settings::kSettingsFile, raw, 2 * settings::kRecordSize) != 0)
    return;
  std::size_t k = 0;
  for (std::size_t i = 0; i < raw.size() && k < settings::kRecordSize; ++i) {
    const char c = raw[i];
    if (c == 26) break;
    if (c == '\r' && i + 1 < raw.size() && raw[i + 1] == '\n') continue;
    record.bytes[k++] = static_cast<unsigned char>(c);
  }
}

// The test through the backend, in the POSIX engine's order: the test file
// made under the first free number (an exclusive create on the server), a
// "flag.fin" left from an earlier test deleted, "flag.srt" raised, the
// plan's measurements, "flag.srt" deleted, the test file deleted,
// "flag.fin" raised, the block of a complete run appended to "timed.dat",
// the record handed to the presenter's finish (appended to "timed.jsonl"
// with the overlapping loads) and "flag.fin" deleted after it. The flags'
// times are the server's mtimes.
//
// With `trial` the test is one trial of a series whose caller holds the
// flags, as run_transfers takes it: neither flag is raised or removed,
// "flag.srt" is made anew at the trial's start and end, and its two mtimes
// are the record's window.
//
// A stop (test.stop, a signal) ends the test as a signal's handler ends it
// through a mount: during the passes, the test file and "flag.srt" deleted,
// "flag.fin" raised and left for the loads, the record of the passes so far
// appended (signal_record); in the wind-up, the face's hold cut short, the
// record saying so, "flag.fin" deleted. r.signal names the signal.
template <files::ShareFiles B>
TransferResult run_share_transfers(ShareTest<B>& test, settings::Station& st, Evaluation& ev,
                                   TransferPresenter& show,
                                   const results::Series* trial = nullptr) {
  B& share = test.share;
  TransferResult r;
  const std::int32_t size = test_file_size(st.settings);
  r.file_size = size;
  // Stopped before it began: nothing is made.
  if (const int sig = test.stop->load(); sig != 0) {
    r.signal = sig;
    return r;
  }
  const auto not_started = [&show](const TransferResult& res) {
    show.failed(res);
    show.acknowledge();
    return res;
  };

  files::TransferBuffer buffer(ev.alloc_buffer(kTransferBufferSize));
  if (!buffer) {
    r.status = TransferStatus::no_memory;
    return not_started(r);
  }

  // The shared directory itself holds the test file: its numbers start above
  // every station number, as at a station started in the mount point.
  char name[16] = "";
  typename B::File file;
  r.status = TransferStatus::no_name;
  for (int n = std::max(ev.next_test_number, kFirstTestNumberInSharedDir); n <= kLastTestNumber;
       ++n) {
    std::snprintf(name, sizeof name, "%d", n);
    const files::Exclusive e = share.create_exclusive(name);
    if (e == files::Exclusive::present) continue;
    if (e == files::Exclusive::failed) {
      r.status = TransferStatus::open_failed;
      r.open_error = EACCES;
      break;
    }
    ev.next_test_number = n + 1;
    if (const int error = share.open(name, files::ShareOpen::read_write_create, file); error != 0) {
      share.unlink(name);
      r.status = TransferStatus::open_failed;
      r.open_error = error;
      break;
    }
    r.status = TransferStatus::complete;
    break;
  }
  if (r.status != TransferStatus::complete) {
    buffer.reset();
    return not_started(r);
  }
  {
    // The file's URL: its name after the directory's path, before any query.
    const std::string& url = test.facts.share.url;
    const std::size_t query = std::min(url.find('?'), url.size());
    r.test_file = url.substr(0, query) + (url.substr(0, query).ends_with('/') ? "" : "/") + name +
                  url.substr(query);
  }
  ev.last_test_file = name;
  ev.last_direct = false;

  RecordFacts facts;
  facts.share = test.facts;
  facts.check = cited_share_check(share, test.facts.share.url, files::host_facts().host);
  facts.link_mbit = ev.link_mbit;
  // The passes through the client library are not followed by a flush.
  if (ev.record_flush_setting) facts.flush_after_writes = false;
  facts.start_utc = results::system_real_clock();
  {
    const auto t = static_cast<std::time_t>(facts.start_utc / 1'000'000'000);
    std::tm local{};
    localtime_r(&t, &local);
    facts.start_local = results::date_text(local);
    facts.start_local.pop_back();
  }
  if (trial != nullptr) {
    facts.series = *trial;
    share_detail::mark_trial(share);
  } else {
    share_detail::lower_flag(share, settings::kFinishFlag);
    share_detail::raise_flag(share, settings::kStartFlag);
  }
  facts.flags.srt_server_utc = share_detail::server_time(share, settings::kStartFlag);

  const std::atomic<int>& stop = *test.stop;
  const Step* signalled = nullptr;  // the pass a signal ended
  for (const Step& step : results::kRunOrder) {
    const share_detail::Pass pass =
        share_detail::measure_pass(share, file, show, step, ev.timer, buffer.get(), size, stop);
    if (stop.load() != 0) {
      signalled = &step;
      break;
    }
    if (pass.got != step.block) {
      r.status = TransferStatus::transfer_failed;
      r.failure = TransferFailure{step.index,
                                  step.block,
                                  step.op,
                                  pass.got < 0 ? -1 : static_cast<ssize_t>(pass.got),
                                  pass.got < 0 ? static_cast<int>(-pass.got) : 0,
                                  static_cast<off_t>(pass.offset)};
      break;
    }
    // No client cache stands between this engine and the server.
    const PassResult& m = take_pass(ev, r, step, pass.transfers, size, false);
    show.after_stop(m);
  }

  // The wind-up, as end_run leaves the markers and the test file.
  if (signalled) r.status = TransferStatus::transfer_failed;
  const bool complete = r.status == TransferStatus::complete;
  if (complete) r.averages = screen_averages(ev.time_matrix, size);
  if (trial == nullptr) share_detail::lower_flag(share, settings::kStartFlag);
  share.close(file);
  share.unlink(name);
  buffer.reset();
  if (trial != nullptr) {
    share_detail::mark_trial(share);
    facts.flags.fin_server_utc = share_detail::server_time(share, settings::kStartFlag);
  } else {
    r.finish_error = share_detail::raise_flag(share, settings::kFinishFlag);
    if (r.finish_error == 0)
      facts.flags.fin_server_utc = share_detail::server_time(share, settings::kFinishFlag);
  }
  {
    std::vector<results::UtcNs> times;
    if (facts.flags.srt_server_utc) times.push_back(*facts.flags.srt_server_utc);
    if (facts.flags.fin_server_utc) times.push_back(*facts.flags.fin_server_utc);
    facts.flags.resolution_s = results::detect_resolution(times, test.facts.as_mount.type);
  }
  if (signalled) {
    // What a signal during the passes leaves through a mount: "flag.fin"
    // raised for the loads (and left), the record of the passes so far.
    r.signal = stop.load();
    r.signal_record_error =
        share.append_line(results::kTestRecordFile,
                          results::to_line(signal_record(st, r, facts, *signalled)).c_str());
    return r;
  }
  if (complete) {
    show.completed(r);
    const std::time_t now = std::time(nullptr);
    std::tm local{};
    localtime_r(&now, &local);
    const std::string block = build_timed_dat(st.settings, ev.time_matrix, ev.rate_matrix, local);
    std::string date_line = results::date_text(local);
    date_line.pop_back();
    std::int64_t offset = 0;
    const int error = share.append_line(results::kTimedDatFile, files::text_mode(block), &offset);
    r.report_error = error;
    facts.start_local = date_line;
    facts.timed_dat.offset = offset;
    facts.timed_dat.date_line = date_line;
    facts.timed_dat.written = error == 0;
    if (error != 0) facts.timed_dat.error = share.error_text(error);
  } else {
    show.failed(r);
    facts.timed_dat.error = "the test stopped: no block is written for it";
  }
  RecordSink sink(st, build_test_record(st, r, facts), [&](results::TestRecord& rec) {
    // A signal in the wind-up (the face's hold for the loads ends on it):
    // the complete record says it was cut short.
    if (complete && stop.load() != 0) rec = wind_up_signal_record(st, r, facts, false);
    share_detail::gather_share_loads(share, rec);
    return share.append_line(results::kTestRecordFile, results::to_line(rec).c_str());
  });
  show.finish(sink, r);
  if (trial == nullptr) share_detail::lower_flag(share, settings::kFinishFlag);
  if (const int sig = stop.load(); sig != 0) {
    r.signal = sig;
    r.signal_record_error = sink.error();
  }
  return r;
}

}  // namespace karvold::evaluation
