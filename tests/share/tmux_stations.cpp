// tests/share/tmux_stations.cpp - Station over the e2e tmux harness.
#include "tmux_stations.hpp"

#include <cctype>
#include <thread>

namespace karvold::testing {

// Drives a program in a tmux session and reads its pane back as rows of text. keys() and type()
// send input without checking its effect on the screen, so a test follows them with wait_for(),
// which takes one fresh screen after another until a predicate holds or time runs out. The free
// functions at the end search or print a single such screen and keep no state.
int run_program(const std::vector<std::string>& argv) {
  return e2e::run_without_terminal(argv, "/").status;
}

Station::Station(std::string name, const std::string& dir, const std::string& binary)
    : name_(std::move(name)), session_({binary}, dir, e2e::SessionOptions{}) {}

void Station::keys(std::initializer_list<std::string_view> names) {
  for (auto k : names) {
    session_.key(k);
    // A lone ESC is told from the start of a sequence by the pause behind it.
    if (k == "Escape") std::this_thread::sleep_for(std::chrono::milliseconds(120));
  }
}

void Station::type(std::string_view text) {
  session_.type(text);
}

Rows Station::screen() const {
  // Short screens are padded with empty rows and longer ones cut, so callers can count on 25 rows.
  Rows rows = session_.lines();
  rows.resize(25);
  return rows;
}

bool Station::wait_for(const std::function<bool(const Rows&)>& pred,
                       std::chrono::milliseconds timeout, Rows* last) const {
  auto end = Clock::now() + timeout;
  for (;;) {
    Rows rows = screen();
    bool ok = pred(rows);
    // Copied before either return, so after a timeout the caller can still dump the screen that
    // failed. The deadline is tested last, which gives the predicate one look even with a zero
    // timeout.
    if (last) *last = rows;
    if (ok) return true;
    if (Clock::now() >= end) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
}

bool Station::wait_for_text(std::string_view text, std::chrono::milliseconds timeout) const {
  return wait_for([&](const Rows& r) { return screen_has(r, text); }, timeout);
}

int Station::wait_exit(std::chrono::milliseconds timeout) const {
  auto s = session_.wait_exit(timeout);
  return s ? *s : -1;
}

bool screen_has(const Rows& rows, std::string_view text) {
  for (const auto& r : rows)
    if (r.find(text) != std::string::npos) return true;
  return false;
}

bool row_has(const Rows& rows, int row, std::string_view text) {
  // The range test comes first: row 0 would otherwise wrap to a huge index.
  return row >= 1 && row <= static_cast<int>(rows.size()) &&
         rows[static_cast<std::size_t>(row - 1)].find(text) != std::string::npos;
}

long long number_after(const Rows& rows, std::string_view label) {
  for (const auto& r : rows) {
    std::size_t at = r.find(label);
    // The first row holding the label decides, even if a later row has a number behind the same
    // label. With "Writes =", the row "Writes =  42 KB" gives 42, and "Writes = -5" gives -1
    // because the minus sign is no digit.
    if (at == std::string::npos) continue;
    std::size_t i = at + label.size();
    while (i < r.size() && r[i] == ' ') ++i;
    if (i >= r.size() || !std::isdigit(static_cast<unsigned char>(r[i]))) return -1;
    long long v = 0;
    while (i < r.size() && std::isdigit(static_cast<unsigned char>(r[i])))
      v = v * 10 + (r[i++] - '0');
    return v;
  }
  return -1;
}

std::string dump(const Rows& rows) {
  std::string s;
  for (std::size_t i = 0; i < rows.size(); ++i)
    s += (i + 1 < 10 ? " " : "") + std::to_string(i + 1) + "|" + rows[i] + "\n";
  return s;
}

}  // namespace karvold::testing
