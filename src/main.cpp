// main.cpp - karvold: one station of the file server benchmark. Takes no
// arguments; works in the current directory, the shared directory on the server.
#include <csignal>

#include "app/main_menu.hpp"
#include "screen/terminal/terminal_console.hpp"

int main() {
  // A write past a file size limit (ulimit -f) then fails with EFBIG, which
  // the test reports like a full disk, instead of killing the station.
  std::signal(SIGXFSZ, SIG_IGN);
  return karvold::screen::terminal::run_in_terminal([](karvold::screen::Console& con) {
    karvold::app::Program program(con);
    return karvold::app::run_program(program);
  });
}
