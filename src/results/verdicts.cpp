// results/verdicts.cpp - the verdict rules applied to records and mounts.
#include "results/verdicts.hpp"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>

#include "results/facts.hpp"
#include "results/precise_rate.hpp"

namespace karvold::results {

namespace {

// Fixed-point text for the sentences. The value is rounded to `decimals`, so one just past a limit
// can print the same as the limit: 200.04 with one decimal reads "200.0".
std::string num(double v, int decimals) {
  char buf[64];
  std::snprintf(buf, sizeof buf, "%.*f", decimals, v);
  return buf;
}

// Copies code, scope and the provisional mark from the rule's row, so a verdict cannot disagree
// with the table. `sentence` must already be filled. Block and operation are not set here; callers
// that judge a single pass add them afterwards.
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
    // A bare name yields an empty string, which callers must keep apart from nullopt: "noac"
    // counts as given, while "actimeo" without a value is not read as a number.
    if (o == name) found = std::string();
    // The '=' must follow the name directly, so that looking for "ac" does not match "acregmin=3".
    // For "actimeo=5" the result is "5".
    if (o.size() > name.size() && o.compare(0, name.size(), name) == 0 && o[name.size()] == '=')
      found = o.substr(name.size() + 1);
  }
  return found;  // the last one given counts, as in a mount command
}

// An absent option and one without a value are both "not zero": only a value that was written out
// can switch a cache time off.
bool is_zero(const std::optional<std::string>& v) {
  return v && !v->empty() && std::strtol(v->c_str(), nullptr, 10) == 0;
}

// The superblock's options come after the mount's own. Since option() keeps the last match, a
// superblock value wins where both lists carry the same name.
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

// A pass's time in milliseconds, by its nanosecond marks where it has them;
// 0 where it has no time.
double pass_ms(const Measurement& m) {
  return m.elapsed_ns > 0 ? static_cast<double>(m.elapsed_ns) / 1e6 : std::max(m.elapsed_ms, 0.0);
}

// The size in MB that makes a pass of `ms` at a file of `file_mb` take the
// aim: the pass time scales with the size at the measured rate; the margin
// keeps a run that goes slower or faster than this one clear of the threshold.
double size_for(double file_mb, double ms) {
  return std::ceil(file_mb * kAdviceMargin * kSoundPassMs / ms);
}

// How large a file would make every pass of the test sound (the shortest of
// them sets it: a 16384-byte pass may need more than a 512-byte one), or,
// past the largest test file, what it would do for this pass.
std::string size_advice(const TestRecord& r, const Measurement& m) {
  const double file_mb = static_cast<double>(r.file_size_bytes) / static_cast<double>(kBytesPerMb);
  const double ms = pass_ms(m);
  const std::string largest = std::to_string(kLargestTestMb) + " MB";
  if (ms <= 0 || file_mb <= 0)
    return "the clock cannot tell how large a file would give a sound figure; try the largest "
           "test file (" +
           largest + ").";
  const double need = size_for(file_mb, ms);
  double need_all = need;
  for (const Measurement& other : r.measurements)
    if (const double t = pass_ms(other); t > 0) need_all = std::max(need_all, size_for(file_mb, t));
  if (need_all <= kLargestTestMb)
    return "a test file of " + num(need_all, 0) +
           " MB or more would give every pass of this test a sound figure.";
  if (need <= kLargestTestMb)
    return "a test file of " + num(need, 0) +
           " MB or more would give this pass a sound figure, but its shortest pass would need " +
           num(need_all, 0) + " MB, beyond the largest test file (" + largest + ").";
  const double largest_ms = ms * kLargestTestMb / file_mb;
  const double aim_ms = kAdviceMargin * kSoundPassMs;
  if (largest_ms >= kSoundPassMs)
    return "the largest test file (" + largest + ") would take about " + num(largest_ms, 0) +
           " ms here: over " + num(kSoundPassMs, 0) + " ms, but short of the " + num(aim_ms, 0) +
           " ms that leave a margin for a slower or faster run.";
  return "even the largest test file (" + largest + ") would take only about " +
         num(largest_ms, 0) + " ms here, so this figure stays doubtful.";
}

