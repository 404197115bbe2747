// results/timed_dat.cpp - the "timed.dat" block: its figures, its line groups
// and its reader.
#include "results/timed_dat.hpp"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <optional>

#include "results/local_date.hpp"

namespace karvold::results {

namespace {

// The rows' labels fill the first 17 columns; the figures stand below the
// header's block columns.
constexpr std::size_t kLabelWidth = 17;
static_assert(std::all_of(kOperations.begin(), kOperations.end(),
                          [](const OperationInfo& o) { return o.dat_row.size() == kLabelWidth; }));
constexpr std::size_t kFigureWidth = 10;
constexpr std::string_view kClosingLine = "ALL Times In Megabits per Second";
constexpr std::string_view kUnit = " MBytes";

// Megabits per second from bits per millisecond, and the averages' factors:
// each time sum covers passes that move the file's bytes x 8 bits once each,
// and bits per millisecond / 1000 is megabits per second. A column is one
// block size's operations, the read and write figures the test's reading and
// writing passes, the total all of them. Written as single-precision
// quotients of exact values, which are the nearest floats to the decimal
// factors, so the figures keep every bit they have always had.
constexpr float kMbitPerBitPerMs = 0.001f;
constexpr float kColumnFactor = static_cast<float>(8 * kOperationCount) / 1000.0f;
constexpr float kReadFactor = static_cast<float>(8 * kReadPasses) / 1000.0f;
constexpr float kWriteFactor = static_cast<float>(8 * kWritePasses) / 1000.0f;
constexpr float kTotalFactor = static_cast<float>(8 * kMeasurements) / 1000.0f;

std::string header_of(std::size_t b) {
  return std::to_string(kBlockSizes[b]) + " Blocks";
}

// A figure column is as wide as its header and the two spaces after it.
std::size_t gap_after(std::size_t b) {
  return header_of(b).size() + 2 - kFigureWidth;
}

std::string four_places(double value) {
  char buf[64];
  std::snprintf(buf, sizeof buf, "%.4f", value);
  return buf;
}

// A quotient of a time sum; a division by a zero sum gets the marked stand-in.
std::string average_figure(double value, bool no_time) {
  return no_time || !std::isfinite(value) ? kNoTimeFigure : four_places(value);
}

void append_padded(std::string& out, const std::string& figure) {
  out += figure;
  if (figure.size() < kFigureWidth) out.append(kFigureWidth - figure.size(), ' ');
}

// Lines 1-5: the date and the four settings texts. Record texts can hold any
// byte and any length, so they are appended, not formatted into a buffer.
void settings_lines(std::string& out, const TimedDatTexts& t, const std::tm& local) {
  out += "\n\n" + date_text(local);
  out += "\nEvaluator :" + t.evaluator + " ";
  out += "\nLAN Tested:" + t.lan + " ";
  out += "\nFile Size :" + t.file_size + std::string(kUnit) + " ";
  out += "\nComment   :" + t.comment + " ";
}

// The header and one rate row per operation.
void rate_table(std::string& out, const TimedDatFigures& f) {
  out += '\n' + std::string(kLabelWidth, ' ') + timed_dat_columns_header();
  for (std::size_t op = 0; op < kOperationCount; ++op) {
    out += '\n';
    out += kOperations[op].dat_row;
    PerBlock<std::string> row;
    for (std::size_t b = 0; b < kBlockCount; ++b) row[b] = f.mbit[b][op];
    out += timed_dat_columns(row);
  }
}

void summary_lines(std::string& out, const TimedDatFigures& f) {
  out += "\n\nColumn Average   ";
  out += timed_dat_columns(f.column_average);
  out += "\n\nRead  MBits / Second  ";
  append_padded(out, f.read);
  out += "  ";
  out += "\nWrite MBits / Second  ";
  append_padded(out, f.write);
  out += "  ";
  out += "\nTOTAL MBits / Second  ";
  append_padded(out, f.total);
  out += "  ";
  out += '\n';
  out += kClosingLine;
}

}  // namespace

std::string timed_dat_columns_header() {
  std::string out;
  for (std::size_t b = 0; b < kBlockCount; ++b) out += (b ? "  " : "") + header_of(b);
  return out;
}

std::string timed_dat_columns(const PerBlock<std::string>& figures) {
  std::string out;
  for (std::size_t b = 0; b < kBlockCount; ++b) {
    append_padded(out, figures[b]);
    if (b + 1 < kBlockCount) out.append(gap_after(b), ' ');
  }
  return out;
}

TimedDatFigures timed_dat_figures(const PerMeasurement<float>& time,
                                  const PerMeasurement<float>& rate, float file_size) {
  TimedDatFigures f;
  for (std::size_t b = 0; b < kBlockCount; ++b)
    for (std::size_t op = 0; op < kOperationCount; ++op)
      f.mbit[b][op] = four_places(static_cast<double>(rate[b][op] * kMbitPerBitPerMs));

  // Time sums from 0.0, added in this order (single precision: the order
  // decides the last bits).
  PerBlock<float> block_sum{};
  std::array<float, kOperationCount> op_sum{};
  float grand = 0.0f;
  for (std::size_t op = 0; op < kOperationCount; ++op)
    for (std::size_t b = 0; b < kBlockCount; ++b) {
      block_sum[b] += time[b][op];
      op_sum[op] += time[b][op];
      grand += time[b][op];
    }
  for (std::size_t b = 0; b < kBlockCount; ++b) {
    const float avg = file_size / block_sum[b] * kColumnFactor;
    f.column_average[b] = average_figure(static_cast<double>(avg), block_sum[b] == 0.0f);
  }
  float read_sum = 0.0f, write_sum = 0.0f;
  for (std::size_t op = 0; op < kOperationCount; ++op)
    (kOperations[op].writes ? write_sum : read_sum) += op_sum[op];
  const float read = file_size / read_sum * kReadFactor;
  const float write = file_size / write_sum * kWriteFactor;
  // The total in double precision, from the single-precision factor.
  const double total = static_cast<double>(file_size) / static_cast<double>(grand) *
                       static_cast<double>(kTotalFactor);
  f.read = average_figure(static_cast<double>(read), read_sum == 0.0f);
  f.write = average_figure(static_cast<double>(write), write_sum == 0.0f);
  f.total = average_figure(total, grand == 0.0f);
  return f;
}

std::string date_text(const std::tm& t) {
  const int wday = t.tm_wday >= 0 && t.tm_wday < 7 ? t.tm_wday : 0;
  const int mon = t.tm_mon >= 0 && t.tm_mon < 12 ? t.tm_mon : 0;
  char buf[64];
  std::snprintf(buf, sizeof buf, "%s %s %02d %02d:%02d:%02d %04d\n", kDayNames[wday].data(),
                kMonthNames[mon].data(), t.tm_mday, t.tm_hour, t.tm_min, t.tm_sec,
                t.tm_year + 1900);
  return buf;
}

std::string timed_dat_block(const TimedDatTexts& texts, const TimedDatFigures& figures,
                            const std::tm& local) {
  std::string out;
  settings_lines(out, texts, local);
  rate_table(out, figures);
  summary_lines(out, figures);
  return out;
}

// ---------------------------------------------------------------------------
// Reading.

bool digits(std::string_view s, std::size_t at, std::size_t n, int& value) {
  if (at + n > s.size()) return false;
  value = 0;
  for (std::size_t i = at; i < at + n; ++i) {
    if (s[i] < '0' || s[i] > '9') return false;
    value = value * 10 + (s[i] - '0');
  }
  return true;
}

std::int64_t date_key(std::string_view s) {
  // "Wed Dec 23 14:40:00 2026"
  if (s.size() != 24 || s[3] != ' ' || s[7] != ' ' || s[10] != ' ' || s[13] != ':' ||
      s[16] != ':' || s[19] != ' ')
    return -1;
  if (std::find(kDayNames.begin(), kDayNames.end(), s.substr(0, 3)) == kDayNames.end()) return -1;
  const auto m = std::find(kMonthNames.begin(), kMonthNames.end(), s.substr(4, 3));
  if (m == kMonthNames.end()) return -1;
  int day, hour, min, sec, year;
  if (!digits(s, 8, 2, day) || !digits(s, 11, 2, hour) || !digits(s, 14, 2, min) ||
      !digits(s, 17, 2, sec) || !digits(s, 20, 4, year))
    return -1;
  if (day < 1 || day > 31 || hour > 23 || min > 59 || sec > 60) return -1;
  const std::int64_t month = (m - kMonthNames.begin()) + 1;
  return ((((year * 100LL + month) * 100 + day) * 100 + hour) * 100 + min) * 100 + sec;
}

bool valid_figure(std::string_view s) {
  if (!s.empty() && s.back() == '*') s.remove_suffix(1);
  const std::size_t dot = s.find('.');
  if (dot == std::string_view::npos || dot == 0 || s.size() - dot != 5) return false;
  for (std::size_t i = 0; i < s.size(); ++i)
    if (i != dot && (s[i] < '0' || s[i] > '9')) return false;
  return true;
}

namespace {

std::vector<std::string_view> words(std::string_view s) {
  std::vector<std::string_view> out;
  std::size_t i = 0;
  while (i < s.size()) {
    while (i < s.size() && (s[i] == ' ' || s[i] == '\t')) ++i;
    const std::size_t from = i;
    while (i < s.size() && s[i] != ' ' && s[i] != '\t') ++i;
    if (i > from) out.push_back(s.substr(from, i - from));
  }
  return out;
}

// A settings line "Label :text " -> text (one trailing space dropped).
bool settings_text(std::string_view line, std::string_view label, std::string& out) {
  if (line.substr(0, label.size()) != label) return false;
  line.remove_prefix(label.size());
  if (!line.empty() && line.back() == ' ') line.remove_suffix(1);
  out = std::string(line);
  return true;
}

// A row's label as its first two words: "Random Reads".
std::string_view row_label(std::string_view padded) {
  return padded.substr(0, padded.find_last_not_of(' ') + 1);
}

struct BlockReader {
  TimedDatBlock b;
  std::vector<TimedDatSkip>& skipped;
  int figures = 0;

