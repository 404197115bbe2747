// results/load_timing.hpp - when a load ran against the test, as a line says
// it: each delay with the bound of the clock mapping it was measured by, and
// a delay within that bound said as "with the test", since its sign means
// nothing there. `karvold test`'s summary and the report's notes both say it
// so.
//
//   load_timing_text(-0.2, -0.3, 1.0)
//     -> "started with the test (-0.2 s, within its 1.0 s uncertainty),
//         stopped with the test (-0.3 s, within its 1.0 s uncertainty)"
//   load_timing_text(2.5, 0.1, 0.5)
//     -> "started 2.5 s after the test's start (uncertainty 0.5 s),
//         stopped with the test (+0.1 s, within its 0.5 s uncertainty)"
#pragma once
#include <string>

namespace karvold::results {

// One delay (seconds of server time after the test's start or end; below 0
// before it) with its uncertainty (0: none known, the figure said alone,
// before or after).
// `mark` names the test's moment: "the test's start", "its end".
std::string load_delay_text(double delay_s, double uncertainty_s, const char* mark);

// "started ..., stopped ..." of a load entry's delays.
std::string load_timing_text(double start_delay_s, double stop_delay_s, double uncertainty_s);

}  // namespace karvold::results