// The pass's rate in Mbit/s by its nanosecond marks, and the lowest rate
// those marks allow (the bytes over the longest time within the clock's
// error). Without nanoseconds, by the millisecond stamps.
struct ClockedRate {
  double exact = 0, lowest = 0;
};
// `exact` is for showing and `lowest` for comparing with a limit. Both come from the same clock,
// so the error added to the time belongs to the marks that were used.
ClockedRate clocked_rate(const Measurement& m) {
  const double bits = static_cast<double>(m.bytes) * 8;
  if (const auto precise = precise_mbit(m)) {
    const double ns = static_cast<double>(m.elapsed_ns);
    // Bits per nanosecond times 1000 are Mbit/s: 8,000,000 bits in 80,000,000 ns give 100. The
    // longer time in the divisor makes the rate lower.
    return {*precise, bits * 1e3 / (ns + kNsMarksErrorNs)};
  }
  const double ms = m.elapsed_ms;
  // Bits per millisecond over 1000 are Mbit/s. A pass of 0 ms has no exact rate and reports 0, but
  // `lowest` still has the clock's error to divide by, so such a pass can be compared with the
  // link.
  return {ms > 0 ? bits / 1e3 / ms : 0, bits / 1e3 / (ms + kMsStampsErrorMs)};
}

// Which holder of the writes the probe of a check points to, or that the
// flush alone cannot tell.
std::string write_behind_cause(const TestRecord& r) {
  const auto& p = r.write_behind_probe;
  if (!p)
    return "The flush alone cannot tell whether this station's client held the writes back "
           "(write-behind) or the server's write-back did; `karvold check --peer` probes it.";
  // Data the peer could not read at once had not left this station's client, which points to the
  // client. Data it could read had reached the server, so a slow flush then points to the server.
  // The lag is added only where the check recorded one.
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
              fill(sentence_of(Rule::write_behind), {{"flush_ms", num(flush / 1e6, 1)},
                                                     {"share", num(100.0 * flush / pass, 1)},
                                                     {"ms", num(pass / 1e6, 1)},
                                                     {"idle_ms", num(idle / 1e6, 1)},
                                                     {"mbit", num(mbit, 4)},
                                                     {"cause", write_behind_cause(r)}}));
}

// What the nanosecond clock makes of a pass, for the clock verdicts.
std::string precise_phrase(const Measurement& m) {
  // Without a precise rate the phrase says so, since the rule's sentence has a {precise} place to
  // fill in either case.
  if (const auto p = precise_mbit(m)) return figure_text(*p) + " Mbit/s by the nanosecond clock";
  return "no nanosecond time of this pass is recorded";
}

// too-short or clock-ceiling, of the millisecond figure the station shows.
std::optional<Verdict> judge_clock(const TestRecord& r, const Measurement& m,
                                   const std::string& precise) {
  if (m.elapsed_ms < 1)
    return make(
        Rule::clock_ceiling,
        fill(sentence_of(Rule::clock_ceiling),
             {{"mbit", m.mbit_shown}, {"precise", precise}, {"advice", size_advice(r, m)}}));
  if (m.elapsed_ms < kSoundPassMs)
    return make(Rule::too_short,
                fill(sentence_of(Rule::too_short), {{"ms", num(m.elapsed_ms, 0)},
                                                    {"mbit", m.mbit_shown},
                                                    {"precise", precise},
                                                    {"advice", size_advice(r, m)}}));
  return std::nullopt;
}
std::optional<Verdict> judge_clock(const TestRecord& r, const Measurement& m) {
  return judge_clock(r, m, precise_phrase(m));
}

