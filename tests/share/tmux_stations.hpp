// tests/share/tmux_stations.hpp - real karvold processes for station tests:
// each in its own 80 x 25 tmux pane, driven by key names, read back as text.
// One private tmux server per test; its end takes every station with it.
#pragma once
#include <sys/types.h>

#include <chrono>
#include <functional>
#include <initializer_list>
#include <string>
#include <string_view>
#include <vector>

namespace karvold::testing {

using Clock = std::chrono::steady_clock;
using Rows = std::vector<std::string>;  // the pane's 25 rows as UTF-8 text

// Runs a program (no shell) and returns its exit status; its standard output
// is stored in `out` when given.
int run_program(const std::vector<std::string>& argv, std::string* out = nullptr);

class TmuxServer {
 public:
  TmuxServer();
  ~TmuxServer();
  TmuxServer(const TmuxServer&) = delete;
  TmuxServer& operator=(const TmuxServer&) = delete;
  // Runs one tmux command against this server.
  int tmux(std::vector<std::string> args, std::string* out = nullptr) const;

 private:
  std::string dir_, socket_;
};

class Station {
 public:
  // Starts `binary` with `dir` as its current directory in a new 80 x 25 pane.
  Station(TmuxServer& server, std::string name, const std::string& dir, const std::string& binary);

  const std::string& name() const { return name_; }
  // Key names as tmux knows them: "Enter", "Escape", "F10", "Up", "Space", "f".
  void keys(std::initializer_list<std::string_view> names);
  // Literal text, typed character by character.
  void type(std::string_view text);
  Rows screen() const;
  // Polls the pane (about every 20 ms) until `pred` holds or `timeout` passes;
  // returns whether it held. The last screen read stays in `last`.
  bool wait_for(const std::function<bool(const Rows&)>& pred, std::chrono::milliseconds timeout,
                Rows* last = nullptr) const;
  bool wait_for_text(std::string_view text, std::chrono::milliseconds timeout) const;

  pid_t pid() const;
  bool exited() const;    // the program has ended (the pane stays for reading)
  int exit_status() const;  // its exit status once exited, else -1

 private:
  TmuxServer& server_;
  std::string name_;
};

// Text helpers over a screen.
bool screen_has(const Rows& rows, std::string_view text);
bool row_has(const Rows& rows, int row, std::string_view text);  // row 1-25
// The number written behind `label` anywhere on the screen, e.g. "Writes =".
// -1 when the label is absent or no digits follow it.
long long number_after(const Rows& rows, std::string_view label);
std::string dump(const Rows& rows);

}  // namespace karvold::testing
