// screen/terminal/terminal_console.hpp - the terminal backend: renders the
// screen model with ncursesw and decodes keys to the DOS form. The only code
// that includes curses; only main.cpp uses it.
#pragma once
#include <functional>

#include "screen/console.hpp"

namespace karvold::screen::terminal {

// Runs `body` on a terminal console and returns its exit code. Standard input
// that is not a terminal: one line on standard error, exit code 2, nothing
// drawn. The terminal is restored on every way out.
int run_in_terminal(const std::function<int(Console&)>& body);

}  // namespace karvold::screen::terminal
