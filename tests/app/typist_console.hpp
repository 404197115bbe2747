// tests/app/typist_console.hpp - the scripted console as a person types: a key
// is there only when the program waits for one, unless the test typed it
// ahead, so key_waiting() tells typed-ahead keys from the rest. Each key read
// keeps a copy of the screen as it stood, so a test can look at every prompt.
#pragma once
#include "screen/scripted/scripted_console.hpp"

namespace karvold::testing {

struct TypistConsole : screen::ScriptedConsole {
  TypistConsole() {
    typist = true;
    keep_reads = true;
  }
};

using screen::row_text;

}  // namespace karvold::testing
