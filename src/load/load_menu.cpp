// load/load_menu.cpp - placeholder until the loads are built: waits for one key.
#include "load/load_menu.hpp"

namespace karvold::load {

void load_menu(settings::Station& st, evaluation::IntervalTimer& timer) {
  (void)timer;
  st.con.read_key();
}

}  // namespace karvold::load
