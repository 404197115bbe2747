// screen/scripted/scripted_console.cpp - queue-driven console for tests.
#include "screen/scripted/scripted_console.hpp"

namespace karvold::screen {

std::string row_text(const Screen& s, int row, int from, int to) {
  std::string out;
  for (int col = from; col <= to; ++col) {
    const unsigned char c = s.cell(row, col).ch;
    out.push_back(c == 0 ? ' ' : static_cast<char>(c));
  }
  return out;
}

ScriptedConsole& ScriptedConsole::keys(std::string_view text) {
  // The cast keeps bytes above 127 positive: 0x82 is queued as 130 even where char is signed.
  for (char c : text) key(static_cast<unsigned char>(c));
  return *this;
}

ScriptedConsole& ScriptedConsole::ahead(std::string_view text) {
  for (char c : text) key(static_cast<unsigned char>(c), true);
  return *this;
}

ScriptedConsole& ScriptedConsole::key(int code, bool typed_ahead) {
  queue_.push_back({code, typed_ahead});
  return *this;
}

ScriptedConsole& ScriptedConsole::extended(int scan, bool typed_ahead) {
  queue_.push_back({0, typed_ahead});
  // The scan code is always ahead, so in typist mode it is visible once the 0 has been taken.
  queue_.push_back({scan, true});
  return *this;
}

bool ScriptedConsole::key_waiting() {
  // With max_polls 3, three calls pass and the fourth throws.
  if (max_polls > 0 && polls >= max_polls) throw PollsExhausted();
  ++polls;
  // The hook runs before the queue is looked at, so a key it adds counts in this same poll.
  if (on_poll) on_poll();
  if (!typing || queue_.empty()) return false;
  return !typist || queue_.front().ahead;
}

void ScriptedConsole::present() {
  bells_ += take_bells();
  ++presents_;
  if (on_present) on_present();
}

int ScriptedConsole::next_key() {
  // This hook may still queue the key that prevents the throw below.
  if (before_key) before_key();
  if (queue_.empty()) throw KeysExhausted();
  // Only the Screen part is copied, before the key leaves the queue.
  if (keep_reads) reads_.push_back(*this);
  const int k = queue_.front().code;
  queue_.pop_front();
  return k;
}

}  // namespace karvold::screen
