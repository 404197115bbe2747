// load/load_screens.cpp - waiting, working, result window, "--Done--".
#include "load/load_screens.hpp"

#include <array>
#include <cstdio>

#include "screen/blocks.hpp"
#include "screen/title_text.hpp"

namespace karvold::load {

namespace {
// Result windows: screen rows 10-25; the frame's extents are 16 by 25 from the
// window's first cell, clamped to a narrower window's last column.
constexpr int kResultTop = 10, kResultBottom = 25;
constexpr int kResultBackground = screen::kRed, kResultColour = screen::kWhite;
// Fixed below the longest list: a caption and two counts fill rows 2 to 4, and a shorter list
// leaves a gap, so "Sec" does not move.
constexpr int kSecondsRow = 5;
}  // namespace

void open_menu_box(screen::Screen& s) {
  screen::open_box(s, kLoadBox, screen::kBlack);
}

void show_waiting(settings::Station& st) {
  // The status position counts from the current window, so the box has to be made current before
  // the word is written.
  open_menu_box(st.con);
  screen::show_waiting(st.con, kStatusRow, kStatusCol, kStatusColour);
  st.con.present();
}

StartOutcome await_start(settings::Station& st) {
  show_waiting(st);
  FlagSeen start;
  // `start` is dropped on return; the caller learns the outcome but not when the flag was seen.
  return poll_start(st, StopSource::keys(st.con), start);
}

void show_working(settings::Station& st, const LoadItem& item) {
  open_menu_box(st.con);
  item.show_status(st.con, kStatusRow, kStatusCol, kStatusColour);
}

void show_load_result(settings::Station& st, float elapsed_ms, const LoadItem& item,
                      std::string_view title, std::span<const std::string_view> lines) {
  screen::Console& con = st.con;
  const float seconds = elapsed_ms * 0.001f;
  screen::open_window(con, kResultTop, item.result.left, kResultBottom, item.result.right,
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
  // The result window may still be the current one, so the box is reopened to put the word in its
  // place. The key read then holds the result on screen until the user has seen it.
  open_menu_box(st.con);
  screen::show_done(st.con, kStatusRow, kStatusCol, kStatusColour);
  st.con.read_key();
}

void show_below_box(settings::Station& st, std::string_view text) {
  open_menu_box(st.con);
  st.con.set_position(kStatusRow, kStatusCol);
  // The cursor stands on the box's bottom border, screen row 8, so the newline takes the text to
  // the start of row 9 and clear of the frame.
  st.con.std_write("\n");
  st.con.std_write(text);
}

std::string not_recorded_text(const RecordOutcome& r) {
  // reason() is also empty for a run that never got as far as recording, so that case shows no
  // message either.
  const std::string why = r.reason();
  return why.empty() ? std::string() : " Not recorded: " + why + " ";
}

std::string load_title(const settings::Station& st, const LoadKind& kind, std::string_view state,
                       std::optional<double> ops_per_second) {
  std::string t = screen::station_title(st.station_number.data());
  t += ", ";
  t += kind.name;
  t += " load, ";
  t += state;
  if (ops_per_second) {
    char rate[48];
    std::snprintf(rate, sizeof rate, ", %.1f ops/s", *ops_per_second);
    t += rate;
  }
  // Applied to the finished title, so the station number's text passes through it as well.
  return screen::sanitize_title(t);
}

void LoadScreen::waiting(const LoadKind& kind) {
  // Without this, a run that reaches done() without recorded() would show the previous run's rate
  // in its title.
  rate_.reset();
  st_.con.set_title(load_title(st_, kind, "Waiting"));
  show_waiting(st_);
}

void LoadScreen::notice(Notice what) {
  st_.con.std_write(notice_text(what));
  // Blocks until a key is pressed, so the caller does not go on before the notice has been
  // answered.
  st_.con.read_key();
}

void LoadScreen::running(const LoadKind& kind) {
  st_.con.set_title(load_title(st_, kind, "Running"));
  // A kind without a menu row has no working word; only its title changes.
  if (const LoadItem* row = menu_row_of(kind)) show_working(st_, *row);
  st_.con.present();  // nothing renders from the start mark to the stop mark
}

void LoadScreen::result(const LoadKind& kind, const LoadRun& run) {
  const LoadItem* row = menu_row_of(kind);
  if (row == nullptr) return;
  const LoadItem& item = *row;
  const ResultWindow& w = item.result;
  // `lines` holds views into these buffers, so they must live until show_load_result returns.
  // snprintf cuts a longer text to 39 characters.
  std::array<std::array<char, 40>, 2> texts{};
  std::array<std::string_view, 3> lines{w.caption};
  std::size_t n = 1;
  for (std::size_t i = 0; i < w.count_formats.size(); ++i) {
    // Skipping an absent format keeps the lines packed while `i` still pairs each format with its
    // own count: the disk load ends with n = 2, the network load with n = 3.
    if (!w.count_formats[i]) continue;
    std::snprintf(texts[i].data(), texts[i].size(), w.count_formats[i],
                  static_cast<unsigned long>(run.counts[i]));
    lines[n++] = texts[i].data();
  }
  show_load_result(st_, run.elapsed_ms, item, w.title, std::span(lines.data(), n));
}

void LoadScreen::recorded(const LoadKind&, const LoadRun& run) {
  // Kept for done(), which is not given the run and so must be called after this.
  rate_ = run.ops_per_second;
  const std::string text = not_recorded_text(run.record);
  if (!text.empty()) show_below_box(st_, text);
}

void LoadScreen::done(const LoadKind& kind) {
  st_.con.set_title(load_title(st_, kind, "--Done--", rate_));
  finish_load(st_);
}

}  // namespace karvold::load
