// screen/scripted/scripted_console.hpp - the console backend for tests: keys are
// queued by the test, the model is read cell by cell, bells are counted.
// Reading past the queued keys throws, so a test fails instead of hanging.
// Hooks let a test act at a poll, a present or a key read; a typist mode
// makes a key wait until the program asks for one.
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
struct PollsExhausted : std::runtime_error {
  PollsExhausted() : std::runtime_error("the loop never ended") {}
};

// A screen row as text, columns from..to; NUL shows as a blank.
std::string row_text(const Screen& s, int row, int from = 1, int to = kCols);

class ScriptedConsole : public Console {
 public:
  // Queues ordinary keys, one per byte.
  ScriptedConsole& keys(std::string_view text);
  // Queues a key; `typed_ahead` matters in typist mode only.
  ScriptedConsole& key(int code, bool typed_ahead = false);
  // Queues an extended key: 0, then the scan code (always typed ahead of it).
  ScriptedConsole& extended(int scan, bool typed_ahead = false);
  // Keys typed ahead: already waiting when the key before them is taken.
  ScriptedConsole& ahead(std::string_view text);

  bool key_waiting() override;
  void present() override;
  void set_title(std::string_view title) override { titles.emplace_back(title); }

  // Every title set, in order.
  std::vector<std::string> titles;

  // Typist mode: key_waiting() sees only keys typed ahead, as when a person
  // types each key when the program waits for it. Otherwise any queued key.
  bool typist = false;
  // While false, key_waiting() sees no key at all (the blocking reads still
  // take them), so a key meant for a later prompt is not swallowed by a loop.
  bool typing = true;
  // key_waiting() calls so far; past max_polls (0: no limit) it throws.
  int polls = 0;
  int max_polls = 0;
  // Keep a copy of the screen at each key read (reads()).
  bool keep_reads = false;

  // Called by every key_waiting(); lets a test make a key arrive, or a file
  // appear, after a number of polls.
  std::function<void()> on_poll;
  // Called by every present(): the program presents before each start mark
  // and every key read presents first.
  std::function<void()> on_present;
  // Called before each key is taken.
  std::function<void()> before_key;

  std::size_t keys_left() const { return queue_.size(); }
  int bells() {
    bells_ += take_bells();
    return bells_;
  }
  int presents() const { return presents_; }
  std::string row_text(int row, int from = 1, int to = kCols) const {
    return screen::row_text(*this, row, from, to);
  }
  // The screen at each key read, in order (with keep_reads).
  const std::vector<Screen>& reads() const { return reads_; }

 protected:
  int next_key() override;
  void on_break() override { throw BreakPressed(); }

 private:
  struct Key {
    int code;
    bool ahead;
  };
  std::deque<Key> queue_;
  std::vector<Screen> reads_;
  int bells_ = 0;
  int presents_ = 0;
};

}  // namespace karvold::screen
