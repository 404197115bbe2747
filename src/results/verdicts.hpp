// results/verdicts.hpp - the rules that say when a figure cannot be trusted.
// One table of rules (code, threshold, sentence); the functions below apply
// it to a test record, or to a mount alone (for a check of a share before any
// test). The verdict list of docs/verdicts.md is this table (see verdict_list_markdown).
#pragma once
#include <array>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "files/mount_facts.hpp"
#include "results/records.hpp"
#include "results/series.hpp"
#include "results/statistics.hpp"
#include "results/test_file_size.hpp"

namespace karvold::results {

enum class Rule {
  zero_size,
  too_short,
  clock_ceiling,
  buffered_io,
  not_network,
  client_caching,
  client_caching_unknown,
  faster_than_link,
  write_behind,
  failed_transfer,
  no_load,
  load_late_start,
  load_early_stop,
  load_missing,
  noisy,
  client_effect,
};

struct VerdictRule {
  Rule rule;
  std::string_view code;
  Scope scope;
  double threshold;  // in the unit of threshold_text; 0 where none
  // The threshold as docs/verdicts.md states it, and the sentence: templates
  // where {threshold} (and a rule's other figures: cited_text) stand for the
  // rule's own figures and any other {name} for a fact of the case.
  std::string_view threshold_text;
  std::string_view sentence;
  bool provisional;  // judged before every load record may be in
};

inline constexpr double kSoundPassMs = 200;     // 200 steps of the 1 ms clock: rounding < 0.5%
inline constexpr double kAdviceMargin = 1.5;    // suggested size: 1.5 x 200 ms at the rate seen
inline constexpr double kLoadSlackShare = 0.1;  // of the test's time, beyond the uncertainty
inline constexpr double kWriteBehindShare =
    0.05;  // of the pass: the flush's part beyond an idle one

// A monotonic mark's reading is one clock step (1 ns) off at most, so the
// nanosecond figure's time is within 2 ns; the millisecond stamps (the
// fallback where a record has no nanoseconds) are truncated, 1 ms each.
inline constexpr double kNsMarksErrorNs = 2;
inline constexpr double kMsStampsErrorMs = 1;

// Of the server's own figure: the mount's figure over the URL's.
inline constexpr double kClientEffectShare = 0.10;

inline constexpr std::array<VerdictRule, 16> kVerdictRules{{
    {Rule::zero_size, "zero-size", Scope::test, 0,
     "the test size read as 0 MB (the setting blank, 0 or below 0)",
     "The test size read as 0 MB (file.ini's size: \"{setting}\"): every pass moved no data, so "
     "every figure is 0 and no pass was judged against the clock; set a size of {smallest_mb} to "
     "{largest_mb} MB in the FILE dialog.",
     false},
    {Rule::too_short, "too-short", Scope::measurement, kSoundPassMs,
     "pass under {threshold} (1 to {under} ms)",
     "This pass took {ms} ms, under the {threshold} that the 1 ms clock needs for a figure within "
     "{rounding}: {mbit} Mbit/s, as timed.dat and the screen show it, is {precise}; {advice}",
     false},
    {Rule::clock_ceiling, "clock-ceiling", Scope::measurement, 1, "pass of 0 ms (counted as 1 ms)",
     "This pass took under 1 ms and its rate is computed as if it took 1 ms: {mbit} Mbit/s, as "
     "timed.dat and the screen show it, is the clock's ceiling for this file size, not a "
     "measurement ({precise}); {advice}",
     false},
    {Rule::buffered_io, "buffered-io", Scope::test, 0,
     "a block size's passes used buffered I/O (direct I/O refused at that size)",
     "The test ran {passes} ({reason}): the buffered figures may include this station's own "
     "cache.",
     false},
    {Rule::not_network, "not-network", Scope::test, 0, "the file system is not a network one",
     "The test file lay on {type} at {mount_point}, not a network file system: this is a local "
     "try-out, not a measurement of a file server.",
     false},
    {Rule::client_caching, "client-caching", Scope::test, 0,
     "NFS with attributes cached (no noac, and not all four ac* times 0) or, while they are, "
     "lookupcache other than none; SMB/CIFS with cache= other than none, or an attribute time "
     "(actimeo, acregmax, acdirmax) above 0",
     "The {type} mount leaves client caching on ({option}): reads may come from this station's "
     "cache, and other stations' flags may be seen late.",
     false},
    {Rule::client_caching_unknown, "client-caching-unknown", Scope::test, 0,
     "a network file system with a FUSE client (sshfs, smbnetfs): its options are not in the mount "
     "table",
     "The {type} client's caching is unknown: a FUSE client's own options do not show in the "
     "mount table; `karvold check --peer` measures it.",
     false},
    {Rule::faster_than_link, "faster-than-link", Scope::measurement, 0,
     "figure by the nanosecond clock above the link speed (the interface's, or the one given; "
     "not a virtual device's nominal one) beyond that clock's error",
     "{mbit} Mbit/s is above the {speed} Mbit/s of {link} ({exact} Mbit/s by the nanosecond "
     "clock): this figure cannot have crossed the network and came from a cache.",
     false},
    {Rule::write_behind, "write-behind", Scope::measurement, kWriteBehindShare,
     "the flush after a write pass (batch test) took more than {threshold} of the pass beyond a "
     "flush with nothing to write",
     "The writes of this pass were not yet durable at the stop mark: the flush after it took "
     "{flush_ms} ms ({share}% of the pass's {ms} ms; a flush with nothing to write {idle_ms} "
     "ms); with the flush included the rate is {mbit} Mbit/s. {cause}",
     false},
    {Rule::failed_transfer, "failed-transfer", Scope::test, 0, "a transfer failed or moved less",
     "The test stopped on a failed transfer ({operation}, {block} byte blocks: {reason}); the "
     "figures before it are incomplete.",
     false},
    {Rule::no_load, "no-load", Scope::test, 0,
     "loads wait for the start, but no load record overlaps the test",
     "No load station ran during this test, though the settings say load stations wait for its "
     "start.",
     true},
    {Rule::load_late_start, "load-late-start", Scope::test, kLoadSlackShare,
     "load started later than {threshold} of the test's time beyond the mapping's uncertainty",
     "The {load} load of station {station} started {delay} s after the test began ({threshold} "
     "of the test is {slack} s, uncertainty {uncertainty} s).",
     true},
    {Rule::load_early_stop, "load-early-stop", Scope::test, kLoadSlackShare,
     "load stopped earlier than {threshold} of the test's time beyond the mapping's uncertainty",
     "The {load} load of station {station} stopped {delay} s before the test ended ({threshold} "
     "of the test is {slack} s, uncertainty {uncertainty} s).",
     true},
    {Rule::load_missing, "load-missing", Scope::test, 0,
     "a batch load station waiting when the test started (--expect-loads) has no run joined to "
     "the test",
     "Station {station} was waiting for this test's start ({expected} batch load stations "
     "expected), but no run of it is joined to the test: the server carried less load than "
     "planned.",
     true},
    {Rule::noisy, "noisy", Scope::series, kNoisyShare,
     "an end of the median's interval over the trials more than {threshold} from the median",
     "Over {n} trials the median is {median} Mbit/s and its {level} interval {low}..{high} "
     "Mbit/s reaches {spread}% from it, beyond {threshold}: the next series may land elsewhere; "
     "{advice}",
     false},
    {Rule::client_effect, "client-effect", Scope::series, kClientEffectShare,
     "a client comparison (test --compare-client): the mount's figure over the URL's, its 95% "
     "interval wholly above {above} or wholly below {below}",
     "Through the mount {mount} Mbit/s, through the protocol's library {url} Mbit/s: the mount "
     "gives {ratio} times the server's own figure ({low}..{high}, {level}), {direction}",
     false},
}};

const VerdictRule& rule_of(Rule r);

// A text of the rule with the figures it cites filled from the rule's
// threshold: {threshold} ("200 ms", "5%", "a tenth"), and for too-short
// {under} and {rounding}, for client-effect {above} and {below}, for
// zero-size {smallest_mb} and {largest_mb}. The case's names are left.
std::string cited_text(const VerdictRule& rule, std::string_view text);
// The rule's sentence so cited, ready for the case's facts.
std::string sentence_of(Rule r);

// "5%", "0.5%": a share as the texts give it.
std::string share_text(double share);

// What more trials would do for a noisy measurement: "about 23 trials would
// bring it within 5% if the spread stays as it is", or, past the most that
// --trials runs (kMostTrials), that more would be needed than it can run.
std::string trials_advice(const SeriesStats& s, double share = kNoisyShare);

// Fills a template: each {name} is replaced by the value given for it.
std::string fill(std::string_view tmpl,
                 std::initializer_list<std::pair<std::string_view, std::string>> values);

// The mount verdicts alone: not-network, client-caching (naming every option
// that leaves caching on), client-caching-unknown. A mount of unknown type
// (no facts) gives none.
std::vector<Verdict> judge_mount(const files::MountFacts& mount);

// Options of an NFS or SMB/CIFS mount that leave client caching on, as named
// in the verdict: "actimeo=30", "lookupcache=all (default)", "cache=strict".
std::vector<std::string> caching_options(const files::MountFacts& mount);

// Every verdict of a test record: its size, its measurements, its mount, its
// I/O mode, its outcome and its loads (the load verdicts marked provisional).
// A FUSE mount's client-caching-unknown verdict names what the cited check
// (record.check) measured through a peer view, where it did.
// What the test does with I/O modes, in the words of both the check and the
// buffered-io verdict: "every pass with direct I/O", "the 512-byte passes
// with buffered I/O, the 4096- and 16384-byte passes with direct I/O". A
// block size of unknown mode (nullopt) is left out.
std::string passes_io_text(const PerBlock<std::optional<bool>>& direct);

// Every verdict of a test record: its measurements, its mount, its I/O mode,
// its outcome and its loads (the load verdicts marked provisional).
std::vector<Verdict> judge_test(const TestRecord& record);

// The load verdicts alone (no-load, load-late-start, load-early-stop, load-missing) from the
// record's settings, flags and loads: what judge_test says of them, for a
// reader that has joined more load runs to the test since.
std::vector<Verdict> judge_loads(const TestRecord& record);

// The clock verdicts (too-short, clock-ceiling) that the figures of a
// "timed.dat" block allow: each pass's milliseconds taken back from its
// figure, bytes * 8 / (figure * 1000), with the file size the block states.
std::vector<Verdict> judge_shown_figures(std::int64_t file_size_bytes,
                                         const PerMeasurement<std::string>& mbit_shown);

// The series verdicts: `noisy` for each measurement whose median's interval
// reaches beyond the rule's share of the median (summarise with that share).
std::vector<Verdict> judge_series(const SeriesSummary& summary);

// The client-effect verdict of one measurement, or nullopt: `c` compares
// the figures through the URL (A, the server itself) with those through the
// mount (B). Given when c's interval reaches 95% and lies wholly beyond
// `share` of 1, above (the client's cache or write-behind counts in the
// mount's figure) or below (the client is the bottleneck).
std::optional<Verdict> judge_client_effect(const Comparison& c, double share = kClientEffectShare);

// The verdict list as docs/verdicts.md shows it (a Markdown table).
std::string verdict_list_markdown();

}  // namespace karvold::results
