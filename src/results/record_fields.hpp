// results/record_fields.hpp - the field tables the record readers and
// writers walk. Each stored object has one table of its fields: the name, how
// it is written, how it is read. Writing walks the table; reading walks the
// object's members and the table together, so that a member the table does
// not hold is a field this version does not know. The stored names only ever
// grow; a reader takes what is there and leaves defaults for the rest, so
// records of later versions (more fields) and damaged ones (fewer) read.
// Inside results/ only.
#pragma once
#include <algorithm>
#include <array>
#include <cmath>
#include <limits>
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

#include "files/cp437.hpp"
#include "results/clean_text.hpp"
#include "results/records.hpp"

namespace karvold::results::fields {

using nlohmann::json;

inline IoMode io_mode_from(const std::string& s) {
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
  std::size_t wrong = 0;   // values refused: of the wrong type or out of range

  void wrong_type() {
    ++wrong;
    notes.problem("fields of the wrong type");
    notes.wrong_type_fields.add(std::string(path) + std::string(field));
  }
  void out_of_range() {
    ++wrong;
    notes.problem("figures out of range");
  }
  void unknown(std::string_view name) {
    notes.unknown_fields.add(std::string(path) + std::string(name));
  }

  // Each takes a value of its type and leaves `out` as it was otherwise.
  // Every text of a record is taken through clean_text: no control byte of a
  // file reaches a terminal, in any command that shows it.
  void take(const json& v, std::string& out) {
    if (v.is_string())
      out = clean_text(v.get_ref<const std::string&>());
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
    if (!v.is_number()) return wrong_type();
    const double d = v.get<double>();
    if (std::abs(d) <= kLargestDecimal)
      out = d;
    else
      out_of_range();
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
  void take(const json& v, std::int64_t& out) {
    std::int64_t n = 0;
    const std::size_t before = wrong;
    take_integer(v, n);
    if (wrong != before) return;
    if (n >= -kLargestWhole && n <= kLargestWhole)
      out = n;
    else
      out_of_range();
  }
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
  // CP437 texts: UTF-8 in the file, the stored bytes in memory (controls
  // included, which the screens and the report show as '?'). A text that is
  // not made of the table's glyphs (written by another tool) is kept cleaned.
  void cp437(const json& v, std::string& out) {
    if (!v.is_string()) return wrong_type();
    const std::string& s = v.get_ref<const std::string&>();
    auto b = files::utf8_to_cp437(s);
    out = b ? std::move(*b) : clean_text(s);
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

// The records' name and version, and the share a URL test or station
// reached: the same objects in both kinds of record.
inline constexpr Field<ProgramInfo> kProgramFields[] = {
    plain<&ProgramInfo::name>("name"),
    plain<&ProgramInfo::version>("version"),
};
inline constexpr Field<Share> kShareFields[] = {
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

// A record of one table, from its parsed line.
template <typename R, std::size_t N>
R read_record(const json& j, ReadNotes& notes, const Field<R> (&table)[N]) {
  R r;
  Ctx c{notes, {}, "(the record)"};
  read_object(j, r, table, c, "");
  return r;
}

// One JSON Lines line, '\n' included, with any byte that is not valid UTF-8
// replaced.
template <typename R>
std::string line_of(const R& r) {
  return json(r).dump(-1, ' ', false, json::error_handler_t::replace) + '\n';
}

}  // namespace karvold::results::fields
