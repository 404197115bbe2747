// tests/share/tmux_stations.hpp - a station for station tests: one real
// karvold in its own 80 x 25 pseudo-terminal (the e2e tmux harness), driven
// by key names and read back as rows of text.
#pragma once
#include <sys/types.h>

#include <chrono>
#include <functional>
#include <initializer_list>
#include <string>
#include <string_view>
#include <vector>

#include "e2e/tmux_session.hpp"

namespace karvold::testing {

using Clock = std::chrono::steady_clock;
using Rows = std::vector<std::string>;  // the pane's 25 rows as UTF-8 text

// Runs a program (no shell, no terminal); its exit status.
int run_program(const std::vector<std::string>& argv);

class Station {
 public:
  // Starts `binary` with `dir` as its current directory.
  Station(std::string name, const std::string& dir, const std::string& binary);

  const std::string& name() const { return name_; }
  // Key names as tmux knows them: "Enter", "Escape", "F10", "Up", "Space", "f".
  void keys(std::initializer_list<std::string_view> names);
  // Literal text, typed as is.
  void type(std::string_view text);
  Rows screen() const;
  // Polls the pane until `pred` holds or `timeout` passes; whether it held.
  // The last screen read stays in `last`.
  bool wait_for(const std::function<bool(const Rows&)>& pred, std::chrono::milliseconds timeout,
                Rows* last = nullptr) const;
  bool wait_for_text(std::string_view text, std::chrono::milliseconds timeout) const;

  pid_t pid() const { return static_cast<pid_t>(session_.pid()); }
  bool exited() const { return session_.wait_exit(std::chrono::milliseconds(0)).has_value(); }
  // The exit status, waiting up to `timeout` for the end; -1 when it did not end.
  int wait_exit(std::chrono::milliseconds timeout) const;
  // The whole pane as text; after the end it shows "[exited N]" and the
  // terminal's modes (stty -a) as the program left them.
  std::string text() const { return session_.text(); }

 private:
  std::string name_;
  e2e::TmuxSession session_;
};

// Text helpers over a screen.
bool screen_has(const Rows& rows, std::string_view text);
bool row_has(const Rows& rows, int row, std::string_view text);  // row 1-25
// The number written behind `label` anywhere on the screen, e.g. "Writes =";
// -1 when the label is absent or no digits follow it.
long long number_after(const Rows& rows, std::string_view label);
std::string dump(const Rows& rows);

}  // namespace karvold::testing
