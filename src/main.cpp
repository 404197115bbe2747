// main.cpp - karvold: one station of the file server benchmark. Takes no
// arguments; works in the current directory, the shared directory on the server.
#include "app/main_menu.hpp"
#include "screen/terminal/terminal_console.hpp"

int main() {
  return karvold::screen::terminal::run_in_terminal([](karvold::screen::Console& con) {
    karvold::app::Program program(con);
    return karvold::app::run_program(program);
  });
}
