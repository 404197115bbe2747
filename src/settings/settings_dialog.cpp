// settings/settings_dialog.cpp - placeholder until the dialog is built: waits for one key.
#include "settings/settings_dialog.hpp"

namespace karvold::settings {

void settings_dialog(Station& st) { st.con.read_key(); }

}  // namespace karvold::settings