// The length of the test in seconds, from nanosecond times. The server's flag times are used as a
// pair or not at all: taking one end from the server and the other from this station would add the
// offset between their clocks.
double test_seconds(const TestRecord& r) {
  if (r.flags.srt_server_utc && r.flags.fin_server_utc)
    return static_cast<double>(*r.flags.fin_server_utc - *r.flags.srt_server_utc) / 1e9;
  return static_cast<double>(r.end_utc - r.start_utc) / 1e9;
}

// What the cited check measured through its peer view, in one sentence.
std::string measured_by_check(const CheckCitation& c) {
  std::string s = "The check of " + format_utc(c.time) + " (" + c.record + ") measured it:";
  bool first = true;
  for (const auto& f : c.findings) {
    // A check may hold findings of other probes; the sentence quotes just the three that look
    // through the peer.
    if (f.probe != "peer.create" && f.probe != "peer.delete" && f.probe != "peer.data") continue;
    s += std::string(first ? " " : "; ") + f.probe + " " + f.level + ", " + f.sentence;
    first = false;
  }
  return s + ".";
}

}  // namespace

// Returns a reference into the table, not a copy. The scan is linear, so rows of kVerdictRules may
// stand in any order.
const VerdictRule& rule_of(Rule r) {
  for (const auto& vr : kVerdictRules)
    if (vr.rule == r) return vr;
  return kVerdictRules[0];  // every Rule has a row (checked by the tests)
}

std::string share_text(double share) {
  const double per_cent = share * 100;
  return num(per_cent, std::abs(per_cent - std::round(per_cent)) < 1e-9 ? 0 : 1) + "%";
}

namespace {

// "a tenth", "a quarter": a share of a whole as the load verdicts say it;
// another share in per cent.
std::string share_words(double share) {
  const struct {
    int parts;
    const char* words;
  } kWords[] = {{2, "half"}, {3, "a third"}, {4, "a quarter"}, {5, "a fifth"}, {10, "a tenth"}};
  for (const auto& w : kWords)
    if (std::abs(share * w.parts - 1) < 1e-9) return w.words;
  return share_text(share);
}

}  // namespace

std::string cited_text(const VerdictRule& vr, std::string_view text) {
  const double t = vr.threshold;
  switch (vr.rule) {
    case Rule::too_short:
      // The station's clock counts whole milliseconds: one step of it over the threshold.
      return fill(text, {{"threshold", num(t, 0) + " ms"},
                         {"under", num(t - 1, 0)},
                         {"rounding", share_text(kMsStampsErrorMs / t)}});
    case Rule::write_behind:
    case Rule::noisy:
      return fill(text, {{"threshold", share_text(t)}});
    case Rule::load_late_start:
    case Rule::load_early_stop:
      return fill(text, {{"threshold", share_words(t)}});
    case Rule::client_effect:
      return fill(text, {{"above", num(1 + t, 2)}, {"below", num(1 - t, 2)}});
    case Rule::zero_size:
      return fill(text, {{"smallest_mb", std::to_string(kSmallestTestMb)},
                         {"largest_mb", std::to_string(kLargestTestMb)}});
    default:
      return std::string(text);
  }
}

std::string sentence_of(Rule r) {
  const VerdictRule& vr = rule_of(r);
  return cited_text(vr, vr.sentence);
}

std::string trials_advice(const SeriesStats& s, double share) {
  const std::string within = "within " + share_text(share);
  if (s.trials_needed && *s.trials_needed <= kMostTrials)
    return "about " + std::to_string(*s.trials_needed) + " trials would bring it " + within +
           " if the spread stays as it is";
  const std::string needed = s.trials_needed ? "about " + std::to_string(*s.trials_needed)
                                             : "more than " + std::to_string(kMostTrialsNeeded);
  return "at this spread " + needed + " trials would be needed to bring it " + within +
         ", more than the " + std::to_string(kMostTrials) + " that --trials runs";
}

