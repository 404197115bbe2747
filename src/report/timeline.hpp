// report/timeline.hpp - one test on the server's clock (`--chart FILE
// --timeline`): each load station's p99 second by second, and the timing
// station's passes as spans, so that a pass that slowed a station's
// requests stands over the seconds it slowed. The data first (placed from
// the records' server times), then the gnuplot script drawn from it.
#pragma once
#include <optional>
#include <ostream>
#include <string>
#include <string_view>
#include <vector>

#include "report/latency_view.hpp"

namespace karvold::report {

struct TimelineSpan {
  int block = -1, op = -1;
  double start_s = 0, stop_s = 0;  // seconds after the origin, server time
  bool estimated = false;          // placed from flag.srt and the pass durations
};

// One operation kind of one load run: its seconds' p99 at each second's
// middle. A second without requests (or not placed) breaks the line.
struct TimelineSeries {
  int station = 0;
  std::string load, operation, record;
  struct Point {
    double at_s = 0;  // seconds after the origin, server time
    double p99_ms = 0;
  };
  std::vector<std::vector<Point>> stretches;  // runs of consecutive seconds
};

struct Timeline {
  std::size_t test = 0;                  // its number in the selection; 0: no test
  std::string date;                      // the test's local date, as the table shows it
  std::optional<results::UtcNs> origin;  // server time at 0; nullopt: nothing placed
  std::string origin_is;                 // "flag.srt", "the first pass's start"
  double end_s = 0;                      // the end of the test (flag.fin or the last pass)
  std::vector<TimelineSpan> spans;       // in the order the passes ran
  std::vector<TimelineSeries> series;    // by station, then operation kind
  std::vector<std::string> notes;        // what could not be placed, one line each
};

// The timeline of the view's last test (the newest of the selection).
Timeline timeline_of(const LatencyView& view);

std::string timeline_script(const Timeline& t, std::string_view terminal);

// `--chart FILE --timeline` and `--chart FILE --latency`, as draw_chart.
int draw_timeline(const LatencyView& view, const std::string& path, bool force,
                  const std::string& program, std::ostream& out, std::ostream& err);
int draw_latency_chart(const LatencyView& view, const std::string& path, bool force,
                       const std::string& program, std::ostream& out, std::ostream& err);

}  // namespace karvold::report
