// screen/scripted/scripted_console.hpp - the console backend for tests: keys are
// queued by the test, the model is read cell by cell, bells are counted.
// Reading past the queued keys throws, so a test fails instead of hanging.
#pragma once
#include <deque>
#include <functional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "screen/console.hpp"

namespace karvold::screen {

struct KeysExhausted : std::runtime_error {
  KeysExhausted() : std::runtime_error("read_key past the end of the scripted keys") {}
};
struct BreakPressed : std::runtime_error {
  BreakPressed() : std::runtime_error("break key") {}
};

class ScriptedConsole : public Console {
 public:
  // Queues ordinary keys, one per byte.
  ScriptedConsole& keys(std::string_view text);
  ScriptedConsole& key(int code);
  // Queues an extended key: 0, then the scan code.
  ScriptedConsole& extended(int scan);

  bool key_waiting() override;
  void present() override;
  void set_title(std::string_view title) override { titles.emplace_back(title); }

  // Every title set, in order.
  std::vector<std::string> titles;

  // Called by every key_waiting(); lets a test make a key arrive, or a file
  // appear, after a number of polls.
  std::function<void()> on_poll;

  std::size_t keys_left() const { return queue_.size(); }
  int bells() {
    bells_ += take_bells();
    return bells_;
  }
  int presents() const { return presents_; }
  // Screen row `row` (1-based) as text, columns from..to; NUL shows as a blank.
  std::string row_text(int row, int from = 1, int to = kCols) const;

 protected:
  int next_key() override;
  void on_break() override { throw BreakPressed(); }

 private:
  std::deque<int> queue_;
  int bells_ = 0;
  int presents_ = 0;
};

}  // namespace karvold::screen
