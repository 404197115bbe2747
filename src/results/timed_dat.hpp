// results/timed_dat.hpp - the block the station appends to "timed.dat" after
// every completed evaluation test, written and read back in one place: its
// figures from the measured times and rates, its layout, its date line, and
// the reader that takes blocks (this program's, damaged ones and other
// stations' with other spacing) back out of a file image. Plain text only:
// the station appends the block, the report turns its texts into UTF-8.
#pragma once
#include <cstdint>
#include <ctime>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "results/plan.hpp"

namespace karvold::results {

inline constexpr const char* kTimedDatFile = "timed.dat";

// Stands in the file for a figure whose time sum is 0.0 (no measurable time):
// finite, as wide as the other figures, and marked by its asterisk.
inline constexpr const char* kNoTimeFigure = "0.0000*";

// The settings texts of a block, as stored bytes (CP437, any length).
struct TimedDatTexts {
  std::string evaluator, lan;
  std::string file_size;  // megabytes, without the " MBytes" the line adds
  std::string comment;
};

// Every figure of a block as it is written: "%.4f" or kNoTimeFigure; a block
// read back holds "" where its file holds no figure.
struct TimedDatFigures {
  PerMeasurement<std::string> mbit;      // the rate rows, megabits per second
  PerBlock<std::string> column_average;  // time-weighted, per block size
  std::string read, write, total;        // time-weighted, over the passes
};

// The figures from the interval timer's milliseconds and the rates in bits per
// millisecond of a file of `file_size` bytes.
TimedDatFigures timed_dat_figures(const PerMeasurement<float>& time_ms,
                                  const PerMeasurement<float>& rate, float file_size);

// "Wed Mar 06 09:05:07 1991\n", English names whatever the locale.
std::string date_text(const std::tm& local);

// The whole block, with LF line ends (text mode adds the CRs on writing).
std::string timed_dat_block(const TimedDatTexts& texts, const TimedDatFigures& figures,
                            const std::tm& local);

// The rate table's header after its label column ("512 Blocks  4096 Blocks
// ...") and one figure per block size padded into its columns.
std::string timed_dat_columns_header();
std::string timed_dat_columns(const PerBlock<std::string>& figures);

// ---------------------------------------------------------------------------
// Reading.

// The `n` characters at s[at] as a decimal number; false when the text is
// shorter or any of them is not a digit.
bool digits(std::string_view s, std::size_t at, std::size_t n, int& value);

// "Wed Dec 23 14:40:00 2026" -> 20261223144000; -1 when not a date line.
std::int64_t date_key(std::string_view date_line);

// A figure as the files write it: digits, a point, four decimals, and the
// no-time stand-in's asterisk.
bool valid_figure(std::string_view text);

struct TimedDatBlock {
  std::uint64_t offset = 0;  // of its first byte: the first of the two line ends before its date
  std::uint64_t line = 0;    // 1-based, of its date line
  std::string date_line;     // without its line end
  std::int64_t date_key = -1;
  TimedDatTexts texts;
  TimedDatFigures figures;
  bool closed = false;  // its closing line was read
};

// What was passed over: `count` of the reason, the first at `line`.
struct TimedDatSkip {
  std::string_view why;
  std::uint64_t line = 0;
  std::size_t count = 1;
};

struct TimedDatRead {
  std::vector<TimedDatBlock> blocks;  // those with at least one figure
  std::vector<TimedDatSkip> skipped;  // in the order met
  bool binary = false;                // the image holds NUL bytes
};

// The blocks of a "timed.dat" image (CR LF or LF line ends). A byte 26 (an
// end-of-file mark another tool left) is read past and counted.
// With `take`, each block goes to it as soon as it is read, and `blocks`
// stays empty: memory then holds one block, not the file's.
TimedDatRead parse_timed_dat(std::string_view data,
                             const std::function<void(TimedDatBlock&&)>& take = {});

}  // namespace karvold::results
