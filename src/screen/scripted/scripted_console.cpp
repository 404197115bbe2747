// screen/scripted/scripted_console.cpp - queue-driven console for tests.
#include "screen/scripted/scripted_console.hpp"

namespace karvold::screen {

ScriptedConsole& ScriptedConsole::keys(std::string_view text) {
  for (char c : text) queue_.push_back(static_cast<unsigned char>(c));
  return *this;
}

ScriptedConsole& ScriptedConsole::key(int code) {
  queue_.push_back(code);
  return *this;
}

ScriptedConsole& ScriptedConsole::extended(int scan) {
  queue_.push_back(0);
  queue_.push_back(scan);
  return *this;
}

bool ScriptedConsole::key_waiting() {
  if (on_poll) on_poll();
  return !queue_.empty();
}

void ScriptedConsole::present() {
  bells_ += take_bells();
  ++presents_;
}

int ScriptedConsole::next_key() {
  if (queue_.empty()) throw KeysExhausted();
  int k = queue_.front();
  queue_.pop_front();
  return k;
}

std::string ScriptedConsole::row_text(int row, int from, int to) const {
  std::string s;
  for (int col = from; col <= to; ++col) {
    unsigned char c = cell(row, col).ch;
    s.push_back(c == 0 ? ' ' : static_cast<char>(c));
  }
  return s;
}

}  // namespace karvold::screen
