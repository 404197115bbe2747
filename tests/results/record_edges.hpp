// tests/results/record_edges.hpp - records made by the writers with one
// figure each set to a value at or past the edge of what the readers take,
// for the readers' tests and the report's (both run under the sanitizers).
#pragma once
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "record_fixture.hpp"
#include "results/records.hpp"

namespace karvold::results::testing {

// A test whose passes were timed transfer by transfer but have no server
// times (no clock mapping), and a load run of station 2 with its latencies
// per second: the places where a figure meets the most arithmetic.
inline TestRecord edge_test() {
  TestRecord r = sample_test();
  r.clock = TestClock{0, 0, 0, "no mapping"};
  for (Measurement& m : r.measurements) {
    PassLatency l;
    for (std::uint64_t ns : {900u, 1200u, 40000u}) l.histogram.record(ns);
    l.start_utc = r.start_utc;
    l.stop_utc = r.start_utc + m.elapsed_ns;
    m.latency = l;
  }
  return r;
}
inline LoadRecord edge_load() {
  LoadRecord l = sample_load();
  LoadLatency lat;
  lat.operations = {"write", "read", "commit"};
  lat.whole.resize(3);
  for (LatencyHistogram& h : lat.whole) h.record(5000);
  for (std::int64_t s = 0; s < 3; ++s) {
    LoadLatency::Second sec;
    sec.second = s;
    sec.local_utc = l.start_utc + s * 1000000000;
    sec.server_utc = sec.local_utc - 200000000;
    sec.counts.assign(3, summarize(lat.whole[0]));
    lat.seconds.push_back(sec);
  }
  l.latency = lat;
  return l;
}

struct EdgeCase {
  bool load;             // in the load record (else the test record)
  const char* pointer;   // the field
  nlohmann::json value;  // set in place of the writer's
  const char* noted;     // what the record's reader notes ("" where its own reader judges)
};

inline const std::string kLastMsOfTheCount = "2262-04-11T23:47:16.854Z";
inline const std::string kFirstNsOfTheCount = "1677-09-21T00:12:43.145224192Z";
inline constexpr std::int64_t kInt64Max = INT64_MAX;
inline constexpr std::uint64_t kTwoTo63 = std::uint64_t{1} << 63;

inline std::vector<EdgeCase> edge_cases() {
  const char* time = "time stamps that do not read";
  const char* range = "figures out of range";
  return {
      {false, "/flags/srt_server_utc", kLastMsOfTheCount, time},
      {false, "/flags/fin_server_utc", kLastMsOfTheCount, time},
      {false, "/flags/srt_server_utc", kFirstNsOfTheCount, time},
      {false, "/flags/resolution_s", 1e11, range},
      {false, "/flags/resolution_s", -1e11, range},
      {false, "/start_utc", kLastMsOfTheCount, time},
      {false, "/end_utc", kFirstNsOfTheCount, time},
      {false, "/file_size_bytes", kInt64Max, range},
      {false, "/measurements/0/elapsed_ns", kInt64Max, range},
      {false, "/measurements/0/elapsed_ns", -kInt64Max, range},
      {false, "/measurements/0/bytes", kInt64Max, range},
      {false, "/measurements/0/transfers", kInt64Max, range},
      {false, "/measurements/0/elapsed_ms", 1e300, range},
      {false, "/measurements/0/mbit", -1e300, range},
      {false, "/measurements/0/flush_ns", kInt64Max, range},
      {false, "/measurements/0/coverage/distinct_blocks", kInt64Max, range},
      {false, "/measurements/0/latency/start_utc", kLastMsOfTheCount, ""},
      {false, "/measurements/0/latency/histogram/buckets/0/1", kTwoTo63, ""},
      {false, "/measurements/0/latency/histogram/buckets/0/0", kTwoTo63, ""},
      {false, "/loads/0/start_delay_s", 1e300, range},
      {false, "/loads/0/uncertainty_s", -1e300, range},
      {false, "/clock/mapping_offset_s", 1e11, range},
      {true, "/start_utc", kLastMsOfTheCount, time},
      {true, "/end_utc", kFirstNsOfTheCount, time},
      {true, "/clock/mapping_offset_s", 1e11, range},
      {true, "/clock/mapping_offset_s", -1e11, range},
      {true, "/clock/uncertainty_s", 1e300, range},
      {true, "/clock/resolution_s", -1e300, range},
      {true, "/clock/srt_seen_server_utc", kLastMsOfTheCount, time},
      {true, "/clock/fin_seen_utc", kFirstNsOfTheCount, time},
      {true, "/counts/writes", kInt64Max, range},
      {true, "/failed_operations", kInt64Max, range},
      {true, "/seconds", 1e300, range},
      {true, "/ops_per_second", 1e300, range},
      {true, "/latency/second_limit", kInt64Max, ""},
      {true, "/latency/seconds_dropped", kTwoTo63, ""},
      {true, "/latency/seconds/1/second", kInt64Max, ""},
      {true, "/latency/seconds/0/write/0", kTwoTo63, ""},
      {true, "/latency/seconds/0/server_utc", kLastMsOfTheCount, ""},
      {true, "/latency/whole/read/histogram/buckets/0/1", kTwoTo63, ""},
  };
}

// The two records as their lines, the one of `c` with its field changed.
struct EdgeLines {
  std::string test, load;
};
inline EdgeLines edge_lines(const EdgeCase& c) {
  nlohmann::json test = nlohmann::json::parse(to_line(edge_test()));
  nlohmann::json load = nlohmann::json::parse(to_line(edge_load()));
  (c.load ? load : test)[nlohmann::json::json_pointer(c.pointer)] = c.value;
  return {test.dump() + "\n", load.dump() + "\n"};
}

}  // namespace karvold::results::testing
