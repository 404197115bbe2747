// results/records.cpp - the records' names for their enumerations and the
// small facts read from them.
#include "results/records.hpp"

#include <nlohmann/json.hpp>

namespace karvold::results {

using nlohmann::json;

std::string_view operation_name(Operation op) {
  return info(op).key;
}

std::optional<Operation> operation_from_name(std::string_view name) {
  return operation_from_key(name);
}

bool loads_wait(const Settings& s) {
  // The empty test comes first so that index 0 is read only from a setting with text. An empty
  // setting therefore waits, and so does "no", since only a capital N turns waiting off.
  return s.load_wait.empty() || s.load_wait[0] != 'N';
}

const char* io_mode_name(IoMode m) {
  return m == IoMode::direct     ? "direct"
         : m == IoMode::buffered ? "buffered"
         : m == IoMode::mixed    ? "mixed"
                                 : "protocol";
}

LatencySummary summarize(const LatencyHistogram& h) {
  const LatencyHistogram::Percentiles p = h.percentiles();
  return LatencySummary{h.count(), p.p50, p.p99, h.max_ns()};
}

IoMode pass_io_mode(const TestRecord& r, const Measurement& m) {
  if (m.io_mode) return *m.io_mode;
  // A mixed test whose pass names no mode of its own counts as buffered, so this fallback never
  // returns mixed.
  return r.io.mode == IoMode::mixed ? IoMode::buffered : r.io.mode;
}

std::string_view scope_name(Scope s) {
  switch (s) {
    case Scope::measurement:
      return "measurement";
    case Scope::series:
      return "series";
    case Scope::test:
      // Leaves the switch for the return below, which also covers a value outside the enumeration.
      break;
  }
  return "test";
}

std::string_view kind_of(const json& j) {
  if (!j.is_object()) return {};
  const auto it = j.find("kind");
  // The reference avoids a copy: the view points into the string held by `j`, so it must not
  // outlive `j` or a change to that field.
  return it != j.end() && it->is_string() ? std::string_view(it->get_ref<const std::string&>())
                                          : std::string_view();
}

}  // namespace karvold::results
