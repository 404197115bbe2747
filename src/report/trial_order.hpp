// report/trial_order.hpp - what the order of two compared sides' trials
// tells: whether they ran in turn, and whether either side's figures drift
// with its trial order (results/trend.hpp). Sides run one after the other
// compare the machine's drift between them as much as their set-ups.
#pragma once
#include <string>
#include <vector>

#include "report/compare.hpp"
#include "results/plan.hpp"

namespace karvold::report {

// Each side's figures per measurement, its complete tests in the order
// they ran.
using SideFigures = results::PerMeasurement<std::vector<double>>;

// The notes, one a paragraph: that the sides did not interleave (every test
// of one began before every test of the other, by the records' start marks;
// said only where both sides hold two tests or more and every test its
// start), and per side the measurements whose figures drift with the trial
// order, each with a row per such measurement (its tau, p and trials).
// Empty when there is nothing to say.
std::vector<std::string> trial_order_notes(const CompareSide& a, const CompareSide& b,
                                           const SideFigures& fig_a, const SideFigures& fig_b);

}  // namespace karvold::report
