// results/load_record_json.cpp - the load record's JSON (a line of
// "loadN.jsonl"): its field tables, its latency per second, and its reader
// and writer.
#include <optional>
#include <string>
#include <vector>

#include "results/clean_text.hpp"
#include "results/record_fields.hpp"
#include "results/records.hpp"

namespace karvold::results {

using nlohmann::json;

namespace {

using namespace fields;

bool write_load_kind(const LoadRecord&, json& v) {
  v = kLoadKind;
  return true;
}

// A list of plain values: entries of another type are noted and left out.
template <typename T>
void take_list(const json& v, std::vector<T>& out, Ctx& c) {
  if (!v.is_array()) return c.wrong_type();
  for (const json& e : v) {
    // A fresh optional for each entry shows afterwards whether take() accepted it, for a refusal
    // is noted and leaves it empty. With whole-number elements, [3, "x", 5] gives 3 and 5 and one
    // note. A null entry is refused too, whereas read_object passes over a null member without a
    // note.
    std::optional<T> t;
    c.take(e, t);
    if (t) out.push_back(std::move(*t));
  }
}

// The order of a table is free: write_object fills an object that sorts its names, and read_object
// walks a sorted index of the table. The names must be unique, since the reader fills just one of
// two equal ones.
constexpr Field<NumberClaim> kNumberClaimFields[] = {
    plain<&NumberClaim::file>("file"),
    plain<&NumberClaim::settle_s>("settle_s"),
    plain<&NumberClaim::settle_from>("settle_from"),
    {"given_up",
     [](const NumberClaim& n, json& v) {
       v = n.given_up;
       return true;
     },
     [](const json& v, NumberClaim& n, Ctx& c) { take_list(v, n.given_up, c); }},
    plain<&NumberClaim::contested>("contested"),
    {"shared_with",
     [](const NumberClaim& n, json& v) {
       v = n.shared_with;
       return true;
     },
     [](const json& v, NumberClaim& n, Ctx& c) { take_list(v, n.shared_with, c); }},
};

constexpr Field<LoadCounts> kCountsFields[] = {
    // Only the counts the load keeps are written.
    {"writes",
     [](const LoadCounts& k, json& v) {
       v = value_of(k.writes);
       // False drops the null that value_of gives for an empty count, where a plain() field would
       // store it. With 5 writes and the other two empty the object is {"writes": 5}, and reading
       // it leaves those two at their defaults.
       return k.writes.has_value();
     },
     [](const json& v, LoadCounts& k, Ctx& c) { c.take(v, k.writes); }},
    {"reads",
     [](const LoadCounts& k, json& v) {
       v = value_of(k.reads);
       return k.reads.has_value();
     },
     [](const json& v, LoadCounts& k, Ctx& c) { c.take(v, k.reads); }},
    {"total",
     [](const LoadCounts& k, json& v) {
       v = value_of(k.total);
       return k.total.has_value();
     },
     [](const json& v, LoadCounts& k, Ctx& c) { c.take(v, k.total); }},
};
constexpr Field<LoadClock> kClockFields[] = {
    plain<&LoadClock::mapping_offset_s>("mapping_offset_s"),
    plain<&LoadClock::uncertainty_s>("uncertainty_s"),
    utc<&LoadClock::srt_seen_utc>("srt_seen_utc"),
    utc<&LoadClock::fin_seen_utc>("fin_seen_utc"),
    utc<&LoadClock::srt_seen_server_utc>("srt_seen_server_utc"),
    utc<&LoadClock::fin_seen_server_utc>("fin_seen_server_utc"),
    plain<&LoadClock::resolution_s>("resolution_s"),
};
constexpr Field<PrintResult> kPrintFields[] = {
    plain<&PrintResult::bytes>("bytes"),
    plain<&PrintResult::accepted>("accepted"),
    plain<&PrintResult::message>("message"),
};
// Per second, each kind as [count, p50_ns, p99_ns, max_ns]: the record of a
// run of hours stays well under the readers' line limit (7,200 seconds of
// three kinds at their widest are about 1.5 MB).
json summary_row(const LatencySummary& s) {
  // These positions are fixed: latency_from_json reads them back by index 0 to 3, and
  // "second_fields" in latency_json names them in the same order. Change all three together.
  return json::array({s.count, s.p50_ns, s.p99_ns, s.max_ns});
}

json latency_json(const LoadLatency& l) {
  json whole = json::object();
  for (std::size_t k = 0; k < l.operations.size() && k < l.whole.size(); ++k) {
    const LatencySummary s = summarize(l.whole[k]);
    // Only the histogram is read back; the four figures beside it are worked out from it here, and
    // latency_from_json ignores them.
    whole[l.operations[k]] = json{{"count", s.count},
                                  {"p50_ns", s.p50_ns},
                                  {"p99_ns", s.p99_ns},
                                  {"max_ns", s.max_ns},
                                  {"histogram", histogram_to_json(l.whole[k])}};
  }
  json seconds = json::array();
  for (const LoadLatency::Second& sec : l.seconds) {
    json e{{"second", sec.second},
           {"local_utc", format_utc(sec.local_utc)},
           {"server_utc", sec.server_utc ? json(format_utc(*sec.server_utc)) : json(nullptr)}};
    for (std::size_t k = 0; k < l.operations.size() && k < sec.counts.size(); ++k)
      e[l.operations[k]] = summary_row(sec.counts[k]);
    seconds.push_back(std::move(e));
  }
  return json{
      {"operations", l.operations},     {"second_fields", {"count", "p50_ns", "p99_ns", "max_ns"}},
      {"second_limit", l.second_limit}, {"seconds_dropped", l.seconds_dropped},
      {"whole", std::move(whole)},      {"seconds", std::move(seconds)}};
}

// A figure of a second's row: 0 where it is missing, negative or beyond the
// readers' largest whole number.
std::uint64_t unsigned_at(const json& a, std::size_t i) {
  // A short row is filled out with zeros: [5, 100] reads as count 5, p50 100, p99 0 and max 0. A
  // figure written as 2.0 is stored as a float and so gives 0 as well.
  if (i >= a.size() || !a[i].is_number_unsigned()) return 0;
  const auto v = a[i].get<std::uint64_t>();
  return v <= static_cast<std::uint64_t>(kLargestWhole) ? v : 0;
}

// A whole number of the run's seconds: within the readers' range, else nullopt.
std::optional<std::int64_t> whole_at(const json& o, const char* key) {
  const auto it = o.find(key);
  if (it == o.end() || !it->is_number_integer()) return std::nullopt;
  // is_number_integer() is true for unsigned values too. They are compared while still unsigned,
  // since one above the int64 range could turn negative in the conversion and slip under the
  // limit.
  if (it->is_number_unsigned())
    return it->get<std::uint64_t>() <= static_cast<std::uint64_t>(kLargestWhole)
               ? std::optional<std::int64_t>(it->get<std::int64_t>())
               : std::nullopt;
  const auto v = it->get<std::int64_t>();
  // The parser stores a number without a minus sign as unsigned, so a parsed one that gets here is
  // zero or less and needs only the lower bound.
  return v >= -kLargestWhole ? std::optional<std::int64_t>(v) : std::nullopt;
}

// Never throws: fields of the wrong type are left at their defaults, and a
// histogram that does not fit the layout is named in `rejected`.
void latency_from_json(const json& j, LoadLatency& l) {
  const auto ops = j.find("operations");
  if (ops != j.end() && ops->is_array())
    for (const json& o : *ops)
      if (o.is_string()) l.operations.push_back(clean_text(o.get_ref<const std::string&>()));
  if (const auto v = whole_at(j, "second_limit")) l.second_limit = *v;
  if (const auto v = whole_at(j, "seconds_dropped")) l.seconds_dropped = *v;
  // sub returns a reference, so the empty object it gives for a missing member has to outlive the
  // call. With it the lookups below need no check of their own.
  static const json kEmpty = json::object();
  const auto sub = [](const json& o, const char* key) -> const json& {
    const auto it = o.find(key);
    return it != o.end() && it->is_object() ? *it : kEmpty;
  };
  const json& whole = sub(j, "whole");
  for (const std::string& name : l.operations) {
    // Added before anything can be skipped, so that whole[k] belongs to operations[k] even when a
    // histogram is missing or rejected. If only the second of two operations has one, whole[0]
    // stays at its default and whole[1] is filled. A missing histogram is not listed in rejected.
    l.whole.emplace_back();
    const json& w = sub(whole, name.c_str());
    const auto h = w.find("histogram");
    if (h == w.end()) continue;
    HistogramRead read = histogram_from_json(*h);
    if (read.histogram)
      l.whole.back() = *read.histogram;
    else
      l.rejected.push_back(name + ": " + read.error);
  }
  const auto secs = j.find("seconds");
  if (secs == j.end() || !secs->is_array()) return;
  for (const json& e : *secs) {
    if (!e.is_object()) continue;
    LoadLatency::Second sec;
    if (const auto v = whole_at(e, "second")) sec.second = *v;
    if (const auto it = e.find("local_utc"); it != e.end() && it->is_string())
      sec.local_utc = parse_utc(it->get<std::string>()).value_or(0);
    if (const auto it = e.find("server_utc"); it != e.end() && it->is_string())
      sec.server_utc = parse_utc(it->get<std::string>());
    for (const std::string& name : l.operations) {
      const auto row = e.find(name);
      LatencySummary s;
      if (row != e.end() && row->is_array())
        s = {unsigned_at(*row, 0), unsigned_at(*row, 1), unsigned_at(*row, 2),
             unsigned_at(*row, 3)};
      // Pushed even without a row, to keep counts[k] in step with operations[k], as latency_json
      // expects.
      sec.counts.push_back(s);
    }
    l.seconds.push_back(std::move(sec));
  }
}

constexpr Field<LoadRecord> kLoadFields[] = {
    plain<&LoadRecord::schema>("schema"),
    constant<LoadRecord>("kind", write_load_kind),
    {"program",
     [](const LoadRecord& r, json& v) {
       v = write_object(r.program, kProgramFields);
       return true;
     },
     [](const json& v, LoadRecord& r, Ctx& c) {
       // The prefix is the whole path, not a part added to the caller's: read_object puts it in
       // place of the outer path, so a wrong type inside is noted as "program.name". A value that
       // is no object is noted as "program".
       read_object(v, r.program, kProgramFields, c, "program.");
     }},
    plain<&LoadRecord::host>("host"),
    plain<&LoadRecord::station>("station"),
    plain<&LoadRecord::load>("load"),
    plain<&LoadRecord::reads_per_write>("reads_per_write"),
    {"counts",
     [](const LoadRecord& r, json& v) {
       v = write_object(r.counts, kCountsFields);
       return true;
     },
     [](const json& v, LoadRecord& r, Ctx& c) {
       read_object(v, r.counts, kCountsFields, c, "counts.");
     }},
    plain<&LoadRecord::seconds_shown>("seconds_shown"),
    plain<&LoadRecord::seconds>("seconds"),
    plain<&LoadRecord::ops_per_second>("ops_per_second"),
    plain<&LoadRecord::ended_by>("ended_by"),
    plain<&LoadRecord::failed_operations>("failed_operations"),
    utc<&LoadRecord::start_utc>("start_utc"),
    utc<&LoadRecord::end_utc>("end_utc"),
    {"clock",
     [](const LoadRecord& r, json& v) {
       v = write_object(r.clock, kClockFields);
       return true;
     },
     [](const json& v, LoadRecord& r, Ctx& c) {
       read_object(v, r.clock, kClockFields, c, "clock.");
     }},
    {"print",
     [](const LoadRecord& r, json& v) {
       // An absent print result is written as null, so the member is there in every record; the
       // reader passes over null and leaves r.print as it was.
       v = r.print ? write_object(*r.print, kPrintFields) : json(nullptr);
       return true;
     },
     [](const json& v, LoadRecord& r, Ctx& c) {
       PrintResult p;
       read_object(v, p, kPrintFields, c, "print.");
       // read_object notes a value that is no object but returns normally, so without this test
       // "print": 3 would leave a default PrintResult that looks like a real one.
       if (v.is_object()) r.print = std::move(p);
     }},
    // Only --latency runs carry it, so every other record stays as it was.
    {"latency",
     [](const LoadRecord& r, json& v) {
       if (!r.latency) return false;
       v = latency_json(*r.latency);
       return true;
     },
     [](const json& v, LoadRecord& r, Ctx&) {
       // Wrong types in here reach no ReadNotes, since this reader does not use its Ctx; just the
       // rejected histograms are kept, in the record itself.
       if (!v.is_object()) return;
       r.latency.emplace();
       latency_from_json(v, *r.latency);
     }},
    // Only a station through a URL carries it: the backend and what stands
    // in for the network load's commit.
    {"share",
     [](const LoadRecord& r, json& v) {
       if (!r.share) return false;
       v = write_object(*r.share, kShareFields);
       return true;
     },
     [](const json& v, LoadRecord& r, Ctx& c) {
       Share sh;
       read_object(v, sh, kShareFields, c, "share.");
       if (v.is_object()) r.share = std::move(sh);
     }},
    // Only a batch station on a mount carries it: the claim that proved its number.
    {"number_claim",
     [](const LoadRecord& r, json& v) {
       if (!r.number_claim) return false;
       v = write_object(*r.number_claim, kNumberClaimFields);
       return true;
     },
     [](const json& v, LoadRecord& r, Ctx& c) {
       NumberClaim n;
       read_object(v, n, kNumberClaimFields, c, "number_claim.");
       if (v.is_object()) r.number_claim = std::move(n);
     }},
};

}  // namespace

// Does not look at "kind": the caller must have chosen this reader by it. Anything but an object
// is noted as "(the record)" and gives a default record.
LoadRecord read_load_record(const json& j, ReadNotes& notes) {
  return read_record(j, notes, kLoadFields);
}
void to_json(json& j, const LoadRecord& r) {
  j = write_object(r, kLoadFields);
}
void from_json(const json& j, LoadRecord& r) {
  ReadNotes notes;
  r = read_load_record(j, notes);
}
std::string to_line(const LoadRecord& r) {
  // dump() escapes a newline inside a text, so the one at the end is the only one and the record
  // stays a single line.
  return line_of(r);
}

}  // namespace karvold::results
