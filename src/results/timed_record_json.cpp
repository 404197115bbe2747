// results/timed_record_json.cpp - the test record's JSON (a line of
// "timed.jsonl"): its field tables and its reader and writer.
#include <cmath>
#include <optional>
#include <string>

#include "results/json_lines.hpp"
#include "results/record_fields.hpp"
#include "results/records.hpp"

namespace karvold::results {

using nlohmann::json;

namespace {

using namespace fields;

// The record is ignored because the kind is the same for each test record. The same kTestKind is
// what test_record_of_line compares a line's kind with, so the writer and that filter have to
// share the constant.
bool write_test_kind(const TestRecord&, json& v) {
  v = kTestKind;
  return true;
}

constexpr Field<SystemInfo> kSystemFields[] = {
    plain<&SystemInfo::sysname>("sysname"),
    plain<&SystemInfo::release>("release"),
    plain<&SystemInfo::version>("version"),
    plain<&SystemInfo::machine>("machine"),
};
// These texts go through cp437_text instead of plain, as the record's comment does further down. A
// new settings text stored the same way needs the same helper, or its bytes would go into the JSON
// untreated.
constexpr Field<Settings> kSettingsFields[] = {
    cp437_text<&Settings::evaluator>("evaluator"),   cp437_text<&Settings::lan>("lan"),
    cp437_text<&Settings::file_size>("file_size"),   cp437_text<&Settings::alarm>("alarm"),
    cp437_text<&Settings::print_load>("print_load"), cp437_text<&Settings::load_wait>("load_wait"),
};
constexpr Field<TimedDat> kTimedDatFields[] = {
    plain<&TimedDat::path>("path"),           plain<&TimedDat::offset>("offset"),
    plain<&TimedDat::date_line>("date_line"), plain<&TimedDat::written>("written"),
    plain<&TimedDat::error>("error"),
};
constexpr Field<FileSystem> kFileSystemFields[] = {
    plain<&FileSystem::type>("type"),
    plain<&FileSystem::source>("source"),
    plain<&FileSystem::mount_point>("mount_point"),
    plain<&FileSystem::mount_options>("mount_options"),
    plain<&FileSystem::super_options>("super_options"),
    plain<&FileSystem::network>("network"),
};
constexpr Field<Io> kIoFields[] = {
    {"mode",
     [](const Io& io, json& v) {
       // The mode is held as an enum and stored by name. Reading reverses this through
       // io_mode_from, which gets the string even if it is still empty, unlike the io_mode of a
       // single pass further down.
       v = io_mode_name(io.mode);
       return true;
     },
     [](const json& v, Io& io, Ctx& c) {
       std::string mode;
       c.take(v, mode);
       io.mode = io_mode_from(mode);
     }},
    plain<&Io::alignment>("alignment"),
    plain<&Io::reason>("reason"),
    // Only where the face states it, so the station's lines stay as they were.
    {"flush_after_writes",
     [](const Io& io, json& v) {
       // The value is set before its presence is known. The returned bool decides whether the key
       // is written, so false leaves the key out whatever v holds.
       v = value_of(io.flush_after_writes);
       return io.flush_after_writes.has_value();
     },
     [](const json& v, Io& io, Ctx& c) { c.take(v, io.flush_after_writes); }},
};
constexpr Field<Link> kLinkFields[] = {
    plain<&Link::server>("server"),
    plain<&Link::interface>("interface"),
    plain<&Link::speed_mbit>("speed_mbit"),
    {"note",
     [](const Link& l, json& v) {
       // An empty text is written as null, so the key stays in the line. The outcome's note
       // differs: when empty, its key is left out altogether.
       v = l.note.empty() ? json(nullptr) : json(l.note);
       return true;
     },
     [](const json& v, Link& l, Ctx& c) { c.take(v, l.note); }},
    {"speed_from",
     [](const Link& l, json& v) {
       v = l.speed_from.empty() ? json(nullptr) : json(l.speed_from);
       return true;
     },
     [](const json& v, Link& l, Ctx& c) { c.take(v, l.speed_from); }},
};
constexpr Field<Coverage> kCoverageFields[] = {
    plain<&Coverage::distinct_blocks>("distinct_blocks"),
    plain<&Coverage::file_blocks>("file_blocks"),
};
// What a pass timed transfer by transfer says of transfers the clock could
// not resolve: they are counted in the lowest bucket.
std::string below_range_note(const LatencyHistogram& h) {
  // An empty result means there is nothing to say, and pass_latency_json then leaves the key out.
  // With 3 such transfers among 4096 the text starts "3 of 4096 transfers took under".
  if (h.below_range() == 0) return {};
  std::string s = std::to_string(h.below_range()) + " of " + std::to_string(h.count()) +
                  " transfers took under " + std::to_string(LatencyHistogram::kLowestNs) +
                  " ns by the clock";
  // A shortest time of 0 ns gets its own remark, placed before the closing clause so that the
  // sentence still reads as one.
  if (h.min_ns() == 0) s += " (the shortest 0 ns: the clock did not resolve it)";
  return s + "; they are counted in the lowest bucket";
}

// Writes the histogram together with figures computed from it, so a line can be read without
// decoding the buckets. On the way back the histogram is the source, and the count, mean,
// percentiles and maximum go separately into `stated`.
json pass_latency_json(const PassLatency& l) {
  const LatencyHistogram& h = l.histogram;
  const LatencyHistogram::Percentiles p = h.percentiles();
  // A missing server time becomes null, so both server keys are present in each latency object.
  // The station's own start and stop are plain values and are formatted without such a test.
  const auto server = [](const std::optional<UtcNs>& t) {
    return t ? json(format_utc(*t)) : json(nullptr);
  };
  // nlohmann::json makes an object of this list because each element is a pair that starts with a
  // string. One element of another shape would turn the whole list into an array, so conditional
  // keys are added afterwards.
  json j{{"timed_each", true},
         {"count", h.count()},
         {"mean_ns", h.mean_ns()},
         {"p50_ns", p.p50},
         {"p90_ns", p.p90},
         {"p99_ns", p.p99},
         {"p999_ns", p.p999},
         {"max_ns", h.max_ns()},
         {"below_range", h.below_range()},
         {"histogram", histogram_to_json(h)},
         {"start_utc", format_utc(l.start_utc)},
         {"stop_utc", format_utc(l.stop_utc)},
         {"start_server_utc", server(l.start_server_utc)},
         {"stop_server_utc", server(l.stop_server_utc)}};
  // The note is for people reading the line. pass_latency_from_json does not look at it, nor at
  // timed_each or below_range.
  if (const std::string note = below_range_note(h); !note.empty()) j["below_range_note"] = note;
  return j;
}

// The histogram is what is read: the figures beside it are derived from it.
// Never throws; a histogram that does not fit the layout leaves `rejected`.
void pass_latency_from_json(const json& j, PassLatency& l) {
  // A missing key and a value that is not a string both give an empty result. The type test has to
  // come before get, which throws on a wrong type and would break the promise not to throw.
  const auto time = [&j](const char* key) -> std::optional<UtcNs> {
    const auto it = j.find(key);
    if (it == j.end() || !it->is_string()) return std::nullopt;
    return parse_utc(it->get<std::string>());
  };
  // The station's times fall back to 0 when absent or unreadable, since their fields cannot be
  // empty. The server times are optional and keep the difference between no time and a time.
  l.start_utc = time("start_utc").value_or(0);
  l.stop_utc = time("stop_utc").value_or(0);
  l.start_server_utc = time("start_server_utc");
  l.stop_server_utc = time("stop_server_utc");
  // Takes whole numbers from 0 up: 12 is taken, while -1, 12.5, 12.0 and "12" give an empty
  // result. 12.0 is refused because the JSON library holds it as a floating-point number.
  const auto count = [&j](const char* key) -> std::optional<std::uint64_t> {
    const auto it = j.find(key);
    if (it == j.end() || !it->is_number_integer()) return std::nullopt;
    // is_number_integer holds for signed and unsigned values alike. Without this test a stored -1
    // would be converted to 18446744073709551615 and pass for a huge count.
    if (!it->is_number_unsigned() && it->get<std::int64_t>() < 0) return std::nullopt;
    return it->get<std::uint64_t>();
  };
  // The line's own figures are kept apart from the histogram, so they can be compared with what
  // the histogram yields. They are filled in before it is read and stay there when it is rejected.
  l.stated.count = count("count");
  l.stated.p50_ns = count("p50_ns");
  l.stated.p90_ns = count("p90_ns");
  l.stated.p99_ns = count("p99_ns");
  l.stated.p999_ns = count("p999_ns");
  l.stated.max_ns = count("max_ns");
  // Unlike the counts, the mean may have a fraction, so both 1500 and 1500.5 are taken. A negative
  // or non-finite mean leaves the stated one unset.
  if (const auto it = j.find("mean_ns"); it != j.end() && it->is_number() &&
                                         std::isfinite(it->get<double>()) && it->get<double>() >= 0)
    l.stated.mean_ns = it->get<double>();
  // Only a missing key is handled here. A histogram that is present but null or of another type
  // goes on to histogram_from_json, and its error becomes the reason.
  const auto h = j.find("histogram");
  if (h == j.end()) {
    l.rejected = "no histogram";
    return;
  }
  HistogramRead read = histogram_from_json(*h);
  // Either the histogram is replaced or `rejected` gets the reader's reason. The times and stated
  // figures already read remain in both cases, so code using this pass has to look at `rejected`
  // before relying on the histogram.
  if (read.histogram)
    l.histogram = *read.histogram;
  else
    l.rejected = read.error;
}

constexpr Field<Measurement> kMeasurementFields[] = {
    plain<&Measurement::block>("block"),
    {"operation",
     [](const Measurement& m, json& v) {
       v = operation_name(m.operation);
       return true;
     },
     // A measurement of an operation this version does not know is not kept.
     [](const json& v, Measurement& m, Ctx& c) {
       // c.operation returns false for a name it cannot map. `keep` is a pointer that may be null,
       // hence the test before clearing the flag that drops this entry.
       if (!c.operation(v, m.operation) && c.keep) *c.keep = false;
     }},
    plain<&Measurement::transfers>("transfers"),
    plain<&Measurement::bytes>("bytes"),
    plain<&Measurement::elapsed_ns>("elapsed_ns"),
    plain<&Measurement::elapsed_ms>("elapsed_ms"),
    plain<&Measurement::seconds_shown>("seconds_shown"),
    plain<&Measurement::mbit_shown>("mbit_shown"),
    plain<&Measurement::seconds>("seconds"),
    plain<&Measurement::mbit>("mbit"),
    {"coverage",
     [](const Measurement& m, json& v) {
       // A pass without coverage has the key with null, whereas the later additions below leave
       // their keys out.
       v = m.coverage ? write_object(*m.coverage, kCoverageFields) : json(nullptr);
       return true;
     },
     [](const json& v, Measurement& m, Ctx& c) {
       // Reading goes into a local first, and the optional is set only if the value was an object.
       // Null therefore comes back as no coverage, not as a coverage with default figures.
       Coverage cv;
       read_object(v, cv, kCoverageFields, c, "measurements.coverage.");
       if (v.is_object()) m.coverage = cv;
     }},
    // Added to schema 1, each only where it was taken: a record without
    // io_mode ran every pass in the test-wide mode.
    {"io_mode",
     [](const Measurement& m, json& v) {
       // This test must come before the dereference below. Returning false also keeps the key out
       // of the line.
       if (!m.io_mode) return false;
       v = io_mode_name(*m.io_mode);
       return true;
     },
     [](const json& v, Measurement& m, Ctx& c) {
       std::string mode;
       c.take(v, mode);
       // An empty name leaves the optional unset, so the pass still counts as run in the test-wide
       // mode. Converting the empty name would claim a mode of its own for this pass.
       if (!mode.empty()) m.io_mode = io_mode_from(mode);
     }},
    {"flush_ns",
     [](const Measurement& m, json& v) {
       // value_of is given the optional itself, so it can be called before has_value is asked. The
       // two fields below work the same way.
       v = value_of(m.flush_ns);
       return m.flush_ns.has_value();
     },
     [](const json& v, Measurement& m, Ctx& c) { c.take(v, m.flush_ns); }},
    {"idle_flush_ns",
     [](const Measurement& m, json& v) {
       v = value_of(m.idle_flush_ns);
       return m.idle_flush_ns.has_value();
     },
     [](const json& v, Measurement& m, Ctx& c) { c.take(v, m.idle_flush_ns); }},
    {"flush_error",
     [](const Measurement& m, json& v) {
       v = value_of(m.flush_error);
       return m.flush_error.has_value();
     },
     [](const json& v, Measurement& m, Ctx& c) { c.take(v, m.flush_error); }},
    // Only passes of a --latency test carry it.
    {"latency",
     [](const Measurement& m, json& v) {
       if (!m.latency) return false;
       v = pass_latency_json(*m.latency);
       return true;
     },
     [](const json& v, Measurement& m, Ctx&) {
       // The reading context is not used here: a value that is not an object is passed over
       // without a note, and trouble with the histogram is recorded in the pass's own `rejected`.
       if (!v.is_object()) return;
       // The optional is filled before its contents are read, so a pass whose histogram was
       // rejected still has `latency`, with the reason inside. An empty optional means that no
       // latency object was there.
       m.latency.emplace();
       pass_latency_from_json(v, *m.latency);
     }},
};
constexpr Field<Averages> kAveragesFields[] = {
    plain<&Averages::read_shown>("read_shown"),
    plain<&Averages::write_shown>("write_shown"),
    plain<&Averages::total_shown>("total_shown"),
    plain<&Averages::read>("read"),
    plain<&Averages::write>("write"),
    plain<&Averages::total>("total"),
};
constexpr Field<Failure> kFailureFields[] = {
    plain<&Failure::block>("block"),
    {"operation",
     [](const Failure& f, json& v) {
       // The reader below ignores the result of c.operation, so an unknown operation does not by
       // itself discard the failure. Its block and reason are still read.
       v = operation_name(f.operation);
       return true;
     },
     [](const json& v, Failure& f, Ctx& c) { c.operation(v, f.operation); }},
    plain<&Failure::reason>("reason"),
};
constexpr Field<Outcome> kOutcomeFields[] = {
    plain<&Outcome::complete>("complete"),
    {"failure",
     [](const Outcome& o, json& v) {
       // Null stands for a test without a failure, so the key is present either way. The reader
       // sets the optional only from an object, which brings null back as no failure.
       v = o.failure ? write_object(*o.failure, kFailureFields) : json(nullptr);
       return true;
     },
     [](const json& v, Outcome& o, Ctx& c) {
       Failure f;
       read_object(v, f, kFailureFields, c, "outcome.failure.");
       if (v.is_object()) o.failure = std::move(f);
     }},
    // Only where the wind-up was cut short.
    {"note",
     [](const Outcome& o, json& v) {
       if (o.note.empty()) return false;
       v = o.note;
       return true;
     },
     [](const json& v, Outcome& o, Ctx& c) { c.take(v, o.note); }},
};
// A verdict names its figure only when it is about one.
constexpr Field<Verdict> kVerdictFields[] = {
    plain<&Verdict::code>("code"),
    {"scope",
     [](const Verdict& x, json& v) {
       // The scope also decides the shape of the rest: for Scope::test the block and operation
       // keys below are left out, for the other scopes both are written.
       v = scope_name(x.scope);
       return true;
     },
     [](const json& v, Verdict& x, Ctx& c) {
       std::string scope;
       c.take(v, scope);
       // A name other than "measurement" or "series", the empty one included, is read as
       // Scope::test. The chain therefore needs a new branch when a scope is added, or that scope
       // would come back as test.
       x.scope = scope == "measurement" ? Scope::measurement
                 : scope == "series"    ? Scope::series
                                        : Scope::test;
     }},
    {"block",
     [](const Verdict& x, json& v) {
       v = value_of(x.block);
       return x.scope != Scope::test;
     },
     [](const json& v, Verdict& x, Ctx& c) { c.take(v, x.block); }},
    {"operation",
     [](const Verdict& x, json& v) {
       // In a verdict about a measurement or series the operation may still be unset. The key is
       // then written as null, because presence depends on the scope and not on the optional.
       v = x.operation ? json(operation_name(*x.operation)) : json(nullptr);
       return x.scope != Scope::test;
     },
     [](const json& v, Verdict& x, Ctx& c) {
       // The name is read into a local because the field is optional. An unknown name leaves it
       // unset and the verdict is kept, whereas a measurement with an unknown operation is
       // dropped.
       Operation op{};
       if (c.operation(v, op)) x.operation = op;
     }},
    plain<&Verdict::sentence>("sentence"),
    {"provisional",
     [](const Verdict& x, json& v) {
       // The constant is enough because the key is written only for a provisional verdict. A
       // settled one has no such key, so the line does not hold "provisional": false.
       v = true;
       return x.provisional;
     },
     [](const json& v, Verdict& x, Ctx& c) { c.take(v, x.provisional); }},
};
constexpr Field<WriteBehindProbe> kWriteBehindProbeFields[] = {
    plain<&WriteBehindProbe::checked_utc>("checked_utc"),
    plain<&WriteBehindProbe::peer_saw_at_once>("peer_saw_at_once"),
    plain<&WriteBehindProbe::peer_lag_ms>("peer_lag_ms"),
    plain<&WriteBehindProbe::commit_ms>("commit_ms"),
};
constexpr Field<Series> kSeriesFields[] = {
    plain<&Series::id>("id"),
    plain<&Series::trial>("trial"),
    plain<&Series::trials>("trials"),
    // Only a series of a client comparison has a side.
    {"side",
     [](const Series& s, json& v) {
       // The side and the paired trial are plain strings in which empty means not set. Leaving
       // their keys out keeps the two cases apart without storing null.
       if (s.side.empty()) return false;
       v = s.side;
       return true;
     },
     [](const json& v, Series& s, Ctx& c) { c.take(v, s.side); }},
    {"paired_with",
     [](const Series& s, json& v) {
       if (s.paired_with.empty()) return false;
       v = s.paired_with;
       return true;
     },
     [](const json& v, Series& s, Ctx& c) { c.take(v, s.paired_with); }},
};
constexpr Field<TestClock> kTestClockFields[] = {
    plain<&TestClock::mapping_offset_s>("mapping_offset_s"),
    plain<&TestClock::uncertainty_s>("uncertainty_s"),
    plain<&TestClock::resolution_s>("resolution_s"),
    {"error",
     [](const TestClock& k, json& v) {
       // An empty error is written as null, so the presence of the key does not show that the
       // clock failed: its value has to be looked at.
       v = k.error.empty() ? json(nullptr) : json(k.error);
       return true;
     },
     [](const json& v, TestClock& k, Ctx& c) { c.take(v, k.error); }},
};
constexpr Field<Flags> kFlagsFields[] = {
    utc<&Flags::srt_server_utc>("srt_server_utc"),
    utc<&Flags::fin_server_utc>("fin_server_utc"),
    plain<&Flags::resolution_s>("resolution_s"),
};
constexpr Field<LoadEntry> kLoadEntryFields[] = {
    plain<&LoadEntry::station>("station"),
    plain<&LoadEntry::load>("load"),
    plain<&LoadEntry::rate>("rate"),
    plain<&LoadEntry::start_delay_s>("start_delay_s"),
    plain<&LoadEntry::stop_delay_s>("stop_delay_s"),
    plain<&LoadEntry::uncertainty_s>("uncertainty_s"),
    plain<&LoadEntry::record>("record"),
};

constexpr Field<CheckFinding> kCheckFindingFields[] = {
    plain<&CheckFinding::probe>("probe"),
    plain<&CheckFinding::level>("level"),
    plain<&CheckFinding::sentence>("sentence"),
};
constexpr Field<CheckCitation> kCheckCitationFields[] = {
    plain<&CheckCitation::record>("record"),
    utc<&CheckCitation::time>("time"),
    plain<&CheckCitation::result>("result"),
    plain<&CheckCitation::caching_measured>("caching_measured"),
    {"findings",
     [](const CheckCitation& c, json& v) {
       // The names differ in this pair of functions: c is the citation, and the reading context,
       // called c elsewhere, is x.
       v = write_list(c.findings, kCheckFindingFields);
       return true;
     },
     [](const json& v, CheckCitation& c, Ctx& x) {
       read_list(v, c.findings, kCheckFindingFields, x, "check.findings.");
     }},
};
// A list of whole numbers: entries of another type are noted and left out.
void take_numbers(const json& v, std::vector<int>& out, Ctx& c) {
  // A value that is not an array is reported through the context and leaves `out` as it was.
  if (!v.is_array()) return c.wrong_type();
  // The optional is made anew for each entry, so one that cannot be taken does not repeat the
  // number before it: [1, "a", 3] gives 1 and 3. Numbers are appended and `out` is not cleared, so
  // callers should pass an empty list.
  for (const json& e : v) {
    std::optional<int> n;
    c.take(e, n);
    if (n) out.push_back(*n);
  }
}

constexpr Field<ExpectedLoads> kExpectedLoadsFields[] = {
    plain<&ExpectedLoads::expected>("expected"),
    {"waiting",
     [](const ExpectedLoads& e, json& v) {
       // The vector becomes a JSON array, and an empty one is written as [], so "none" can be told
       // from a missing key.
       v = e.waiting;
       return true;
     },
     [](const json& v, ExpectedLoads& e, Ctx& c) { take_numbers(v, e.waiting, c); }},
    {"ran",
     [](const ExpectedLoads& e, json& v) {
       v = e.ran;
       return true;
     },
     [](const json& v, ExpectedLoads& e, Ctx& c) { take_numbers(v, e.ran, c); }},
};

// One table serves both directions: to_json writes from it and read_test_record reads with it, so
// a field added here is covered by both. Parts that belong to each record are written
// unconditionally and read straight into it. Optional parts return false when unset and are read
// through a local. A new optional part should follow the second pattern, so that records without
// it keep their lines unchanged.
constexpr Field<TestRecord> kTestFields[] = {
    plain<&TestRecord::schema>("schema"),
    constant<TestRecord>("kind", write_test_kind),
    {"program",
     [](const TestRecord& r, json& v) {
       v = write_object(r.program, kProgramFields);
       return true;
     },
     [](const json& v, TestRecord& r, Ctx& c) {
       // The record holds this part by value, so it is filled in place without asking whether v is
       // an object. The system, settings, io and link parts do the same.
       read_object(v, r.program, kProgramFields, c, "program.");
     }},
    utc<&TestRecord::start_utc>("start_utc"),
    utc<&TestRecord::end_utc>("end_utc"),
    plain<&TestRecord::start_local>("start_local"),
    plain<&TestRecord::host>("host"),
    {"system",
     [](const TestRecord& r, json& v) {
       v = write_object(r.system, kSystemFields);
       return true;
     },
     [](const json& v, TestRecord& r, Ctx& c) {
       read_object(v, r.system, kSystemFields, c, "system.");
     }},
    plain<&TestRecord::station>("station"),
    {"settings",
     [](const TestRecord& r, json& v) {
       v = write_object(r.settings, kSettingsFields);
       return true;
     },
     [](const json& v, TestRecord& r, Ctx& c) {
       read_object(v, r.settings, kSettingsFields, c, "settings.");
     }},
    cp437_text<&TestRecord::comment>("comment"),
    plain<&TestRecord::file_size_bytes>("file_size_bytes"),
    plain<&TestRecord::test_file>("test_file"),
    {"timed_dat",
     [](const TestRecord& r, json& v) {
       v = write_object(r.timed_dat, kTimedDatFields);
       return true;
     },
     [](const json& v, TestRecord& r, Ctx& c) {
       read_object(v, r.timed_dat, kTimedDatFields, c, "timed_dat.");
     }},
    {"filesystem",
     [](const TestRecord& r, json& v) {
       v = write_object(r.filesystem, kFileSystemFields);
       return true;
     },
     [](const json& v, TestRecord& r, Ctx& c) {
       read_object(v, r.filesystem, kFileSystemFields, c, "filesystem.");
     }},
    {"io",
     [](const TestRecord& r, json& v) {
       v = write_object(r.io, kIoFields);
       return true;
     },
     [](const json& v, TestRecord& r, Ctx& c) { read_object(v, r.io, kIoFields, c, "io."); }},
    {"link",
     [](const TestRecord& r, json& v) {
       v = write_object(r.link, kLinkFields);
       return true;
     },
     [](const json& v, TestRecord& r, Ctx& c) { read_object(v, r.link, kLinkFields, c, "link."); }},
    {"measurements",
     [](const TestRecord& r, json& v) {
       v = write_list(r.measurements, kMeasurementFields);
       return true;
     },
     [](const json& v, TestRecord& r, Ctx& c) {
       // This is where a cleared `keep` takes effect: a measurement with an unknown operation is
       // left out of the list while the others stay, so the list can be shorter than the array in
       // the line.
       read_list(v, r.measurements, kMeasurementFields, c, "measurements.");
     }},
    {"averages",
     [](const TestRecord& r, json& v) {
       v = write_object(r.averages, kAveragesFields);
       return true;
     },
     [](const json& v, TestRecord& r, Ctx& c) {
       read_object(v, r.averages, kAveragesFields, c, "averages.");
     }},
    {"outcome",
     [](const TestRecord& r, json& v) {
       v = write_object(r.outcome, kOutcomeFields);
       return true;
     },
     [](const json& v, TestRecord& r, Ctx& c) {
       read_object(v, r.outcome, kOutcomeFields, c, "outcome.");
     }},
    {"verdicts",
     [](const TestRecord& r, json& v) {
       v = write_list(r.verdicts, kVerdictFields);
       return true;
     },
     [](const json& v, TestRecord& r, Ctx& c) {
       read_list(v, r.verdicts, kVerdictFields, c, "verdicts.");
     }},
    {"flags",
     [](const TestRecord& r, json& v) {
       v = write_object(r.flags, kFlagsFields);
       return true;
     },
     [](const json& v, TestRecord& r, Ctx& c) {
       read_object(v, r.flags, kFlagsFields, c, "flags.");
     }},
    {"loads",
     [](const TestRecord& r, json& v) {
       // The key is written whatever the number of loads. Whether the test was told to wait for
       // loads is shown separately by expected_loads.
       v = write_list(r.loads, kLoadEntryFields);
       return true;
     },
     [](const json& v, TestRecord& r, Ctx& c) {
       read_list(v, r.loads, kLoadEntryFields, c, "loads.");
     }},
    plain<&TestRecord::loads_provisional>("loads_provisional"),
    // Only a test that waited for its loads (--expect-loads) carries it.
    {"expected_loads",
     [](const TestRecord& r, json& v) {
       if (!r.expected_loads) return false;
       v = write_object(*r.expected_loads, kExpectedLoadsFields);
       return true;
     },
     [](const json& v, TestRecord& r, Ctx& c) {
       // The local keeps a null or wrongly typed value from creating an empty ExpectedLoads, which
       // would make the test look as if it had waited for loads.
       ExpectedLoads e;
       read_object(v, e, kExpectedLoadsFields, c, "expected_loads.");
       if (v.is_object()) r.expected_loads = std::move(e);
     }},
    // Only a trial of a series carries it, so a lone test's line stays as it was.
    {"series",
     [](const TestRecord& r, json& v) {
       if (!r.series) return false;
       v = write_object(*r.series, kSeriesFields);
       return true;
     },
     [](const json& v, TestRecord& r, Ctx& c) {
       // Setting the optional only from an object matters on rewriting too: a lone test read and
       // written again must not gain a series.
       Series sr;
       read_object(v, sr, kSeriesFields, c, "series.");
       if (v.is_object()) r.series = std::move(sr);
     }},
    // Only where a check's write-behind probe was at hand.
    {"write_behind_probe",
     [](const TestRecord& r, json& v) {
       if (!r.write_behind_probe) return false;
       v = write_object(*r.write_behind_probe, kWriteBehindProbeFields);
       return true;
     },
     [](const json& v, TestRecord& r, Ctx& c) {
       // Filled first and moved in afterwards, so the presence of the probe in the record depends
       // on the type of the value and not on which of its fields could be read.
       WriteBehindProbe p;
       read_object(v, p, kWriteBehindProbeFields, c, "write_behind_probe.");
       if (v.is_object()) r.write_behind_probe = std::move(p);
     }},
    // Present only where a check of the test's mount was found.
    {"check",
     [](const TestRecord& r, json& v) {
       if (!r.check) return false;
       v = write_object(*r.check, kCheckCitationFields);
       return true;
     },
     [](const json& v, TestRecord& r, Ctx& c) {
       // The citation carries its own list of findings, read by the nested table under the
       // "check.findings." prefix. The whole is moved into the record, which avoids copying that
       // list.
       CheckCitation cc;
       read_object(v, cc, kCheckCitationFields, c, "check.");
       if (v.is_object()) r.check = std::move(cc);
     }},
    // Only a --latency test carries it.
    {"clock",
     [](const TestRecord& r, json& v) {
       if (!r.clock) return false;
       v = write_object(*r.clock, kTestClockFields);
       return true;
     },
     [](const json& v, TestRecord& r, Ctx& c) {
       // Reading does not tie the clock to latency figures: it is set whenever the key holds an
       // object, even if no measurement has `latency`.
       TestClock k;
       read_object(v, k, kTestClockFields, c, "clock.");
       if (v.is_object()) r.clock = std::move(k);
     }},
    // Only a test through a URL carries it.
    {"share",
     [](const TestRecord& r, json& v) {
       if (!r.share) return false;
       v = write_object(*r.share, kShareFields);
       return true;
     },
     [](const json& v, TestRecord& r, Ctx& c) {
       // kShareFields is not defined here but comes in through the `fields` namespace, as
       // kProgramFields does for the program part.
       Share sh;
       read_object(v, sh, kShareFields, c, "share.");
       if (v.is_object()) r.share = std::move(sh);
     }},
};

}  // namespace

// Does not check the kind of j itself, so a caller with mixed lines has to sort them first, as
// test_record_of_line does. What the reading remarks on goes into the caller's notes.
TestRecord read_test_record(const json& j, ReadNotes& notes) {
  return read_record(j, notes, kTestFields);
}
// Gives a record only for a line that parses and is of the test kind. A damaged line and a sound
// line of another kind both give nullopt, so the caller cannot tell them apart from the result.
std::optional<TestRecord> test_record_of_line(std::string_view line) {
  const ParsedLine p = parse_line(line);
  // The order of the tests matters: a skipped line has no value worth looking at, and kind_of is
  // reached only with an object.
  if (!p.skipped.empty() || !p.value.is_object() || kind_of(p.value) != kTestKind)
    return std::nullopt;
  // The notes end with this function. A caller who needs to know what was odd in a line has to
  // parse it and call read_test_record directly.
  ReadNotes notes;
  return read_test_record(p.value, notes);
}
// nlohmann::json finds to_json and from_json by argument-dependent lookup, so they must stay in
// the namespace of TestRecord. They let a record be assigned to a json and be fetched with get.
void to_json(json& j, const TestRecord& r) {
  j = write_object(r, kTestFields);
}
// The signature is fixed by the library and has no room for notes, so they are dropped. The kind
// is not checked here either.
void from_json(const json& j, TestRecord& r) {
  ReadNotes notes;
  r = read_test_record(j, notes);
}
std::string to_line(const TestRecord& r) {
  return line_of(r);
}

}  // namespace karvold::results
