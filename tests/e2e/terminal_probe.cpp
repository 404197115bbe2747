// e2e/terminal_probe.cpp - a small program on the real terminal backend for
// the end-to-end tests: shows every CP437 byte and every colour pair, then
// writes the code of each key it reads. It holds "probe.tmp" as a temporary file. "poll" as
// argument waits for each key with key_waiting() first, the way the load loops see keys. "b" rings
// the bell.
#include <fcntl.h>
#include <unistd.h>

#include <cstring>
#include <thread>

#include "files/temp_files.hpp"
#include "screen/blocks.hpp"
#include "screen/terminal/terminal_console.hpp"

using karvold::screen::Console;

int main(int argc, char** argv) {
  const bool poll = argc > 1 && std::strcmp(argv[1], "poll") == 0;
  // A temporary file held the way the test file is: a signal or the break
  // key must remove it.
  const int fd = ::open("probe.tmp", O_CREAT | O_WRONLY | O_EXCL, 0600);
  if (fd >= 0) ::close(fd);
  karvold::files::hold_temp_file(AT_FDCWD, "probe.tmp");
  return karvold::screen::terminal::run_in_terminal([poll](Console& con) {
    con.set_background(0);
    con.set_text_colour(7);
    con.clear_screen();
    // Rows 1-8: byte 32 * (row - 1) + (col - 1) in columns 1-32.
    for (int code = 0; code < 256; ++code) {
      con.set_position(code / 32 + 1, code % 32 + 1);
      con.write_glyph(static_cast<unsigned char>(code));
    }
    // Rows 10-17: background row - 10, text colour (col - 41) / 2 in columns 41-72.
    for (int bg = 0; bg < 8; ++bg) {
      for (int fg = 0; fg < 16; ++fg) {
        con.set_position(10 + bg, 41 + 2 * fg);
        con.set_background(bg);
        con.set_text_colour(fg);
        con.write_text("X");
      }
    }
    con.set_background(0);
    karvold::screen::show_running(con, 19, 1, 31);
    con.set_text_colour(7);
    con.set_position(20, 1);
    con.write_text("probe ready; keys:");
    con.set_window(21, 1, 25, 80);
    con.present();
    for (int n = 0; n < 200; ++n) {
      if (poll) {
        // Bounded: 20 s of waiting for one key.
        for (int i = 0; i < 20000 && !con.key_waiting(); ++i)
          std::this_thread::sleep_for(std::chrono::milliseconds(1));
      }
      const int key = con.read_key();
      if (key == 'b') con.console_char(7);  // the bell, sounded by the next present()
      con.write_printf("%d ", key);
      con.present();
      if (key == 'q') break;
    }
    con.present();
    return 0;
  });
}
