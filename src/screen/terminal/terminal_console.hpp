// screen/terminal/terminal_console.hpp - the terminal backend: renders the
// screen model with ncursesw and decodes keys to the DOS form. The only code
// that includes curses (in its .cpp); only main.cpp and the benchmarks use it.
#pragma once
#include <ctime>
#include <functional>
#include <memory>

#include "screen/console.hpp"
#include "screen/key_decoder.hpp"

namespace karvold::screen::terminal {

// Runs `body` on a terminal console and returns its exit code. Standard input
// that is not a terminal: one line on standard error, exit code 2, nothing
// drawn. The terminal is restored on every way out.
int run_in_terminal(const std::function<int(Console&)>& body);

// A console on the terminal at in_fd / out_fd (the same terminal device).
// One at a time per process: it owns the process's SIGINT, SIGTERM, SIGHUP and
// SIGWINCH handlers while it is open.
//
//   TerminalConsole con(0, 1);
//   if (!con.ok()) ... con.error() ...
//   draw_main_screen(con); int k = con.read_key(); ...
//   con.close();   // or the destructor
class TerminalConsole : public Console {
 public:
  TerminalConsole(int in_fd, int out_fd);
  ~TerminalConsole() override;
  TerminalConsole(const TerminalConsole&) = delete;
  TerminalConsole& operator=(const TerminalConsole&) = delete;

  bool ok() const { return impl_ != nullptr; }
  const char* error() const { return error_; }

  // Once per operation in the load loops: a key already decoded answers at
  // once; otherwise the coarse monotonic clock is read once every
  // kCallsPerClockRead calls, and the terminal asked at most once per
  // kCheckInterval. The first call after a key read always asks, so keys
  // typed ahead are seen at once.
  bool key_waiting() override {
    if (!keys_.empty()) return true;
    if (--calls_until_clock_ > 0) return false;
    calls_until_clock_ = kCallsPerClockRead;
    timespec now;
    clock_gettime(CLOCK_MONOTONIC_COARSE, &now);
    if (now.tv_sec < next_check_.tv_sec ||
        (now.tv_sec == next_check_.tv_sec && now.tv_nsec < next_check_.tv_nsec))
      return false;
    return check_input(now);
  }
  void present() override;
  // Only where terminfo gives the terminal a status line (hs with tsl/fsl);
  // the title is sanitized to printable ASCII.
  void set_title(std::string_view title) override;
  // Restores the terminal; the console is unusable afterwards.
  void close();

  static constexpr long kCheckIntervalNs = 4'000'000;
  static constexpr int kCallsPerClockRead = 8;

 protected:
  int next_key() override;
  [[noreturn]] void on_break() override;

 private:
  struct Impl;
  bool check_input(const timespec& now);
  void read_available();
  void render();

  std::unique_ptr<Impl> impl_;
  const char* error_ = nullptr;
  KeyDecoder keys_;
  timespec next_check_{};
  int calls_until_clock_ = 1;
};

}  // namespace karvold::screen::terminal
