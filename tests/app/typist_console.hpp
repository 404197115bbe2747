// tests/app/typist_console.hpp - a test console whose keys come as a person
// types them: a key is there only when the program waits for one, unless the
// test typed it ahead, so key_waiting() tells typed-ahead keys from the rest.
// The scan code behind an extended key's 0 is always waiting. Each key read
// keeps a copy of the screen as it stood, so a test can look at every prompt.
#pragma once
#include <deque>
#include <string>
#include <string_view>
#include <vector>

#include "screen/console.hpp"
#include "screen/scripted/scripted_console.hpp"

namespace karvold::testing {

class TypistConsole : public screen::Console {
 public:
  // Keys pressed one at a time, each when the program waits for a key.
  TypistConsole& keys(std::string_view text) {
    for (char c : text) key(static_cast<unsigned char>(c));
    return *this;
  }
  // Keys typed ahead: already waiting when the key before them is taken.
  TypistConsole& ahead(std::string_view text) {
    for (char c : text) key(static_cast<unsigned char>(c), true);
    return *this;
  }
  TypistConsole& key(int code, bool typed_ahead = false) {
    queue_.push_back({code, typed_ahead});
    return *this;
  }
  TypistConsole& extended(int scan, bool typed_ahead = false) {
    queue_.push_back({0, typed_ahead});
    queue_.push_back({scan, true});
    return *this;
  }

  bool key_waiting() override { return !queue_.empty() && queue_.front().ahead; }
  void present() override { bells_ += take_bells(); }

  std::size_t keys_left() const { return queue_.size(); }
  int bells() {
    bells_ += take_bells();
    return bells_;
  }
  // The screen at each key read, in order.
  const std::vector<screen::Screen>& reads() const { return reads_; }

 protected:
  int next_key() override {
    if (queue_.empty()) throw screen::KeysExhausted();
    reads_.push_back(*this);
    const int k = queue_.front().code;
    queue_.pop_front();
    return k;
  }
  void on_break() override { throw screen::BreakPressed(); }

 private:
  struct Key {
    int code;
    bool ahead;
  };
  std::deque<Key> queue_;
  std::vector<screen::Screen> reads_;
  int bells_ = 0;
};

// A screen row as text, columns from..to; NUL shows as a blank.
inline std::string row_text(const screen::Screen& s, int row, int from = 1,
                            int to = screen::kCols) {
  std::string out;
  for (int col = from; col <= to; ++col) {
    const unsigned char c = s.cell(row, col).ch;
    out.push_back(c == 0 ? ' ' : static_cast<char>(c));
  }
  return out;
}

}  // namespace karvold::testing
