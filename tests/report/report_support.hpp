// tests/report/report_support.hpp - the fixture directory and a report run
// captured as text.
#pragma once
#include <cstdlib>
#include <ctime>
#include <sstream>
#include <string>

#include "report/report.hpp"

namespace karvold::report::testing {

// One quiet test, one with loads (one of them recorded after the test) and
// one with a 1 MB file and verdicts, each in timed.jsonl and timed.dat, and
// an older test in timed.dat only (see fixtures/make.py for the figures).
inline const std::string kFixtures = KARVOLD_REPORT_FIXTURES;

// The report dates a record by its start in local time: the fixtures' times
// are read in UTC (the report run as a child inherits it).
inline const bool kInUtc = [] {
  ::setenv("TZ", "UTC", 1);
  ::tzset();
  return true;
}();

struct Run {
  int status;
  std::string out, err;
};

inline Run run(ReportOptions o) {
  std::ostringstream out, err;
  const int status = run_report(o, out, err);
  return {status, out.str(), err.str()};
}

inline ReportOptions fixture_options() {
  ReportOptions o;
  o.dir = kFixtures;
  return o;
}

}  // namespace karvold::report::testing
