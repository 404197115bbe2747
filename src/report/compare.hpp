// report/compare.hpp - `karvold report --compare A B`: whether B differs from
// A, measurement by measurement, over the trials' precise figures
// (results/statistics.hpp), after a guard that lists every way the two
// sides' set-ups differ.
#pragma once
#include <ostream>
#include <string>
#include <vector>

#include "report/sources.hpp"
#include "results/statistics.hpp"

namespace karvold::report {

// What a side's selector picked, and how it was read.
struct CompareSide {
  std::string selector;
  std::string what;  // "series host-...-1a2b3c4d", "test #4", "the tests matching 'tmpfs'"
  std::vector<const Test*> tests;  // date order
};

// A selector, tried in turn as: "m:TEXT" (tests whose comment or LAN
// description holds TEXT); a series' identifier; a test's number (as
// `--last 0` numbers them, oldest first); a part of exactly one series'
// identifier (4 characters or more); text held by a comment or LAN
// description. `tests` in date order; `error` says why nothing was picked.
CompareSide select_side(const std::vector<const Test*>& tests, const std::string& selector,
                        std::string& error);

// The guard's lines: "file system type: A tmpfs; B fuse.sshfs", one per way
// the set-ups differ (loads from `loads`, each joined by its file, station,
// kind and time). Empty when none.
std::vector<std::string> setup_differences(const CompareSide& a, const CompareSide& b,
                                           const std::vector<results::GatheredLoad>& loads);

// What a comparison printed, for its chart: each side's description and, per
// measurement in the text's order, its place ("512 B seq. write"), B/A with
// its interval, and whether B differs after Holm's correction.
struct ComparedRow {
  std::string place;
  results::Comparison c;
  bool differs = false;
};
struct Compared {
  std::string a, b;
  std::vector<ComparedRow> rows;
};

// The gnuplot script of a comparison: per measurement B/A with its interval,
// and the line at 1. The data are the text's figures, as it prints them.
std::string compare_chart_script(const Compared& compared, std::string_view terminal);

// The whole comparison; `drawn`, where given, receives what was printed. Where the sides are the
// two series of a client comparison, each measurement also gets the mount's figure over the URL's
// with its interval and the client-effect verdict (results/verdicts.hpp).
// 0 shown; 1 a side selects nothing, has no complete
// test, or the sides differ in file size or in their measurements.
int run_compare(const std::vector<const Test*>& tests,
                const std::vector<results::GatheredLoad>& loads, const std::string& a,
                const std::string& b, std::ostream& out, std::ostream& err,
                Compared* drawn = nullptr);

// The pair of series of a client comparison (`karvold test --compare-client`):
// the latest one, or the one whose series identifiers (either side's) hold
// `text`. False with `error` where none, or more than one, is found.
bool find_client_pair(const std::vector<const Test*>& tests, const std::string& text,
                      std::string& url_id, std::string& mount_id, std::string& error);

// `karvold report --client-effect [SERIES]`: run_compare with the pair's URL
// series as A and its mount series as B, so B/A is the mount's figure over
// the server's own; per measurement the client-effect verdict or why none.
int run_client_effect(const std::vector<const Test*>& tests,
                      const std::vector<results::GatheredLoad>& loads, const std::string& text,
                      std::ostream& out, std::ostream& err, Compared* drawn = nullptr);

}  // namespace karvold::report
