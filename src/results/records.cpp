// results/records.cpp - JSON conversions of the records, by the stored schema.
#include "results/records.hpp"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdio>
#include <ctime>
#include <limits>
#include <type_traits>

#include "files/cp437.hpp"

namespace karvold::results {

using nlohmann::json;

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

// ---------------------------------------------------------------------------
// What the readers pass over.

void NameSample::add(std::string_view name) {
  const std::string n(name.substr(0, kLongest));
  if (std::find(named_.begin(), named_.end(), n) != named_.end()) return;
  if (named_.size() < kNamed) {
    named_.push_back(n);
    return;
  }
  const auto at = std::lower_bound(others_.begin(), others_.end(), n);
  if (at != others_.end() && *at == n) return;
  if (others_.size() + kNamed >= kTracked) {
    overflow_ = true;
    return;
  }
  others_.insert(at, n);
}

std::string NameSample::text() const {
  std::string s;
  for (const std::string& n : named_) s += (s.empty() ? "" : ", ") + n;
  if (overflow_)
    s += " and more than " + std::to_string(others_.size()) + " more";
  else if (!others_.empty())
    s += " and " + std::to_string(others_.size()) + " more";
  return s;
}

void ReadNotes::problem(std::string_view what) {
  for (Problem& p : problems)
    if (p.what == what) {
      ++p.count;
      return;
    }
  problems.push_back({what, 1, line});
}

// ---------------------------------------------------------------------------
// The field tables. Each stored object has one table of its fields: the name,
// how it is written, how it is read. Writing walks the table; reading walks
// the object's members and the table together, so that a member the table
// does not hold is a field this version does not know. The stored names only
// ever grow; a reader takes what is there and leaves defaults for the rest,
// so records of later versions (more fields) and damaged ones (fewer) read.

const char* io_mode_name(IoMode m) {
  return m == IoMode::direct     ? "direct"
         : m == IoMode::buffered ? "buffered"
         : m == IoMode::mixed    ? "mixed"
                                 : "protocol";
}

namespace {

IoMode io_mode_from(const std::string& s) {
  return s == "buffered"   ? IoMode::buffered
         : s == "mixed"    ? IoMode::mixed
         : s == "protocol" ? IoMode::protocol
                           : IoMode::direct;
}

// Where a reader stands: the notes, and the path of the object read
// ("measurements." inside a measurement) for the names it notes.
struct Ctx {
  ReadNotes& notes;
  std::string_view path;
  std::string_view field;  // the member being read
  bool* keep = nullptr;    // inside a list entry: false drops the entry
  std::size_t wrong = 0;

  void wrong_type() {
    ++wrong;
    notes.problem("fields of the wrong type");
    notes.wrong_type_fields.add(std::string(path) + std::string(field));
  }
  void unknown(std::string_view name) {
    notes.unknown_fields.add(std::string(path) + std::string(name));
  }

