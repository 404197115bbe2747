// load/run_protocol.cpp - waiting, result window, "--Done--", the private file.
#include "load/run_protocol.hpp"

#include <unistd.h>

#include "files/temp_files.hpp"
#include "screen/blocks.hpp"

namespace karvold::load {

namespace {
// Result windows: screen rows 10-25; the frame's extents are 16 by 25 from the
// window's first cell, clamped to a narrower window's last column.
constexpr int kResultTop = 10, kResultBottom = 25;
constexpr int kResultBackground = 4, kResultColour = 15;
constexpr int kSecondsRow = 5;
}  // namespace

void open_menu_box(screen::Screen& s) {
  screen::open_window(s, kBoxTop, kBoxLeft, kBoxBottom, kBoxRight, 0, 15);
}

StartOutcome await_start(settings::Station& st) {
  screen::Console& con = st.con;
  open_menu_box(con);
  screen::show_waiting(con, kStatusRow, kStatusCol, kStatusColour);
  con.present();
  for (;;) {
    if (con.key_waiting() && con.read_key() == screen::kKeyEsc) return StartOutcome::abandon;
    if (files::exists(st.dir, settings::kStartFlag)) return StartOutcome::go_on;
    if (st.settings.flag(settings::load_wait_flag) == 'N') return StartOutcome::go_on;
  }
}

void show_working(settings::Station& st, const LoadItem& item) {
  open_menu_box(st.con);
  item.show_status(st.con, kStatusRow, kStatusCol, kStatusColour);
}

void show_load_result(settings::Station& st, const evaluation::IntervalTimer& timer,
                      const LoadItem& item, std::string_view title,
                      std::span<const std::string_view> lines) {
  screen::Console& con = st.con;
  const float seconds = timer.elapsed_ms() * 0.001f;
  screen::open_window(con, kResultTop, item.result_left, kResultBottom, item.result_right,
                      kResultBackground, kResultColour);
  con.clear_window();
  screen::draw_frame(con, 10, 1, 25, 25);
  con.set_position(1, 5);
  con.write_text(title);
  int row = 2;
  for (std::string_view line : lines) {
    con.set_position(row++, 3);
    con.write_text(line);
  }
  con.set_position(kSecondsRow, 3);
  con.write_printf("Sec = %.4f", static_cast<double>(seconds));
}

void finish_load(settings::Station& st) {
  open_menu_box(st.con);
  screen::show_done(st.con, kStatusRow, kStatusCol, kStatusColour);
  st.con.read_key();
}

PrivateLoadFile::PrivateLoadFile(const settings::Station& st,
                                 std::initializer_list<std::size_t> sizes)
    : dir_(st.dir), name_(st.station_number) {
  name_.back() = '\0';
  file_ = files::open_server_file(dir_, name_.data(), sizes);
  if (file_.fd.ok()) hold_ = files::hold_temp_file(dir_.fd(), name_.data(), file_.fd.get());
}

void PrivateLoadFile::close_and_delete() {
  if (!file_.fd.ok()) return;
  file_.fd.close();
  ::unlinkat(dir_.fd(), name_.data(), 0);
  files::release_temp_file(hold_);
  hold_ = -1;
}

}  // namespace karvold::load
