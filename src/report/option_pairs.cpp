// report/option_pairs.cpp - which options of `karvold report` go together:
// every pair either works or is refused here, before anything is read, with
// a message that names both.
#include "report/option_pairs.hpp"

#include <algorithm>
#include <iterator>

namespace karvold::report {

namespace {

using Given = bool (*)(const ReportOptions&);
using Format = ReportOptions::Format;

// An option's name with the test for whether it was given. kRefused names its pairs by these same
// strings and option_pair_problem() looks each one up here by name, so a spelling must agree in
// both tables to the letter.
struct Named {
  std::string_view name;
  // A lambda without captures converts to this plain function pointer, so the table below can be
  // constexpr.
  Given given;
};

// "--chart" has two entries, since its rules differ by value: "-" takes standard output and
// clashes with the formats, while a file name appears in no refused pair. The three formats read
// one field, so at most one of them counts as given.
constexpr Named kOptions[] = {
    {"--csv", [](const ReportOptions& o) { return o.format == Format::csv; }},
    {"--json", [](const ReportOptions& o) { return o.format == Format::json; }},
    {"--markdown", [](const ReportOptions& o) { return o.format == Format::markdown; }},
    {"--chart -", [](const ReportOptions& o) { return o.chart == "-"; }},
    {"--chart FILE", [](const ReportOptions& o) { return !o.chart.empty() && o.chart != "-"; }},
    {"--force", [](const ReportOptions& o) { return o.force; }},
    {"--latency", [](const ReportOptions& o) { return o.latency; }},
    {"--timeline", [](const ReportOptions& o) { return o.timeline; }},
    {"--each-trial", [](const ReportOptions& o) { return o.each_trial; }},
    {"--compare", [](const ReportOptions& o) { return !o.compare.empty(); }},
    {"--client-effect", [](const ReportOptions& o) { return o.client_effect.has_value(); }},
    {"--last", [](const ReportOptions& o) { return o.last_given; }},
    {"--match", [](const ReportOptions& o) { return !o.match.empty(); }},
    {"FILE", [](const ReportOptions& o) { return !o.files.empty(); }},
    {"--dir", [](const ReportOptions& o) { return o.dir_given; }},
};

constexpr const char* kComparison =
    "the comparison is a text of its own (its selectors pick among every test)";

// The order matters: the first pair that matches is the one reported. With --compare,
// --client-effect and --csv all given, the message is about --compare and --client-effect. The
// order within a pair only decides which name the message puts first.
constexpr RefusedPair kRefused[] = {
    {"--compare", "--client-effect", "--client-effect is a comparison of its own"},
    {"--compare", "--csv", kComparison},
    {"--compare", "--json", kComparison},
    {"--compare", "--markdown", kComparison},
    {"--compare", "--chart -", kComparison},
    {"--compare", "--latency", kComparison},
    {"--compare", "--timeline", kComparison},
    {"--compare", "--each-trial", kComparison},
    {"--compare", "--last", kComparison},
    {"--compare", "--match", "give the side as m:TEXT instead"},
    {"--client-effect", "--csv", kComparison},
    {"--client-effect", "--json", kComparison},
    {"--client-effect", "--markdown", kComparison},
    {"--client-effect", "--chart -", kComparison},
    {"--client-effect", "--latency", kComparison},
    {"--client-effect", "--timeline", kComparison},
    {"--client-effect", "--each-trial", kComparison},
    {"--client-effect", "--last", kComparison},
    {"--client-effect", "--match", "give the series' identifier instead"},
    {"--chart -", "--csv", "the text chart draws on standard output: not with --csv or --json"},
    {"--chart -", "--json", "the text chart draws on standard output: not with --csv or --json"},
    {"--chart -", "--markdown", "the text chart draws on standard output in place of the table"},
    {"--chart -", "--each-trial", "the text chart takes standard output in place of the table"},
    {"--chart -", "--force", "a text chart replaces no file"},
    {"--latency", "--each-trial", "the latencies are listed test by test already"},
    {"FILE", "--dir", "the files named are read instead of the directory's"},
};

}  // namespace

// The span views a constant of static storage, so callers may keep it.
std::span<const RefusedPair> refused_pairs() {
  return kRefused;
}

std::vector<std::string_view> pair_option_names() {
  std::vector<std::string_view> names;
  for (const Named& n : kOptions) names.push_back(n.name);
  return names;
}

// The pairs are tried first, then the options that need a chart, and the first problem found is
// returned alone.
std::string option_pair_problem(const ReportOptions& o) {
  const auto given = [&o](std::string_view name) {
    const auto it = std::find_if(std::begin(kOptions), std::end(kOptions),
                                 [&](const Named& n) { return n.name == name; });
    // A name that kOptions lacks counts as not given, so a pair that uses one would never be
    // refused.
    return it != std::end(kOptions) && it->given(o);
  };
  // For --chart - with --csv this gives "--chart - and --csv: not together; " and then the pair's
  // reason.
  for (const RefusedPair& p : kRefused)
    if (given(p.a) && given(p.b))
      return std::string(p.a) + " and " + std::string(p.b) + ": not together; " +
             std::string(p.why);
  // What only a chart file makes sense of.
  if (o.timeline && o.chart.empty())
    return "--timeline is a chart: give --chart FILE (or --chart -)";
  // --force with "--chart -" was already refused as a pair, so only a missing --chart is left to
  // catch here.
  if (o.force && o.chart.empty())
    return "--force lets --chart FILE replace an existing file: give --chart FILE";
  return {};
}

}  // namespace karvold::report
