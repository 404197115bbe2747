// load/load_menu.hpp - the LOAD menu: the print-size display, the selection bar
// over the four loads and the key loop that starts them.
#pragma once
#include <string>

#include "load/load_table.hpp"
#include "measure/interval_timer.hpp"
#include "settings/settings_record.hpp"
#include "settings/station.hpp"

namespace karvold::load {

// Entered with the load menu box drawn and current, in its colours. Returns on
// ESC in the menu, on ESC while a load waits, or when a load lacks its buffer.
void load_menu(settings::Station& st, measure::IntervalTimer& timer);

// "%lu B": print_load_blocks as a signed 16-bit number widened to 32 bits,
// times 10240 in 32-bit arithmetic, shown unsigned ("50" gives "512000 B").
std::string print_size_text(const settings::SettingsRecord& record);

// The item's bar (screen columns 27-64 on its row): black on white when
// highlighted, bright white on black otherwise; the print item also shows
// `size_text` at bar column 26.
void paint_load_item(screen::Screen& s, const LoadItem& item, bool highlighted,
                     const std::string& size_text);

}  // namespace karvold::load
