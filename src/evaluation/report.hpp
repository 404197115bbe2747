// evaluation/report.hpp - the results block appended to "timed.dat" after
// every completed evaluation test. Built in a buffer, one function per line
// group, then written in text mode (CR LF) in one go.
#pragma once
#include <cstdint>
#include <ctime>
#include <string>

#include "evaluation/transfer_engine.hpp"
#include "settings/station.hpp"

namespace karvold::evaluation {

inline constexpr const char* kReportFile = "timed.dat";

// Stands in the file for a figure whose time sum is 0.0 (no measurable time):
// finite, as wide as the other figures, and marked by its asterisk.
inline constexpr const char* kNoTimeFigure = "0.0000*";

// "Wed Mar 06 09:05:07 1991\n", English names whatever the locale.
std::string date_text(const std::tm& local);

// The whole block, with LF line ends (text mode adds the CRs on writing).
std::string build_report(const settings::SettingsRecord& record, const Matrix& time_matrix,
                         const Matrix& rate_matrix, const std::tm& local);

// What became of the block: where it begins in the file, its date line.
struct ReportWrite {
  bool written = false;
  int error = 0;            // errno of the failure (files/append.hpp)
  std::int64_t offset = 0;  // byte offset of the block's first byte
  std::string date_line;    // as written, without its line end
};

// Appends the block for calendar time `now` (local time) to "timed.dat", in
// text mode and one write through files/append. A file that cannot be
// appended to is skipped without a word on the screen; the result says why.
ReportWrite append_report(const settings::Station& st, const Evaluation& ev,
                          std::time_t now = std::time(nullptr));

}  // namespace karvold::evaluation