  // Each takes a value of its type and leaves `out` as it was otherwise.
  void take(const json& v, std::string& out) {
    if (v.is_string())
      out = v.get_ref<const std::string&>();
    else
      wrong_type();
  }
  void take(const json& v, bool& out) {
    if (v.is_boolean())
      out = v.get<bool>();
    else
      wrong_type();
  }
  void take(const json& v, double& out) {
    if (v.is_number())
      out = v.get<double>();
    else
      wrong_type();
  }
  template <typename I>
  void take_integer(const json& v, I& out) {
    using L = std::numeric_limits<I>;
    if (v.is_number_unsigned()) {
      if (v.get<std::uint64_t>() <= static_cast<std::uint64_t>(L::max())) {
        out = static_cast<I>(v.get<std::uint64_t>());
        return;
      }
    } else if (v.is_number_integer()) {
      const auto n = v.get<std::int64_t>();
      if (n >= L::min() && n <= L::max()) {
        out = static_cast<I>(n);
        return;
      }
    } else if (v.is_number_float()) {  // written by another tool as 2.0
      const double d = v.get<double>();
      if (std::trunc(d) == d && d >= static_cast<double>(L::min()) &&
          d <= static_cast<double>(L::max())) {
        out = static_cast<I>(d);
        return;
      }
    }
    wrong_type();
  }
  void take(const json& v, int& out) { take_integer(v, out); }
  void take(const json& v, std::int64_t& out) { take_integer(v, out); }
  template <typename T>
  void take(const json& v, std::optional<T>& out) {
    T t{};
    const std::size_t before = wrong;
    take(v, t);
    if (wrong == before) out = std::move(t);
  }
  void time(const json& v, UtcNs& out) {
    if (!v.is_string()) return wrong_type();
    if (const auto t = parse_utc(v.get_ref<const std::string&>()))
      out = *t;
    else
      notes.problem("time stamps that do not read");
  }
  void time(const json& v, std::optional<UtcNs>& out) {
    if (!v.is_string()) return wrong_type();
    out = parse_utc(v.get_ref<const std::string&>());
    if (!out) notes.problem("time stamps that do not read");
  }
  // CP437 texts: UTF-8 in the file, the stored bytes in memory. A text that
  // is not made of the table's glyphs (written by another tool) is kept as it is.
  void cp437(const json& v, std::string& out) {
    std::string s;
    take(v, s);
    if (!v.is_string()) return;
    auto b = files::utf8_to_cp437(s);
    out = b ? std::move(*b) : std::move(s);
  }
  // An operation by name; false (noted) for a name this version does not know.
  bool operation(const json& v, Operation& out) {
    if (!v.is_string()) {
      wrong_type();
      return false;
    }
    if (auto op = operation_from_name(v.get_ref<const std::string&>())) {
      out = *op;
      return true;
    }
    notes.problem("operations of an unknown name");
    return false;
  }
};

template <typename S>
struct Field {
  std::string_view name;
  // Sets the member's value; false leaves the member out.
  bool (*write)(const S& s, json& v);
  // Reads a member that is present and not null.
  void (*read)(const json& v, S& s, Ctx& c);
};

// The member pointer's class and type, to build fields from `&S::member`.
template <auto M>
struct MemberOf;
template <typename S, typename T, T S::*M>
struct MemberOf<M> {
  using Struct = S;
  using Type = T;
};

template <typename T>
json value_of(const T& v) {
  return json(v);
}
template <typename T>
json value_of(const std::optional<T>& v) {
  return v ? json(*v) : json(nullptr);
}

// A plain member, written as its JSON value (null for an empty optional).
template <auto M>
constexpr Field<typename MemberOf<M>::Struct> plain(std::string_view name) {
  using S = typename MemberOf<M>::Struct;
  return {name,
          [](const S& s, json& v) {
            v = value_of(s.*M);
            return true;
          },
          [](const json& v, S& s, Ctx& c) { c.take(v, s.*M); }};
}
// A time stamp, "2026-12-23T14:40:00.123Z" (null for an empty optional).
template <auto M>
constexpr Field<typename MemberOf<M>::Struct> utc(std::string_view name) {
  using S = typename MemberOf<M>::Struct;
  return {name,
          [](const S& s, json& v) {
            if constexpr (std::is_same_v<typename MemberOf<M>::Type, UtcNs>)
              v = format_utc(s.*M);
            else
              v = s.*M ? json(format_utc(*(s.*M))) : json(nullptr);
            return true;
          },
          [](const json& v, S& s, Ctx& c) { c.time(v, s.*M); }};
}
template <auto M>
constexpr Field<typename MemberOf<M>::Struct> cp437_text(std::string_view name) {
  using S = typename MemberOf<M>::Struct;
  return {name,
          [](const S& s, json& v) {
            v = files::cp437_to_utf8(s.*M);
            return true;
          },
          [](const json& v, S& s, Ctx& c) { c.cp437(v, s.*M); }};
}
// A member that the writer gives and the reader does not take back (the
// record's kind, which the caller has read to choose the reader).
template <typename S>
constexpr Field<S> constant(std::string_view name, bool (*write)(const S&, json&)) {
  return {name, write, [](const json&, S&, Ctx&) {}};
}

// The table's names in order, for the walk beside an object's sorted members.
template <typename S, std::size_t N>
std::array<std::size_t, N> sorted_order(const Field<S> (&table)[N]) {
  std::array<std::size_t, N> order{};
  for (std::size_t i = 0; i < N; ++i) order[i] = i;
  std::sort(order.begin(), order.end(),
            [&](std::size_t a, std::size_t b) { return table[a].name < table[b].name; });
  return order;
}

template <typename S, std::size_t N>
json write_object(const S& s, const Field<S> (&table)[N]) {
  json j = json::object();
  for (const Field<S>& f : table) {
    json v;
    if (f.write(s, v)) j[std::string(f.name)] = std::move(v);
  }
  return j;
}

// The members of `j` by the table; `path` prefixes the names it notes.
template <typename S, std::size_t N>
void read_object(const json& j, S& s, const Field<S> (&table)[N], Ctx& outer,
                 std::string_view path) {
  static const std::array<std::size_t, N> order = sorted_order(table);
  Ctx c{outer.notes, path, {}, outer.keep};
  if (!j.is_object()) {
    outer.wrong_type();
    return;
  }
  // Both in name order (nlohmann's objects are sorted maps): one walk.
  std::size_t t = 0;
  for (const auto& [key, value] : j.items()) {
    while (t < N && table[order[t]].name < key) ++t;
    if (t == N || table[order[t]].name != key) {
      c.unknown(key);
      continue;
    }
    if (value.is_null()) continue;
    c.field = table[order[t]].name;
    table[order[t]].read(value, s, c);
  }
}

template <typename T, std::size_t N>
json write_list(const std::vector<T>& list, const Field<T> (&table)[N]) {
  json a = json::array();
  for (const T& e : list) a.push_back(write_object(e, table));
  return a;
}

// ---- Test record.

bool write_test_kind(const TestRecord&, json& v) {
  v = kTestKind;
  return true;
}
bool write_load_kind(const LoadRecord&, json& v) {
  v = kLoadKind;
  return true;
}

constexpr Field<ProgramInfo> kProgramFields[] = {
    plain<&ProgramInfo::name>("name"),
    plain<&ProgramInfo::version>("version"),
};
constexpr Field<SystemInfo> kSystemFields[] = {
    plain<&SystemInfo::sysname>("sysname"),
    plain<&SystemInfo::release>("release"),
    plain<&SystemInfo::version>("version"),
    plain<&SystemInfo::machine>("machine"),
};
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
  if (h.below_range() == 0) return {};
  std::string s = std::to_string(h.below_range()) + " of " + std::to_string(h.count()) +
                  " transfers took under " + std::to_string(LatencyHistogram::kLowestNs) +
                  " ns by the clock";
  if (h.min_ns() == 0) s += " (the shortest 0 ns: the clock did not resolve it)";
  return s + "; they are counted in the lowest bucket";
}

json pass_latency_json(const PassLatency& l) {
  const LatencyHistogram& h = l.histogram;
  const LatencyHistogram::Percentiles p = h.percentiles();
  const auto server = [](const std::optional<UtcNs>& t) {
    return t ? json(format_utc(*t)) : json(nullptr);
  };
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
  if (const std::string note = below_range_note(h); !note.empty()) j["below_range_note"] = note;
  return j;
}

// The histogram is what is read: the figures beside it are derived from it.
// Never throws; a histogram that does not fit the layout leaves `rejected`.
void pass_latency_from_json(const json& j, PassLatency& l) {
  const auto time = [&j](const char* key) -> std::optional<UtcNs> {
    const auto it = j.find(key);
    if (it == j.end() || !it->is_string()) return std::nullopt;
    return parse_utc(it->get<std::string>());
  };
  l.start_utc = time("start_utc").value_or(0);
  l.stop_utc = time("stop_utc").value_or(0);
  l.start_server_utc = time("start_server_utc");
  l.stop_server_utc = time("stop_server_utc");
  const auto h = j.find("histogram");
  if (h == j.end()) {
    l.rejected = "no histogram";
    return;
  }
  HistogramRead read = histogram_from_json(*h);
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
       v = m.coverage ? write_object(*m.coverage, kCoverageFields) : json(nullptr);
       return true;
     },
     [](const json& v, Measurement& m, Ctx& c) {
       Coverage cv;
       read_object(v, cv, kCoverageFields, c, "measurements.coverage.");
       if (v.is_object()) m.coverage = cv;
     }},
    // Added to schema 1, each only where it was taken: a record without
    // io_mode ran every pass in the test-wide mode.
    {"io_mode",
     [](const Measurement& m, json& v) {
       if (!m.io_mode) return false;
       v = io_mode_name(*m.io_mode);
       return true;
     },
     [](const json& v, Measurement& m, Ctx& c) {
       std::string mode;
       c.take(v, mode);
       if (!mode.empty()) m.io_mode = io_mode_from(mode);
     }},
    {"flush_ns",
     [](const Measurement& m, json& v) {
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
       if (!v.is_object()) return;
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
       v = scope_name(x.scope);
       return true;
     },
     [](const json& v, Verdict& x, Ctx& c) {
       std::string scope;
       c.take(v, scope);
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
       v = x.operation ? json(operation_name(*x.operation)) : json(nullptr);
       return x.scope != Scope::test;
     },
     [](const json& v, Verdict& x, Ctx& c) {
       Operation op{};
       if (c.operation(v, op)) x.operation = op;
     }},
    plain<&Verdict::sentence>("sentence"),
    {"provisional",
     [](const Verdict& x, json& v) {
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
constexpr Field<Share> kShareFields[] = {
    plain<&Share::url>("url"),
    plain<&Share::backend>("backend"),
    plain<&Share::commit_method>("commit_method"),
    plain<&Share::note>("note"),
    {"timeout_s",
     [](const Share& sh, json& v) {
       v = value_of(sh.timeout_s);
       return sh.timeout_s.has_value();
     },
     [](const json& v, Share& sh, Ctx& c) { c.take(v, sh.timeout_s); }},
};

constexpr Field<Series> kSeriesFields[] = {
    plain<&Series::id>("id"),
    plain<&Series::trial>("trial"),
    plain<&Series::trials>("trials"),
    // Only a series of a client comparison has a side.
    {"side",
     [](const Series& s, json& v) {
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

// An array of objects of one table. An entry that is not an object adds
// nothing; nor does a measurement of an operation this version does not know.
template <typename T, std::size_t N>
void read_list(const json& v, std::vector<T>& out, const Field<T> (&table)[N], Ctx& c,
               std::string_view path) {
  if (!v.is_array()) return c.wrong_type();
  for (const json& e : v) {
    if (!e.is_object()) {
      c.notes.problem("list entries that are not objects");
      continue;
    }
    T t;
    bool keep = true;
    Ctx entry{c.notes, c.path, c.field, &keep};
    read_object(e, t, table, entry, path);
    if (keep) out.push_back(std::move(t));
  }
}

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
       v = write_list(c.findings, kCheckFindingFields);
       return true;
     },
     [](const json& v, CheckCitation& c, Ctx& x) {
       read_list(v, c.findings, kCheckFindingFields, x, "check.findings.");
     }},
};
constexpr Field<TestRecord> kTestFields[] = {
    plain<&TestRecord::schema>("schema"),
    constant<TestRecord>("kind", write_test_kind),
    {"program",
     [](const TestRecord& r, json& v) {
       v = write_object(r.program, kProgramFields);
       return true;
     },
     [](const json& v, TestRecord& r, Ctx& c) {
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
       v = write_list(r.loads, kLoadEntryFields);
       return true;
     },
     [](const json& v, TestRecord& r, Ctx& c) {
       read_list(v, r.loads, kLoadEntryFields, c, "loads.");
     }},
    plain<&TestRecord::loads_provisional>("loads_provisional"),
    // Only a trial of a series carries it, so a lone test's line stays as it was.
    {"series",
     [](const TestRecord& r, json& v) {
       if (!r.series) return false;
       v = write_object(*r.series, kSeriesFields);
       return true;
     },
     [](const json& v, TestRecord& r, Ctx& c) {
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
       Share sh;
       read_object(v, sh, kShareFields, c, "share.");
       if (v.is_object()) r.share = std::move(sh);
     }},
};

// ---- Load record.

constexpr Field<LoadCounts> kCountsFields[] = {
    // Only the counts the load keeps are written.
    {"writes",
     [](const LoadCounts& k, json& v) {
       v = value_of(k.writes);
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
  return json::array({s.count, s.p50_ns, s.p99_ns, s.max_ns});
}

json latency_json(const LoadLatency& l) {
  json whole = json::object();
  for (std::size_t k = 0; k < l.operations.size() && k < l.whole.size(); ++k) {
    const LatencySummary s = summarize(l.whole[k]);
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

std::uint64_t unsigned_at(const json& a, std::size_t i) {
  return i < a.size() && a[i].is_number_unsigned() ? a[i].get<std::uint64_t>() : 0;
}

// Never throws: fields of the wrong type are left at their defaults, and a
// histogram that does not fit the layout is named in `rejected`.
void latency_from_json(const json& j, LoadLatency& l) {
  const auto ops = j.find("operations");
  if (ops != j.end() && ops->is_array())
    for (const json& o : *ops)
      if (o.is_string()) l.operations.push_back(o.get<std::string>());
  if (const auto it = j.find("second_limit"); it != j.end() && it->is_number_integer())
    l.second_limit = it->get<std::int64_t>();
  if (const auto it = j.find("seconds_dropped"); it != j.end() && it->is_number_integer())
    l.seconds_dropped = it->get<std::int64_t>();
  static const json kEmpty = json::object();
  const auto sub = [](const json& o, const char* key) -> const json& {
    const auto it = o.find(key);
    return it != o.end() && it->is_object() ? *it : kEmpty;
  };
  const json& whole = sub(j, "whole");
  for (const std::string& name : l.operations) {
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
    if (const auto it = e.find("second"); it != e.end() && it->is_number_integer())
      sec.second = it->get<std::int64_t>();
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
       v = r.print ? write_object(*r.print, kPrintFields) : json(nullptr);
       return true;
     },
     [](const json& v, LoadRecord& r, Ctx& c) {
       PrintResult p;
       read_object(v, p, kPrintFields, c, "print.");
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
};

template <typename R, std::size_t N>
R read_record(const json& j, ReadNotes& notes, const Field<R> (&table)[N]) {
  R r;
  Ctx c{notes, {}, "(the record)"};
  read_object(j, r, table, c, "");
  return r;
}

}  // namespace

LatencySummary summarize(const LatencyHistogram& h) {
  const LatencyHistogram::Percentiles p = h.percentiles();
  return LatencySummary{h.count(), p.p50, p.p99, h.max_ns()};
}

IoMode pass_io_mode(const TestRecord& r, const Measurement& m) {
  if (m.io_mode) return *m.io_mode;
  return r.io.mode == IoMode::mixed ? IoMode::buffered : r.io.mode;
}

std::string_view scope_name(Scope s) {
  switch (s) {
    case Scope::measurement:
      return "measurement";
    case Scope::series:
      return "series";
    case Scope::test:
      break;
  }
  return "test";
}

std::string_view kind_of(const json& j) {
  if (!j.is_object()) return {};
  const auto it = j.find("kind");
  return it != j.end() && it->is_string() ? std::string_view(it->get_ref<const std::string&>())
                                          : std::string_view();
}

TestRecord read_test_record(const json& j, ReadNotes& notes) {
  return read_record(j, notes, kTestFields);
}
LoadRecord read_load_record(const json& j, ReadNotes& notes) {
  return read_record(j, notes, kLoadFields);
}

void to_json(json& j, const TestRecord& r) {
  j = write_object(r, kTestFields);
}
void from_json(const json& j, TestRecord& r) {
  ReadNotes notes;
  r = read_test_record(j, notes);
}
void to_json(json& j, const LoadRecord& r) {
  j = write_object(r, kLoadFields);
}
void from_json(const json& j, LoadRecord& r) {
  ReadNotes notes;
  r = read_load_record(j, notes);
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
