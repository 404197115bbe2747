// report/compare_chart.cpp - `--compare A B --chart FILE`: B/A per
// measurement with its interval, against the line at 1.
#include <algorithm>
#include <cmath>
#include <cstdio>

#include "report/chart.hpp"
#include "report/compare.hpp"

namespace karvold::report {

namespace {

// A figure as the comparison's text prints it (results::ratio_text).
std::string shown(double v) {
  char buf[32];
  std::snprintf(buf, sizeof buf, "%.3g", v);
  return buf;
}

// Labelled ticks on a logarithmic axis: 1, 2, 3 and 5 of each decade, and 1.5
// where the range spans less than two decades, so that even a narrow range
// carries several.
std::string log_ticks(double low, double high) {
  const bool fine = high / low < 100;
  std::string s = "set ytics (";
  bool first = true;
  for (int e = static_cast<int>(std::floor(std::log10(low))) - 1;
       e <= static_cast<int>(std::ceil(std::log10(high))); ++e)
    for (double m : {1.0, 1.5, 2.0, 3.0, 5.0}) {
      if (m == 1.5 && !fine) continue;
      const double v = m * std::pow(10.0, e);
      if (v < low || v > high) continue;
      s += (first ? "'" : ", '") + shown(v) + "' " + shown(v);
      first = false;
    }
  return s + ")\n";
}

}  // namespace

std::string compare_chart_script(const Compared& compared, std::string_view terminal) {
  // The span of the figures and the line at 1.
  double low = 1, high = 1;
  for (const ComparedRow& r : compared.rows)
    if (r.c.error.empty()) {
      low = std::min(low, r.c.ratio_low);
      high = std::max(high, r.c.ratio_high);
    }
  const bool log_y = low > 0 && high / low > 10;
  // A margin below and room at the top for the key, inside the picture.
  double bottom, top;
  if (log_y) {
    const double span = std::log(high / low);
    bottom = low * std::exp(-0.05 * span);
    top = high * std::exp(0.3 * span);
  } else {
    const double span = std::max(high - low, 0.1);
    bottom = std::max(0.0, low - 0.05 * span);
    top = high + 0.3 * span;
  }

  std::string s = "set terminal " + std::string(terminal) + "\nset encoding utf8\n";
  s += "set title " +
       gnuplot_quoted("B over A per measurement: the median ratio with its interval") +
       ".\"\\n\"." + gnuplot_quoted("A: " + compared.a + "; B: " + compared.b) + " noenhanced\n";
  s += "set ylabel 'B/A'\nset grid ytics\n";
  s += "set bmargin 6\n";
  // One tick per measurement, its block size below its operation.
  std::string rules;
  s += "set xrange [0.3:" + std::to_string(compared.rows.size()) + ".7]\nset xtics (";
  for (std::size_t i = 0; i < compared.rows.size(); ++i) {
    // The program's own labels ("512 B seq. write"): no quote or backslash.
    // The operation on two lines above its block size, so that twelve fit.
    const std::string& place = compared.rows[i].place;
    const std::size_t cut = place.find(" B ");
    std::string label = place;
    if (cut != std::string::npos) {
      std::string op = place.substr(cut + 3);
      if (const std::size_t space = op.find(' '); space != std::string::npos)
        op.replace(space, 1, "\\n");
      label = op + "\\n" + place.substr(0, cut + 2);
    }
    s += (i ? ", \"" : "\"") + label + "\" " + std::to_string(i + 1);
    // A rule between block sizes.
    if (i > 0 && compared.rows[i - 1].place.substr(0, cut) != place.substr(0, cut))
      rules += "set arrow from " + std::to_string(i) + ".5, graph 0 to " + std::to_string(i) +
               ".5, graph 1 nohead lc rgb '#aaaaaa' lw 1\n";
  }
  s += ") noenhanced\nset xtics scale 0\n" + rules;
  if (log_y)
    s += "set logscale y 10\n" + log_ticks(bottom, top);
  else
    s += "set ytics\nset mytics 2\n";
  s += "set yrange [" + shown(bottom) + ":" + shown(top) + "]\n";
  s += "set key inside top center horizontal box opaque noenhanced\n";

  // The data: position, B/A, the interval's ends, as the text prints them; a
  // block of the measurements where B differs, one of those where it does not,
  // one of intervals that fall short of 95%.
  std::string data[3];
  for (std::size_t i = 0; i < compared.rows.size(); ++i) {
    const ComparedRow& r = compared.rows[i];
    if (!r.c.error.empty()) continue;
    const std::string line = std::to_string(i + 1) + " " + shown(r.c.ratio) + " " +
                             shown(r.c.ratio_low) + " " + shown(r.c.ratio_high) + "\n";
    data[r.differs ? 0 : 1] += line;
    if (!r.c.reaches_target) data[2] += line;
  }
  constexpr const char* kName[] = {"$differs", "$same", "$short"};
  for (int k = 0; k < 3; ++k)
    if (!data[k].empty()) s += std::string(kName[k]) + " << EOD\n" + data[k] + "EOD\n";

  s += "plot 1 with lines lw 2 lc rgb 'black' dt 2 title 'B = A'";
  if (!data[0].empty())
    s += ", \\\n     $differs using 1:2:3:4 with yerrorbars pt 7 ps 1.5 lw 2 lc rgb '#d62728' "
         "title 'B differs from A (Holm, 95%)'";
  if (!data[1].empty())
    s += ", \\\n     $same using 1:2:3:4 with yerrorbars pt 6 ps 1.5 lw 2 lc rgb '#1f77b4' "
         "title 'no difference shown'";
  if (!data[2].empty())
    s += ", \\\n     $short using 1:2 with points pt 4 ps 2.5 lw 1 lc rgb '#7f7f7f' "
         "title 'interval below 95% (too few trials)'";
  return s + "\n";
}

}  // namespace karvold::report
