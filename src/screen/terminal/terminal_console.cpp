// screen/terminal/terminal_console.cpp - scaffolding until the backend lands.
#include "screen/terminal/terminal_console.hpp"

#include <cstdio>

namespace karvold::screen::terminal {

int run_in_terminal(const std::function<int(Console&)>& body) {
  (void)body;
  std::fputs("karvold: the terminal backend is not built yet\n", stderr);
  return 2;
}

}  // namespace karvold::screen::terminal
