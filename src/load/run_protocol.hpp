// load/run_protocol.hpp - the steps every timed load run goes through: wait for
// "flag.srt", repeat one operation until "flag.fin" or ESC, show the counts and
// seconds, "--Done--". A load station only tests the two flags, never makes them.
//
//   if (await_start(st) == StartOutcome::abandon) return LoadOutcome::leave;
//   PrivateLoadFile file(st, {1});           // the loads that use one
//   show_working(st, item);
//   std::uint32_t n = run_load_loop(st, timer, [&] { ... }, item.poll_interval);
//   file.close_and_delete();
//   show_load_result(st, timer, item, title, lines);
//   finish_load(st);
#pragma once
#include <array>
#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <span>
#include <string_view>

#include "evaluation/interval_timer.hpp"
#include "files/dos_files.hpp"
#include "files/server_io.hpp"
#include "load/load_table.hpp"
#include "settings/coordination.hpp"
#include "settings/station.hpp"

namespace karvold::load {

// The menu box (screen rectangle) and the status place inside it: row 7 of the
// six-row box clamps to its bottom border, screen row 8, from column 40.
inline constexpr int kBoxTop = 3, kBoxLeft = 26, kBoxBottom = 8, kBoxRight = 66;
inline constexpr int kStatusRow = 7, kStatusCol = 15, kStatusColour = 31;

// Makes the menu box the current window again, bright white on black, uncleared.
void open_menu_box(screen::Screen& s);

enum class StartOutcome { go_on, abandon };

// Shows "Waiting" and polls, without pause, the keyboard (ESC abandons, other
// keys are dropped) and then "flag.srt"; a load_wait_flag beginning with 'N'
// goes on after the first pass.
StartOutcome await_start(settings::Station& st);

// Re-opens the menu box and shows the item's working word at the status place.
void show_working(settings::Station& st, const LoadItem& item);

// Repeats `operation` from mark_start to mark_stop and returns how many were
// done. Before each one a waiting ESC ends the run (other keys are dropped);
// after the 1st, (interval+1)th, ... one "flag.fin" is looked up. The screen is
// brought up to date before the start mark, so nothing renders inside the run.
// `poll_interval` must not be 0. The operation is inlined: the loop holds
// nothing but the key test, the operation, the count and the occasional look-up.
template <class Operation>
std::uint32_t run_load_loop(settings::Station& st, evaluation::IntervalTimer& timer,
                            Operation&& operation, std::uint32_t poll_interval) {
  screen::Console& con = st.con;
  const files::SharedDir dir = st.dir;
  std::uint32_t operation_count = 0;
  con.present();
  timer.mark_start();
  for (;;) {
    if (con.key_waiting() && con.read_key() == screen::kKeyEsc) break;
    operation();
    const std::uint32_t kept = operation_count++;
    if (kept % poll_interval == 0 && files::exists(dir, settings::kFinishFlag)) break;
  }
  timer.mark_stop();
  return operation_count;
}

// The framed red result window over screen rows 10-25 and the item's columns:
// the title on the top border, `lines` from row 2, then "Sec = %.4f" on row 5
// with the timer's elapsed milliseconds times 0.001.
void show_load_result(settings::Station& st, const evaluation::IntervalTimer& timer,
                      const LoadItem& item, std::string_view title,
                      std::span<const std::string_view> lines);

// "--Done--" at the status place, then one key, discarded.
void finish_load(settings::Station& st);

// The station's private load file: named by its station number in the shared
// directory, binary, read and write, created when absent, never truncated and
// never opened through a symbolic link. While open it is held for removal on a
// signal. close_and_delete() removes only a file this run opened: a name that
// could not be opened (a planted link, another user's file) is left alone.
class PrivateLoadFile {
 public:
  PrivateLoadFile(const settings::Station& st, std::initializer_list<std::size_t> sizes);
  ~PrivateLoadFile() { close_and_delete(); }
  PrivateLoadFile(const PrivateLoadFile&) = delete;
  PrivateLoadFile& operator=(const PrivateLoadFile&) = delete;

  bool ok() const { return file_.fd.ok(); }
  int fd() const { return file_.fd.get(); }  // -1 when the open failed
  bool direct() const { return file_.direct; }
  void close_and_delete();

 private:
  files::SharedDir dir_;
  std::array<char, 8> name_{};  // a copy of the station number text
  files::ServerFile file_;
  int hold_ = -1;
};

}  // namespace karvold::load
