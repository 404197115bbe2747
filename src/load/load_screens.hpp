// load/load_screens.hpp - the load runs' screens at the interactive station:
// the status word in the load menu box, the red result windows, "--Done--";
// LoadScreen presents the engine of run_protocol.hpp through them.
#pragma once
#include <array>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "load/run_protocol.hpp"
#include "screen/blocks.hpp"
#include "screen/screen.hpp"
#include "settings/station.hpp"

namespace karvold::load {

// The LOAD box as the main menu opens it: the table's labels, each on its
// item's bar row, where the bar repaints them.
inline constexpr int kBoxTop = 3, kBoxLeft = 26;
inline constexpr int kLabelColumn = 5;  // in the box; column 4 of a bar
inline constexpr std::array<screen::BoxText, kLoadItems.size()> kLoadTexts = [] {
  std::array<screen::BoxText, kLoadItems.size()> t{};
  for (std::size_t i = 0; i < t.size(); ++i)
    t[i] = {kLoadItems[i].bar_row - kBoxTop + 1, kLabelColumn, kLoadItems[i].label};
  return t;
}();
inline constexpr screen::Box kLoadBox{kBoxTop,        kBoxLeft,       8,         66,
                                      screen::kBlack, screen::kWhite, kLoadTexts};

// The status place inside the box: row 7 of the six-row box clamps to its
// bottom border, screen row 8, from column 40.
inline constexpr int kStatusRow = 7, kStatusCol = 15,
                     kStatusColour = screen::kBlink + screen::kWhite;

// Makes the menu box the current window again, bright white on black, uncleared.
void open_menu_box(screen::Screen& s);

// "Waiting" at the status place, brought to the terminal.
void show_waiting(settings::Station& st);

// Shows "Waiting", then poll_start with ESC at the console as its stop.
StartOutcome await_start(settings::Station& st);

// Re-opens the menu box and shows the item's working word at the status place.
void show_working(settings::Station& st, const LoadItem& item);

// The framed red result window over screen rows 10-25 and the item's columns:
// the title on the top border, `lines` from row 2, then "Sec = %.4f" on row 5
// with the elapsed milliseconds times 0.001.
void show_load_result(settings::Station& st, float elapsed_ms, const LoadItem& item,
                      std::string_view title, std::span<const std::string_view> lines);

// "--Done--" at the status place, then one key, discarded.
void finish_load(settings::Station& st);

// A line below the menu box (screen row 9, from column 1) through the
// standard output, where the print load's failure and the record's stand.
void show_below_box(settings::Station& st, std::string_view text);

// " Not recorded: load7.jsonl is a symbolic link (not followed) "; empty when
// the record was written.
std::string not_recorded_text(const RecordOutcome& r);

// The terminal title of a load station: "karvold: station 7, network load,
// Running"; with a rate at the end: "..., --Done--, 1234.5 ops/s".
std::string load_title(const settings::Station& st, const LoadKind& kind, std::string_view state,
                       std::optional<double> ops_per_second = std::nullopt);

// The interactive face of a timed load run.
class LoadScreen : public LoadPresenter {
 public:
  explicit LoadScreen(settings::Station& st) : st_(st) {}
  // Each call for a kind of the menu's rows (menu_row_of), whose windows it
  // draws.
  void waiting(const LoadKind& kind) override;
  void notice(Notice what) override;
  void running(const LoadKind& kind) override;
  void result(const LoadKind& kind, const LoadRun& run) override;
  void recorded(const LoadKind& kind, const LoadRun& run) override;
  void done(const LoadKind& kind) override;

 private:
  settings::Station& st_;
  std::optional<double> rate_;  // of the run just shown, for the title
};

}  // namespace karvold::load
