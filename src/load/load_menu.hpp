// load/load_menu.hpp - the LOAD menu and its load runs.
#pragma once
#include "evaluation/interval_timer.hpp"
#include "settings/station.hpp"

namespace karvold::load {

// Entered with the load menu box drawn and current.
void load_menu(settings::Station& st, evaluation::IntervalTimer& timer);

}  // namespace karvold::load
