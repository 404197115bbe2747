// cli/note_lines.cpp - the summary's notes wrapped by report::wrap.
#include "cli/note_lines.hpp"

#include <sys/ioctl.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <vector>

#include "report/text.hpp"

namespace karvold::cli {

namespace {

// Stands for a space inside the subject while the text is wrapped, so that
// no line breaks there.
constexpr char kHeldSpace = '\x1f';
constexpr std::size_t kMostLines = 200;
constexpr std::size_t kMostColumns = 10000;

// COLUMNS as a whole number of columns, 0 when unset or not one.
std::size_t columns_variable() {
  const char* text = std::getenv("COLUMNS");
  if (text == nullptr || *text == '\0') return 0;
  std::size_t n = 0;
  for (const char* p = text; *p != '\0'; ++p) {
    if (*p < '0' || *p > '9') return 0;
    n = n * 10 + static_cast<std::size_t>(*p - '0');
    if (n > kMostColumns) return 0;
  }
  return n;
}

}  // namespace

std::size_t note_width() {
  if (::isatty(STDOUT_FILENO) == 1) {
    winsize ws{};
    if (::ioctl(STDOUT_FILENO, TIOCGWINSZ, &ws) == 0 && ws.ws_col > 0) return ws.ws_col;
    const std::size_t columns = columns_variable();
    return columns != 0 ? columns : 80;
  }
  return columns_variable();
}

std::string note_lines(const std::string& indent, const std::string& subject,
                       const std::string& text, std::size_t width) {
  std::string held = subject;
  std::replace(held.begin(), held.end(), ' ', kHeldSpace);
  const std::string whole = held.empty() ? text : held + " " + text;
  const std::string continued = indent + "  ";
  std::vector<std::string> lines;
  if (width == 0) {
    lines.push_back(whole);
  } else {
    // Every line fits after the deeper indent; the subject's line may be
    // longer where the subject alone is.
    const std::size_t room = width > continued.size() ? width - continued.size() : 1;
    lines = report::wrap(whole, std::max(room, report::text_width(held) + 1), kMostLines);
  }
  std::string out;
  for (std::size_t i = 0; i < lines.size(); ++i) {
    std::string line = lines[i];
    std::replace(line.begin(), line.end(), kHeldSpace, ' ');
    out += (i == 0 ? indent : continued) + line + '\n';
  }
  return out;
}

}  // namespace karvold::cli
