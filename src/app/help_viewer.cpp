// app/help_viewer.cpp - placeholder until the viewer is built: waits for one key.
#include "app/help_viewer.hpp"

namespace karvold::app {

void view_help(settings::Station& st) { st.con.read_key(); }

}  // namespace karvold::app
