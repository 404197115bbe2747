// evaluation/report.cpp - the report block's line groups.
#include "evaluation/report.hpp"

#include <cmath>
#include <cstdarg>
#include <cstdio>

#include "files/append.hpp"
#include "files/dos_files.hpp"
#include "screen/text_format.hpp"

namespace karvold::evaluation {

namespace {

constexpr const char* kDays[] = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
constexpr const char* kMonths[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                   "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};

[[gnu::format(printf, 2, 3)]] void appendf(std::string& out, const char* format, ...) {
  char buf[512];
  va_list ap;
  va_start(ap, format);
  out.append(screen::format_text(buf, sizeof buf, format, ap));
  va_end(ap);
}

// One figure in a "%-10.4f" field; a division by a zero sum gets the marked
// stand-in in the same field width.
void append_figure(std::string& out, double value, bool no_time) {
  if (no_time || !std::isfinite(value))
    appendf(out, "%-10s", kNoTimeFigure);
  else
    appendf(out, "%-10.4f", value);
}

// Lines 1-5: the date and the four settings texts. Record texts can hold any
// byte and any length, so they are appended, not formatted into a buffer.
void settings_lines(std::string& out, const settings::SettingsRecord& r, const std::tm& local) {
  out += "\n\n" + date_text(local);
  out += "\nEvaluator :" + r.text(settings::evaluator_name) + " ";
  out += "\nLAN Tested:" + r.text(settings::lan_description) + " ";
  // A size held to the tested range is written as tested, not as typed.
  const std::string size =
      size_out_of_range(r) ? std::to_string(test_file_mb(r)) : r.text(settings::timed_file_size);
  out += "\nFile Size :" + size + " MBytes ";
  out += "\nComment   :" + r.text(settings::workstation_comment) + " ";
}

// Lines 6-10: the header and the twelve rates in megabits per second.
void rate_table(std::string& out, const Matrix& rate) {
  out += "\n                 512 Blocks  4096 Blocks  16384 Blocks";
  for (std::size_t op = 0; op < 4; ++op) {
    out += '\n';
    out += kOperations[op].report;
    appendf(out, "%-10.4f  %-10.4f   %-10.4f", static_cast<double>(rate[0][op] * 0.001f),
            static_cast<double>(rate[1][op] * 0.001f), static_cast<double>(rate[2][op] * 0.001f));
  }
}

// Lines 11-15: time-weighted figures, megabits moved over the time taken,
// from sums that start at 0.0.
void summary_lines(std::string& out, const Matrix& time, float file_size) {
  float block_sum[3] = {0.0f, 0.0f, 0.0f};
  float op_sum[4] = {0.0f, 0.0f, 0.0f, 0.0f};
  float grand = 0.0f;
  for (std::size_t op = 0; op < 4; ++op)
    for (std::size_t b = 0; b < 3; ++b) {
      block_sum[b] += time[b][op];
      op_sum[op] += time[b][op];
      grand += time[b][op];
    }

  out += "\n\nColumn Average   ";
  for (std::size_t b = 0; b < 3; ++b) {
    const float avg = file_size / block_sum[b] * 0.032f;
    append_figure(out, static_cast<double>(avg), block_sum[b] == 0.0f);
    if (b < 2) out += b == 0 ? "  " : "   ";
  }
  const float read_sum = op_sum[1] + op_sum[2];
  const float write_sum = op_sum[3] + op_sum[0];
  const float read = file_size / read_sum * 0.048f;
  const float write = file_size / write_sum * 0.048f;
  const double total =
      static_cast<double>(file_size) / static_cast<double>(grand) * static_cast<double>(0.096f);
  out += "\n\nRead  MBits / Second  ";
  append_figure(out, static_cast<double>(read), read_sum == 0.0f);
  out += "  ";
  out += "\nWrite MBits / Second  ";
  append_figure(out, static_cast<double>(write), write_sum == 0.0f);
  out += "  ";
  out += "\nTOTAL MBits / Second  ";
  append_figure(out, total, grand == 0.0f);
  out += "  ";
  out += "\nALL Times In Megabits per Second";
}

}  // namespace

std::string date_text(const std::tm& t) {
  const int wday = t.tm_wday >= 0 && t.tm_wday < 7 ? t.tm_wday : 0;
  const int mon = t.tm_mon >= 0 && t.tm_mon < 12 ? t.tm_mon : 0;
  char buf[64];
  std::snprintf(buf, sizeof buf, "%s %s %02d %02d:%02d:%02d %04d\n", kDays[wday], kMonths[mon],
                t.tm_mday, t.tm_hour, t.tm_min, t.tm_sec, t.tm_year + 1900);
  return buf;
}

std::string build_report(const settings::SettingsRecord& record, const Matrix& time_matrix,
                         const Matrix& rate_matrix, const std::tm& local) {
  std::string out;
  settings_lines(out, record, local);
  rate_table(out, rate_matrix);
  summary_lines(out, time_matrix, static_cast<float>(test_file_size(record)));
  return out;
}

ReportWrite append_report(const settings::Station& st, const Evaluation& ev, std::time_t now) {
  std::tm local{};
  localtime_r(&now, &local);
  const std::string block = build_report(st.settings, ev.time_matrix, ev.rate_matrix, local);
  ReportWrite w;
  w.date_line = date_text(local);
  w.date_line.pop_back();
  w.error = files::append_all(st.dir, kReportFile, files::text_mode(block), &w.offset);
  w.written = w.error == 0;
  return w;
}

}  // namespace karvold::evaluation