  // Figures of a row: the first `label_words` words are the label.
  void figures_into(const std::vector<std::string_view>& w, std::size_t label_words,
                    std::string* slots[], std::size_t n, std::uint64_t line) {
    for (std::size_t i = 0; i < n && label_words + i < w.size(); ++i) {
      const std::string_view f = w[label_words + i];
      if (valid_figure(f)) {
        *slots[i] = std::string(f);
        ++figures;
      } else {
        skipped.push_back({"figures that are not numbers", line});
      }
    }
  }

  void take(std::string_view line, std::uint64_t line_no) {
    TimedDatTexts& t = b.texts;
    TimedDatFigures& f = b.figures;
    std::string size;
    if (settings_text(line, "Evaluator :", t.evaluator) ||
        settings_text(line, "LAN Tested:", t.lan) || settings_text(line, "Comment   :", t.comment))
      return;
    if (settings_text(line, "File Size :", size)) {
      if (size.size() >= kUnit.size() &&
          size.compare(size.size() - kUnit.size(), kUnit.size(), kUnit) == 0)
        size.resize(size.size() - kUnit.size());
      t.file_size = size;
      return;
    }
    if (line.rfind(kClosingLine, 0) == 0) {
      b.closed = true;
      return;
    }
    const std::vector<std::string_view> w = words(line);
    if (w.size() < 2) return;
    const std::string label = std::string(w[0]) + " " + std::string(w[1]);
    for (std::size_t op = 0; op < kOperationCount; ++op)
      if (label == row_label(kOperations[op].dat_row)) {
        std::string* slots[kBlockCount];
        for (std::size_t k = 0; k < kBlockCount; ++k) slots[k] = &f.mbit[k][op];
        figures_into(w, 2, slots, kBlockCount, line_no);
        return;
      }
    if (label == "Column Average") {
      std::string* slots[kBlockCount];
      for (std::size_t k = 0; k < kBlockCount; ++k) slots[k] = &f.column_average[k];
      figures_into(w, 2, slots, kBlockCount, line_no);
      return;
    }
    if (label == header_of(0)) return;
    if (w.size() >= 4 && w[1] == "MBits" && w[2] == "/" && w[3] == "Second") {
      std::string* slot = w[0] == "Read"    ? &f.read
                          : w[0] == "Write" ? &f.write
                          : w[0] == "TOTAL" ? &f.total
                                            : nullptr;
      if (slot) figures_into(w, 4, &slot, 1, line_no);
    }
  }
};

}  // namespace

TimedDatRead parse_timed_dat(std::string_view data,
                             const std::function<void(TimedDatBlock&&)>& take) {
  TimedDatRead read;
  // Byte 26 ends a text file for DOS tools, and an editor may leave it at
  // the end; this program's later blocks follow it. It is read past (as
  // nothing, at either end of a line) and counted.
  std::size_t eof_marks = 0;
  std::uint64_t first_eof_mark = 0;
  read.binary = data.find('\0') != std::string_view::npos;

  std::optional<BlockReader> cur;
  std::size_t outside = 0;
  std::uint64_t first_outside = 0;
  auto finish = [&](bool last) {
    if (!cur) return;
    if (cur->figures == 0) {
      read.skipped.push_back({"blocks without a figure", cur->b.line});
    } else {
      if (!cur->b.closed)
        read.skipped.push_back({last ? "incomplete last block (shown with what it has)"
                                     : "incomplete blocks (shown with what they have)",
                                cur->b.line});
      if (take)
        take(std::move(cur->b));
      else
        read.blocks.push_back(std::move(cur->b));
    }
    cur.reset();
  };

  // Line starts and the lengths of their line ends, for the two lines before
  // the current one: a block starts at the line end of the line before its
  // empty line.
  std::uint64_t line_no = 0;
  std::size_t pos = 0;
  std::size_t prev_start = 0, prev_end_len = 0, prev2_end_len = 0;
  bool prev_empty = false, have_prev = false, have_prev2 = false;
  while (pos < data.size()) {
    std::size_t nl = data.find('\n', pos);
    const bool ended = nl != std::string_view::npos;
    if (!ended) nl = data.size();
    std::string_view line = data.substr(pos, nl - pos);
    std::size_t end_len = ended ? 1 : 0;
    if (!line.empty() && line.back() == '\r') {
      line.remove_suffix(1);
      ++end_len;
    }
    ++line_no;
    if (const auto marks = static_cast<std::size_t>(std::count(line.begin(), line.end(), '\x1a'))) {
      if (eof_marks == 0) first_eof_mark = line_no;
      eof_marks += marks;
      while (!line.empty() && line.front() == '\x1a') line.remove_prefix(1);
      while (!line.empty() && line.back() == '\x1a') line.remove_suffix(1);
    }
    const std::int64_t key = (have_prev && prev_empty) || !have_prev ? date_key(line) : -1;
    if (key >= 0) {
      finish(false);
      cur.emplace(BlockReader{TimedDatBlock{}, read.skipped});
      TimedDatBlock& b = cur->b;
      b.line = line_no;
      b.date_line = std::string(line);
      b.date_key = key;
      std::size_t start = have_prev ? prev_start : pos;
      if (have_prev2) start -= prev2_end_len;
      b.offset = start;
    } else if (cur) {
      cur->take(line, line_no);
      if (cur->b.closed) finish(false);
    } else if (!line.empty()) {
      if (outside++ == 0) first_outside = line_no;
    }
    have_prev2 = have_prev;
    prev2_end_len = prev_end_len;
    have_prev = true;
    prev_start = pos;
    prev_end_len = end_len;
    prev_empty = line.empty();
    pos = nl + (ended ? 1 : 0);
  }
  finish(true);
  if (outside) read.skipped.push_back({"lines outside any block", first_outside, outside});
  if (eof_marks)
    read.skipped.push_back(
        {"end-of-file bytes (26), read on past them", first_eof_mark, eof_marks});
  return read;
}

}  // namespace karvold::results
