// report/latency_view.hpp - the latencies of the selected tests and of their
// load runs as the report shows them (`--latency`): each timed pass and each
// load run's operation kinds with every percentile, and the histograms of
// the selection merged by adding counts (per pass of the plan over the
// tests, per load and operation kind over the runs). A histogram that does
// not fit the layout is left out of every figure and merge, and said.
//
// A test's latencies are read from its record's line again by its offset
// (the report's model keeps only the shown figures), through the records'
// own reader (results::test_record_of_line): a measurement without latency
// has none. Knows nothing of gnuplot; chart scripts only.
#pragma once
#include <cstdint>
#include <optional>
#include <ostream>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "report/model.hpp"
#include "results/clock_mapping.hpp"
#include "results/latency_histogram.hpp"

namespace karvold::report {

// One distribution's figures; a figure neither stated nor computable is
// nullopt (a load record states p50, p99 and max of a kind whose histogram
// was skipped, no p90 or p99.9).
struct LatencyFigures {
  std::uint64_t count = 0;
  std::optional<double> mean_ns;
  std::optional<std::uint64_t> p50_ns, p90_ns, p99_ns, p999_ns, max_ns;
};
LatencyFigures figures_of(const results::LatencyHistogram& h);

struct PassLatency {
  int block = -1, op = -1;  // indices into kBlocks, kOperations
  LatencyFigures figures;
  std::optional<results::LatencyHistogram> histogram;  // nullopt: absent or skipped
  std::optional<results::UtcNs> start_server, stop_server;
  bool timed = false;  // the pass's rate includes the clock reads (every pass with latencies)
};

// Where a pass stands on the server's clock.
struct PassPlace {
  int block = -1, op = -1;
  std::optional<results::UtcNs> start, stop;  // nullopt: cannot be placed
  // From flag.srt and the durations of the passes before it: the gaps
  // between passes are not known, so the place is approximate.
  bool estimated = false;
};

struct TestLatency {
  const Test* test = nullptr;
  std::size_t number = 0;           // the test's number in the whole history read
  std::vector<PassLatency> passes;  // the passes that carry latencies, in plan order
  std::vector<PassPlace> places;    // every pass of the record, in the order it ran
};

struct OperationLatency {
  std::string name;  // "lookup", "read", ...
  LatencyFigures figures;
  const results::LatencyHistogram* histogram = nullptr;  // nullptr: skipped
};

struct LoadRunLatency {
  std::size_t test = 0;  // index into LatencyView::tests
  const results::GatheredLoad* run = nullptr;
  std::vector<OperationLatency> operations;
};

struct MergedPass {
  int block = -1, op = -1;
  std::size_t tests = 0;
  results::LatencyHistogram histogram;
};
struct MergedLoad {
  std::string load, operation;
  std::size_t runs = 0;
  results::LatencyHistogram histogram;
};

struct LatencyView {
  std::vector<TestLatency> tests;         // one per selected test
  std::vector<LoadRunLatency> loads;      // the timed load runs of the tests' windows
  std::vector<MergedPass> merged_passes;  // in plan order
  std::vector<MergedLoad> merged_loads;   // by load, then operation kind
  std::vector<std::string> notes;         // what was skipped, one line each
};

// The view of `tests` (the selection, in order) and the load runs gathered
// beside them (each joined to a test by the stations' own rule).
LatencyView latency_view(const std::vector<const Test*>& tests,
                         std::span<const results::GatheredLoad> loads);

// The same, with each test's record line given instead of read again (for
// tests of the view itself): `lines[i]` is test i's record, "" for none.
LatencyView latency_view(const std::vector<const Test*>& tests,
                         std::span<const results::GatheredLoad> loads,
                         const std::vector<std::string>& lines);

// "850ns", "12.3us", "4.56ms", "1.20s": three significant figures, "-" when
// unknown.
std::string duration_text(std::optional<std::uint64_t> ns);

// One table per test (its passes, then its load runs), then the merged
// figures of the selection.
void write_latency_table(std::ostream& out, const LatencyView& view);
// The same tables as GitHub pipe tables, the notes as a list below.
void write_latency_markdown(std::ostream& out, const LatencyView& view);
// One row per pass, load run operation and merged histogram, every
// percentile (RFC 4180, CR LF).
void write_latency_csv(std::ostream& out, const LatencyView& view);
// The whole view as one JSON object, each histogram in its stored form.
void write_latency_json(std::ostream& out, const LatencyView& view);

// Percentiles (p50, p99, p99.9) against block size, one colour per
// operation, from the passes merged over the selection.
std::string latency_chart_script(const LatencyView& view, std::string_view terminal);

}  // namespace karvold::report
