// app/help_viewer.cpp - the HELP menu: pages "ostratst" over the red screen,
// fifteen pieces to a page, with a key wait after each full page and at the end.
#include "app/help_viewer.hpp"

#include <string>

#include "files/dos_files.hpp"

namespace karvold::app {

namespace {

constexpr std::size_t kPieceSize = 127;  // a 128-byte line buffer less its NUL
constexpr long kPageLines = 15;
constexpr const char* kPrompt = "Strike a key when ready";

void open_page(screen::Console& con) {
  con.clear_screen();
  con.set_window(5, 1, 20, 80);
}

}  // namespace

void view_help(settings::Station& st) {
  screen::Console& con = st.con;
  // Only a regular file is a help text: a directory of that name opens but
  // cannot be read, and a FIFO could hold the station for good.
  files::Fd fd = files::open_read(st.dir, kHelpFile);
  if (!fd.ok()) return;

  open_page(con);
  con.set_text_colour(screen::kWhite);
  files::TextReader reader(fd.get());
  std::string piece;
  long lines = 0;
  // The window text output shows every byte but "\n" and "\r" as its glyph,
  // so control bytes and escape sequences in the file stay on the screen.
  while (reader.read_line(piece, kPieceSize)) {
    con.write_text(piece);
    if (++lines % kPageLines != 0) continue;
    con.set_text_colour(screen::kCyan);
    con.set_window(5, 1, 22, 80);
    con.set_position(24, 1);  // clamped to the window's last row, screen row 22
    con.write_text(kPrompt);
    con.set_text_colour(screen::kWhite);
    con.read_key();
    while (con.key_waiting()) con.read_key();
    open_page(con);
  }
  fd.close();

  // The last key is not drained: the scan code behind an extended key's 0 is
  // left for the main menu.
  con.set_window(1, 1, 25, 80);
  con.set_position(25, 10);
  con.write_text(kPrompt);
  con.read_key();
}

}  // namespace karvold::app