// Replaces each {key} of the template in one pass from left to right. Inserted values are not
// scanned again, so braces in a mount point or a failure reason stay as they are. "{a} of {b}"
// with only a=1 gives "1 of {b}".
std::string fill(std::string_view t,
                 std::initializer_list<std::pair<std::string_view, std::string>> values) {
  std::string out;
  std::size_t i = 0;
  while (i < t.size()) {
    const std::size_t open = t.find('{', i);
    if (open == std::string_view::npos) break;
    const std::size_t close = t.find('}', open);
    // An opening brace without a closing one ends the search; the rest of the text, brace
    // included, is copied by the final append.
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
    // A key without a value stays visible in its braces rather than vanishing from the sentence.
    if (!done) out.append(t.substr(open, close - open + 1));
    i = close + 1;
  }
  out.append(t.substr(i));
  return out;
}

// Names the block sizes by mode, in the order of kBlockSizes. A size whose mode is unknown is in
// neither group, so the short "every pass" forms need all sizes known and alike. With nothing
// known the text is empty.
std::string passes_io_text(const PerBlock<std::optional<bool>>& direct) {
  // "512-byte", "4096- and 16384-byte", "512-, 4096- and 16384-byte".
  const auto sizes = [&](bool want) {
    std::vector<std::string> named;
    // Comparing the optional itself with a bool is false for nullopt, which keeps unknown sizes
    // out of both lists.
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

// Lists the client caching in force, options and defaults alike. An empty result means none was
// found, which is also the answer for types other than NFS and CIFS; judge_mount() then gives no
// caching verdict.
std::vector<std::string> caching_options(const files::MountFacts& m) {
  std::vector<std::string> named;
  const auto opts = all_options(m);
  if (is_nfs(m.type)) {
    // The kernel prints an ac* time only where it differs from its default,
    // and with noac all four as 0. An actimeo= (never printed, but a mount
    // command's own) sets all four.
    struct Ac {
      const char* name;
      long seconds;
      bool shown;
    };
    // The defaults must be in place first: actimeo then overwrites all four, and the single
    // options overwrite that. With actimeo=10 and acregmin=3, acregmin is 3 and the others 10, in
    // whatever order they were given.
    Ac ac[] = {{"acregmin", 3, false},
               {"acregmax", 60, false},
               {"acdirmin", 30, false},
               {"acdirmax", 60, false}};
    const auto actimeo = option(opts, "actimeo");
    if (actimeo && !actimeo->empty())
      for (Ac& a : ac) a.seconds = std::strtol(actimeo->c_str(), nullptr, 10);
    for (Ac& a : ac)
      if (const auto v = option(opts, a.name); v && !v->empty()) {
        a.seconds = std::strtol(v->c_str(), nullptr, 10);
        a.shown = true;
      }
    bool all_zero = true, any_shown = false;
    for (const Ac& a : ac) {
      all_zero = all_zero && a.seconds == 0;
      any_shown = any_shown || a.shown;
    }
    // Attribute caching is off by noac or by four zero times, as actimeo=0 gives. A single zero is
    // not enough: acregmax=0 alone leaves the directory times at work.
    const bool attr_off = option(opts, "noac").has_value() || all_zero;
    if (!attr_off) {
      if (!any_shown && actimeo && !actimeo->empty()) {
        named.push_back("actimeo=" + *actimeo);
      } else if (!any_shown) {
        named.push_back(option(opts, "ac") ? "ac" : "ac (the default)");
      } else {
        // Times of 0 are left out, as they cache nothing. With acregmax=0 alone the list is
        // acregmin=3, acdirmin=30 and acdirmax=60, each marked as the default.
        for (const Ac& a : ac)
          if (a.seconds != 0)
            named.push_back(std::string(a.name) + "=" + std::to_string(a.seconds) +
                            (a.shown   ? ""
                             : actimeo ? " (actimeo)"
                                       : " (the default)"));
      }
      // A cached name is trusted while the directory's attributes are; with
      // attributes off each look-up asks the server for them, whatever the
      // lookupcache mode (the kernel prints only pos and none).
      const auto lookup = option(opts, "lookupcache");
      if (!lookup)
        named.push_back("lookupcache=all (the default)");
      else if (*lookup != "none")
        named.push_back("lookupcache=" + *lookup);
    }
  } else if (is_cifs(m.type)) {
    // Data caching and attribute times are judged separately: cache=none removes its own entry,
    // but a nonzero attribute time is still listed.
    const auto cache = option(opts, "cache");
    if (!cache)
      named.push_back("cache=strict (the default)");
    else if (*cache != "none")
      named.push_back("cache=" + *cache);
    // The kernel prints actimeo= where the file and directory times agree,
    // acdirmax= and acregmax= where they differ.
    const auto actimeo = option(opts, "actimeo");
    const auto acdirmax = option(opts, "acdirmax"), acregmax = option(opts, "acregmax");
    // One of the two options is present here, so `one` can fall back to actimeo for the other at
    // most, and actimeo is not listed twice. acdirmax=0 alone lists just "acregmax=1 (the
    // default)".
    if (acdirmax || acregmax) {
      // Each time is its own option, else actimeo's, else the default 1 s.
      const auto one = [&](const char* name, const std::optional<std::string>& v) {
        if (v) {
          if (!is_zero(v)) named.push_back(std::string(name) + "=" + *v);
        } else if (!actimeo) {
          named.push_back(std::string(name) + "=1 (the default)");
        } else if (!is_zero(actimeo)) {
          named.push_back("actimeo=" + *actimeo);
        }
      };
      one("acdirmax", acdirmax);
      one("acregmax", acregmax);
    } else if (!actimeo) {
      named.push_back("actimeo=1 (the default)");
    } else if (!is_zero(actimeo)) {
      named.push_back("actimeo=" + *actimeo);
    }
  }
  return named;
}

std::vector<Verdict> judge_mount(const files::MountFacts& m) {
  std::vector<Verdict> out;
  if (m.type.empty()) return out;
  if (!m.network) {
    out.push_back(make(
        Rule::not_network,
        fill(sentence_of(Rule::not_network), {{"type", m.type}, {"mount_point", m.mount_point}})));
    return out;
  }
  if (files::is_fuse_type(m.type)) {
    out.push_back(make(Rule::client_caching_unknown,
                       fill(sentence_of(Rule::client_caching_unknown), {{"type", m.type}})));
    return out;
  }
  const auto named = caching_options(m);
  if (!named.empty()) {
    std::string list;
    for (const auto& n : named) list += (list.empty() ? "" : ", ") + n;
    out.push_back(make(Rule::client_caching, fill(sentence_of(Rule::client_caching),
                                                  {{"type", m.type}, {"option", list}})));
  }
  return out;
}

std::vector<Verdict> judge_test(const TestRecord& r) {
  std::vector<Verdict> out;
  // A 0 MB test moved nothing: its passes' times say nothing about the clock.
  const bool zero_size = r.file_size_bytes == 0;
  if (zero_size)
    out.push_back(make(Rule::zero_size,
                       fill(sentence_of(Rule::zero_size), {{"setting", r.settings.file_size}})));
  for (const auto& m : r.measurements) {
    auto at = [&](Verdict v) {
      v.block = m.block;
      v.operation = m.operation;
      out.push_back(std::move(v));
    };
    if (zero_size) {
      // judged by the zero-size verdict alone
    } else if (auto v = judge_clock(r, m)) {
      at(std::move(*v));
    }
    // A virtual device's nominal speed is no ceiling: only the speed of a
    // real interface, or the one the user gave, is compared.
    const ClockedRate rate = clocked_rate(m);
    if (!zero_size && r.filesystem.network && r.link.speed_mbit && r.link.speed_from != "virtual" &&
        rate.lowest > *r.link.speed_mbit) {
      const std::string server = r.link.server.value_or("the server");
      const std::string link =
          r.link.speed_from == "given"
              ? "the link to " + server + " as given"
              : r.link.interface.value_or("the interface") + ", the link to " + server;
      at(make(Rule::faster_than_link, fill(sentence_of(Rule::faster_than_link),
                                           {{"mbit", m.mbit_shown},
                                            {"speed", std::to_string(*r.link.speed_mbit)},
                                            {"link", link},
                                            {"exact", num(rate.exact, 2)}})));
    }
    if (auto v = write_behind(r, m)) at(std::move(*v));
  }
  // Each block size's mode from its passes; in a record without them (or of
  // an older version) the test's, where one mode held for all.
  PerBlock<std::optional<bool>> direct{};
  if (r.io.mode != IoMode::mixed) direct.fill(r.io.mode == IoMode::direct);
  for (const auto& m : r.measurements)
    if (auto b = block_index(m.block)) direct[*b] = pass_io_mode(r, m) == IoMode::direct;
  // Through a protocol's library there is no client cache to bypass.
  if (r.io.mode != IoMode::protocol &&
      std::any_of(direct.begin(), direct.end(), [](auto d) { return d == false; }))
    out.push_back(make(Rule::buffered_io,
                       fill(sentence_of(Rule::buffered_io),
                            {{"passes", passes_io_text(direct)},
                             {"reason", r.io.reason.value_or("direct I/O was refused")}})));
  const files::MountFacts mount = mount_from(r.filesystem);
  for (auto& v : judge_mount(mount)) {
    // Measured by the cited check, the caching is no longer unknown: the
    // sentence says what was measured instead.
    if (v.code == rule_of(Rule::client_caching_unknown).code && r.check &&
        r.check->caching_measured)
      v.sentence = "The " + mount.type +
                   " client's caching is not in the mount table (a FUSE client's own options "
                   "do not show there). " +
                   measured_by_check(*r.check);
    out.push_back(std::move(v));
  }
  if (r.outcome.failure || !r.outcome.complete) {
    const Failure f =
        r.outcome.failure.value_or(Failure{0, Operation::sequential_write, "unknown"});
    out.push_back(
        make(Rule::failed_transfer, fill(sentence_of(Rule::failed_transfer),
                                         {{"operation", std::string(operation_name(f.operation))},
                                          {"block", std::to_string(f.block)},
                                          {"reason", f.reason}})));
  }
  for (auto& v : judge_loads(r)) out.push_back(std::move(v));
  return out;
}

std::vector<Verdict> judge_loads(const TestRecord& r) {
  std::vector<Verdict> out;
  if (loads_wait(r.settings) && r.loads.empty())
    out.push_back(make(Rule::no_load, sentence_of(Rule::no_load)));
  if (r.expected_loads)
    for (const int n : r.expected_loads->waiting)
      if (std::none_of(r.loads.begin(), r.loads.end(),
                       [n](const LoadEntry& l) { return l.station == n; }))
        out.push_back(make(Rule::load_missing,
                           fill(rule_of(Rule::load_missing).sentence,
                                {{"station", std::to_string(n)},
                                 {"expected", std::to_string(r.expected_loads->expected)}})));
  const double slack = kLoadSlackShare * test_seconds(r);
  for (const auto& l : r.loads) {
    const double limit = slack + l.uncertainty_s;
    if (l.start_delay_s > limit)
      out.push_back(make(Rule::load_late_start, fill(sentence_of(Rule::load_late_start),
                                                     {{"load", l.load},
                                                      {"station", std::to_string(l.station)},
                                                      {"delay", num(l.start_delay_s, 1)},
                                                      {"slack", num(slack, 1)},
                                                      {"uncertainty", num(l.uncertainty_s, 1)}})));
    if (l.stop_delay_s < -limit)
      out.push_back(make(Rule::load_early_stop, fill(sentence_of(Rule::load_early_stop),
                                                     {{"load", l.load},
                                                      {"station", std::to_string(l.station)},
                                                      {"delay", num(-l.stop_delay_s, 1)},
                                                      {"slack", num(slack, 1)},
                                                      {"uncertainty", num(l.uncertainty_s, 1)}})));
  }
  return out;
}

std::vector<Verdict> judge_shown_figures(std::int64_t file_size_bytes,
                                         const PerMeasurement<std::string>& mbit_shown) {
  std::vector<Verdict> out;
  TestRecord r;
  r.file_size_bytes = file_size_bytes;
  if (file_size_bytes <= 0) return out;
  for (const Step& step : kRunOrder) {
    const std::string& shown = mbit_shown[step.block_index][operation_index(step.op)];
    const double mbit = shown.empty() ? 0 : std::strtod(shown.c_str(), nullptr);
    if (!(mbit > 0)) continue;
    Measurement m;
    m.block = step.block;
    m.operation = step.op;
    m.bytes = file_size_bytes;
    m.mbit_shown = shown;
    // The station counts a pass of 0 ms as 1 ms: a figure of 1 ms is the
    // clock's ceiling whichever it was.
    const double ms = std::round(static_cast<double>(file_size_bytes) * 8 / (mbit * 1000));
    m.elapsed_ms = ms <= 1 ? 0 : ms;
    r.measurements.push_back(m);
  }
  // Each pass judged with every pass known, for the size that makes all sound.
  for (const Measurement& m : r.measurements) {
    if (auto v = judge_clock(r, m, "all that is known of it without the test's record")) {
      v->block = m.block;
      v->operation = m.operation;
      out.push_back(std::move(*v));
    }
  }
  return out;
}

std::vector<Verdict> judge_series(const SeriesSummary& summary) {
  std::vector<Verdict> out;
  for (const MeasurementSeries& ms : summary.measurements) {
    const SeriesStats& st = ms.stats;
    if (st.noise != Noise::noisy) continue;
    const double spread = std::max(st.median - st.low, st.high - st.median) / st.median * 100;
    const std::string advice = trials_advice(st, rule_of(Rule::noisy).threshold) + ".";
    Verdict v =
        make(Rule::noisy, fill(sentence_of(Rule::noisy), {{"n", std::to_string(st.n)},
                                                          {"median", num(st.median, 1)},
                                                          {"level", level_text(st.interval.level)},
                                                          {"low", num(st.low, 1)},
                                                          {"high", num(st.high, 1)},
                                                          {"spread", num(spread, 1)},
                                                          {"advice", advice}}));
    v.block = ms.step.block;
    v.operation = ms.step.op;
    out.push_back(std::move(v));
  }
  return out;
}

std::optional<Verdict> judge_client_effect(const Comparison& c, double share) {
  if (!c.error.empty() || !c.reaches_target) return std::nullopt;
  const bool faster = c.ratio_low > 1 + share;
  const bool slower = c.ratio_high < 1 - share;
  if (!faster && !slower) return std::nullopt;
  const std::string per_cent = num(share * 100, 0) + "%";
  const std::string direction =
      faster ? "more than " + per_cent +
                   " faster than the server itself: the client's cache or write-behind counts in "
                   "the mount's figure."
             : "more than " + per_cent +
                   " slower than the server itself: the client is the bottleneck of this figure.";
  return make(Rule::client_effect,
              fill(sentence_of(Rule::client_effect), {{"mount", num(c.median_b, 1)},
                                                      {"url", num(c.median_a, 1)},
                                                      {"ratio", num(c.ratio, 2)},
                                                      {"low", num(c.ratio_low, 2)},
                                                      {"high", num(c.ratio_high, 2)},
                                                      {"level", level_text(c.level)},
                                                      {"direction", direction}}));
}

std::string verdict_list_markdown() {
  std::string out = "| Code | Scope | Fires when | Sentence |\n|---|---|---|---|\n";
  for (const auto& vr : kVerdictRules) {
    out += "| `" + std::string(vr.code) + "` | " + std::string(scope_name(vr.scope)) +
           (vr.provisional ? ", provisional" : "") + " | " + cited_text(vr, vr.threshold_text) +
           " | " + cited_text(vr, vr.sentence) + " |\n";
  }
  return out;
}

}  // namespace karvold::results
