// results/verdicts.cpp - the verdict rules applied to records and mounts.
#include "results/verdicts.hpp"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>

#include "results/facts.hpp"

namespace karvold::results {

namespace {

std::string num(double v, int decimals) {
  char buf[64];
  std::snprintf(buf, sizeof buf, "%.*f", decimals, v);
  return buf;
}

Verdict make(Rule r, std::string sentence) {
  const VerdictRule& vr = rule_of(r);
  Verdict v;
  v.code = std::string(vr.code);
  v.scope = vr.scope;
  v.sentence = std::move(sentence);
  v.provisional = vr.provisional;
  return v;
}

// The value of "name=value" among the options, or of a bare "name" ("").
std::optional<std::string> option(const std::vector<std::string>& opts, std::string_view name) {
  std::optional<std::string> found;
  for (const auto& o : opts) {
    if (o == name) found = std::string();
    if (o.size() > name.size() && o.compare(0, name.size(), name) == 0 && o[name.size()] == '=')
      found = o.substr(name.size() + 1);
  }
  return found;  // the last one given counts, as in a mount command
}

bool is_zero(const std::optional<std::string>& v) {
  return v && !v->empty() && std::strtol(v->c_str(), nullptr, 10) == 0;
}

std::vector<std::string> all_options(const files::MountFacts& m) {
  auto a = files::split_options(m.mount_options);
  auto b = files::split_options(m.super_options);
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

bool is_nfs(std::string_view t) {
  return t == "nfs" || t == "nfs4";
}
bool is_cifs(std::string_view t) {
  return t == "cifs" || t == "smb3" || t == "smbfs";
}

// How much larger a file would make the pass sound, from its precise time.
std::string size_advice(const TestRecord& r, const Measurement& m) {
  const double file_mb = static_cast<double>(r.file_size_bytes) / 1048576.0;
  const double ms = m.elapsed_ns > 0 ? static_cast<double>(m.elapsed_ns) / 1e6 : m.elapsed_ms;
  if (ms <= 0 || file_mb <= 0)
    return "the clock cannot tell how large a file would give a sound figure; try the largest "
           "test file (255 MB).";
  const double need = std::ceil(file_mb * kSoundPassMs / ms);
  if (need <= kLargestFileMb)
    return "a test file of " + num(need, 0) + " MB or more would give a sound figure.";
  return "even the largest test file (255 MB) would take only about " +
         num(ms * kLargestFileMb / file_mb, 0) + " ms here, so this figure stays doubtful.";
}

// Which holder of the writes the probe of a check points to, or that the
// flush alone cannot tell.
std::string write_behind_cause(const TestRecord& r) {
  const auto& p = r.write_behind_probe;
  if (!p)
    return "The flush alone cannot tell whether this station's client held the writes back "
           "(write-behind) or the server's write-back did; `karvold check --peer` probes it.";
  if (!p->peer_saw_at_once)
    return "Client write-behind is indicated: in the check of " + p->checked_utc +
           ", data written through this view was not read at once through the peer" +
           (p->peer_lag_ms ? " (it was after " + num(*p->peer_lag_ms, 1) + " ms)" : "") +
           "; one direct write's flush took " + num(p->commit_ms, 1) + " ms there.";
  return "The server's write-back is indicated: in the check of " + p->checked_utc +
         ", data written through this view was read at once through the peer, and one direct "
         "write's flush took " +
         num(p->commit_ms, 1) + " ms there.";
}

// The write-behind verdict of a flushed write pass, where its flush beyond an
// idle one took more than kWriteBehindShare of the pass.
std::optional<Verdict> write_behind(const TestRecord& r, const Measurement& m) {
  if (!m.flush_ns || m.elapsed_ns <= 0) return std::nullopt;
  const auto flush = static_cast<double>(*m.flush_ns);
  const double idle = m.idle_flush_ns ? static_cast<double>(*m.idle_flush_ns) : 0.0;
  const auto pass = static_cast<double>(m.elapsed_ns);
  if (flush - idle <= kWriteBehindShare * pass) return std::nullopt;
  const double mbit = static_cast<double>(m.bytes) * 8.0 / ((pass + flush) / 1e3);
  return make(Rule::write_behind,
              fill(rule_of(Rule::write_behind).sentence, {{"flush_ms", num(flush / 1e6, 1)},
                                                          {"share", num(100.0 * flush / pass, 1)},
                                                          {"ms", num(pass / 1e6, 1)},
                                                          {"idle_ms", num(idle / 1e6, 1)},
                                                          {"mbit", num(mbit, 4)},
                                                          {"cause", write_behind_cause(r)}}));
}

double test_seconds(const TestRecord& r) {
  if (r.flags.srt_server_utc && r.flags.fin_server_utc)
    return static_cast<double>(*r.flags.fin_server_utc - *r.flags.srt_server_utc) / 1e9;
  return static_cast<double>(r.end_utc - r.start_utc) / 1e9;
}

}  // namespace

const VerdictRule& rule_of(Rule r) {
  for (const auto& vr : kVerdictRules)
    if (vr.rule == r) return vr;
  return kVerdictRules[0];  // every Rule has a row (checked by the tests)
}

std::string fill(std::string_view t,
                 std::initializer_list<std::pair<std::string_view, std::string>> values) {
  std::string out;
  std::size_t i = 0;
  while (i < t.size()) {
    const std::size_t open = t.find('{', i);
    if (open == std::string_view::npos) break;
    const std::size_t close = t.find('}', open);
    if (close == std::string_view::npos) break;
    out.append(t.substr(i, open - i));
    const auto key = t.substr(open + 1, close - open - 1);
    bool done = false;
    for (const auto& [k, v] : values)
      if (k == key) {
        out += v;
        done = true;
        break;
      }
    if (!done) out.append(t.substr(open, close - open + 1));
    i = close + 1;
  }
  out.append(t.substr(i));
  return out;
}

std::string passes_io_text(const PerBlock<std::optional<bool>>& direct) {
  // "512-byte", "4096- and 16384-byte", "512-, 4096- and 16384-byte".
  const auto sizes = [&](bool want) {
    std::vector<std::string> named;
    for (std::size_t b = 0; b < kBlockCount; ++b)
      if (direct[b] == want) named.push_back(std::to_string(kBlockSizes[b]));
    std::string out;
    for (std::size_t i = 0; i < named.size(); ++i)
      out += named[i] + (i + 1 == named.size()   ? "-byte"
                         : i + 2 == named.size() ? "- and "
                                                 : "-, ");
    return std::make_pair(named.size(), out);
  };
  const auto [buffered, buffered_text] = sizes(false);
  const auto [direct_n, direct_text] = sizes(true);
  if (buffered == kBlockCount) return "every pass with buffered I/O";
  if (direct_n == kBlockCount) return "every pass with direct I/O";
  std::string out;
  if (buffered > 0) out = "the " + buffered_text + " passes with buffered I/O";
  if (direct_n > 0)
    out += (out.empty() ? "the " : ", the ") + direct_text + " passes with direct I/O";
  return out;
}

std::vector<std::string> caching_options(const files::MountFacts& m) {
  std::vector<std::string> named;
  const auto opts = all_options(m);
  if (is_nfs(m.type)) {
    const auto actimeo = option(opts, "actimeo");
    const bool attr_off = option(opts, "noac").has_value() || is_zero(actimeo) ||
                          (is_zero(option(opts, "acregmax")) && is_zero(option(opts, "acdirmax")));
    if (!attr_off) {
      bool explicit_one = false;
      for (const char* n : {"actimeo", "acregmin", "acregmax", "acdirmin", "acdirmax"})
        if (auto v = option(opts, n); v && !is_zero(v)) {
          named.push_back(std::string(n) + "=" + *v);
          explicit_one = true;
        }
      if (!explicit_one) named.push_back(option(opts, "ac") ? "ac" : "ac (the default)");
    }
    // Without attribute caching a cached name is checked at each look-up;
    // with it, only lookupcache=none makes a look-up ask the server.
    const auto lookup = option(opts, "lookupcache");
    if (lookup && *lookup != "none" && (!attr_off || *lookup == "all"))
      named.push_back("lookupcache=" + *lookup);
    else if (!lookup && !attr_off)
      named.push_back("lookupcache=all (the default)");
  } else if (is_cifs(m.type)) {
    const auto cache = option(opts, "cache");
    if (!cache)
      named.push_back("cache=strict (the default)");
    else if (*cache != "none")
      named.push_back("cache=" + *cache);
    const auto actimeo = option(opts, "actimeo");
    if (!actimeo)
      named.push_back("actimeo=1 (the default)");
    else if (!is_zero(actimeo))
      named.push_back("actimeo=" + *actimeo);
  }
  return named;
}

std::vector<Verdict> judge_mount(const files::MountFacts& m) {
  std::vector<Verdict> out;
  if (m.type.empty()) return out;
  if (!m.network) {
    out.push_back(
        make(Rule::not_network, fill(rule_of(Rule::not_network).sentence,
                                     {{"type", m.type}, {"mount_point", m.mount_point}})));
    return out;
  }
  if (files::is_fuse_type(m.type)) {
    out.push_back(make(Rule::client_caching_unknown,
                       fill(rule_of(Rule::client_caching_unknown).sentence, {{"type", m.type}})));
    return out;
  }
  const auto named = caching_options(m);
  if (!named.empty()) {
    std::string list;
    for (const auto& n : named) list += (list.empty() ? "" : ", ") + n;
    out.push_back(make(Rule::client_caching, fill(rule_of(Rule::client_caching).sentence,
                                                  {{"type", m.type}, {"option", list}})));
  }
  return out;
}

std::vector<Verdict> judge_test(const TestRecord& r) {
  std::vector<Verdict> out;
  for (const auto& m : r.measurements) {
    auto at = [&](Verdict v) {
      v.block = m.block;
      v.operation = m.operation;
      out.push_back(std::move(v));
    };
    if (m.elapsed_ms < 1) {
      at(make(Rule::clock_ceiling, fill(rule_of(Rule::clock_ceiling).sentence,
                                        {{"mbit", m.mbit_shown}, {"advice", size_advice(r, m)}})));
    } else if (m.elapsed_ms < kSoundPassMs) {
      at(make(Rule::too_short,
              fill(rule_of(Rule::too_short).sentence,
                   {{"ms", num(m.elapsed_ms, 0)}, {"advice", size_advice(r, m)}})));
    }
    if (r.filesystem.network && r.link.speed_mbit && m.mbit > *r.link.speed_mbit) {
      at(make(Rule::faster_than_link,
              fill(rule_of(Rule::faster_than_link).sentence,
                   {{"mbit", m.mbit_shown},
                    {"speed", std::to_string(*r.link.speed_mbit)},
                    {"interface", r.link.interface.value_or("the interface")},
                    {"server", r.link.server.value_or("the server")}})));
    }
    if (auto v = write_behind(r, m)) at(std::move(*v));
  }
  // Each block size's mode from its passes; in a record without them (or of
  // an older version) the test's, where one mode held for all.
  PerBlock<std::optional<bool>> direct{};
  if (r.io.mode != IoMode::mixed) direct.fill(r.io.mode == IoMode::direct);
  for (const auto& m : r.measurements)
    if (auto b = block_index(m.block)) direct[*b] = pass_io_mode(r, m) == IoMode::direct;
  if (std::any_of(direct.begin(), direct.end(), [](auto d) { return d == false; }))
    out.push_back(make(Rule::buffered_io,
                       fill(rule_of(Rule::buffered_io).sentence,
                            {{"passes", passes_io_text(direct)},
                             {"reason", r.io.reason.value_or("direct I/O was refused")}})));
  const files::MountFacts mount = mount_from(r.filesystem);
  for (auto& v : judge_mount(mount)) out.push_back(std::move(v));
  if (r.outcome.failure || !r.outcome.complete) {
    const Failure f =
        r.outcome.failure.value_or(Failure{0, Operation::sequential_write, "unknown"});
    out.push_back(
        make(Rule::failed_transfer, fill(rule_of(Rule::failed_transfer).sentence,
                                         {{"operation", std::string(operation_name(f.operation))},
                                          {"block", std::to_string(f.block)},
                                          {"reason", f.reason}})));
  }
  if (loads_wait(r.settings) && r.loads.empty())
    out.push_back(make(Rule::no_load, std::string(rule_of(Rule::no_load).sentence)));
  const double slack = kLoadSlackShare * test_seconds(r);
  for (const auto& l : r.loads) {
    const double limit = slack + l.uncertainty_s;
    if (l.start_delay_s > limit)
      out.push_back(make(Rule::load_late_start, fill(rule_of(Rule::load_late_start).sentence,
                                                     {{"load", l.load},
                                                      {"station", std::to_string(l.station)},
                                                      {"delay", num(l.start_delay_s, 1)},
                                                      {"slack", num(slack, 1)},
                                                      {"uncertainty", num(l.uncertainty_s, 1)}})));
    if (l.stop_delay_s < -limit)
      out.push_back(make(Rule::load_early_stop, fill(rule_of(Rule::load_early_stop).sentence,
                                                     {{"load", l.load},
                                                      {"station", std::to_string(l.station)},
                                                      {"delay", num(-l.stop_delay_s, 1)},
                                                      {"slack", num(slack, 1)},
                                                      {"uncertainty", num(l.uncertainty_s, 1)}})));
  }
  return out;
}

std::string verdict_list_markdown() {
  std::string out = "| Code | Scope | Fires when | Sentence |\n|---|---|---|---|\n";
  for (const auto& vr : kVerdictRules) {
    out += "| `" + std::string(vr.code) + "` | " +
           (vr.scope == Scope::test ? "test" : "measurement") +
           (vr.provisional ? ", provisional" : "") + " | " + std::string(vr.threshold_text) +
           " | " + std::string(vr.sentence) + " |\n";
  }
  return out;
}

}  // namespace karvold::results
