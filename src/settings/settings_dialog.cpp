// settings/settings_dialog.cpp - the FILE dialog: the six settings edited in
// the "12TAEN" cycle under the "flag.use" lock, checked after every edit.
#include "settings/settings_dialog.hpp"

#include <array>
#include <cstddef>

#include "settings/coordination.hpp"
#include "settings/field_editor.hpp"
#include "settings/settings_file.hpp"

namespace karvold::settings {

namespace {

constexpr const char* kInUseMessage = " File in use at another workstation: Access Denied";

// One entry of the cycle; the dialog picks its check by the letter.
struct DialogEntry {
  char letter;     // '1' name, '2' LAN, 'T' file size, 'A' alarm, 'E' print blocks, 'N' wait
  int field;       // settings field edited
  int row, col;    // where the field is shown and edited, in the dialog window
  int shown;       // bytes shown on entry
  int last_index;  // highest position the editor may change
};

constexpr std::array<DialogEntry, 6> kCycle{{
    {'1', evaluator_name, 3, 7, 26, 25},
    {'2', lan_description, 5, 7, 26, 25},
    {'T', timed_file_size, 7, 34, 4, 2},
    {'A', alarm_flag, 9, 34, 2, 0},
    {'E', print_load_blocks, 10, 34, 5, 4},
    {'N', load_wait_flag, 11, 34, 2, 0},
}};

// A number outside [lo, hi] becomes the text 1: '1' then `nuls` NUL bytes.
void check_number(SettingsRecord& rec, int field, int lo, int hi, int nuls) {
  const int n = rec.number(field);
  if (n >= lo && n <= hi) return;
  unsigned char* f = rec.field(field);
  f[0] = '1';
  for (int i = 1; i <= nuls; ++i) f[i] = 0;
}

void check_flag(SettingsRecord& rec, int field) {
  unsigned char& b = rec.field(field)[0];
  b = (b == 'Y' || b == 'y') ? 'Y' : 'N';
}

void check(SettingsRecord& rec, const DialogEntry& e) {
  switch (e.letter) {
    case 'T':
      check_number(rec, e.field, 1, 32, 2);
      break;
    case 'E':
      check_number(rec, e.field, 1, 9999, 3);
      break;
    case 'A':
    case 'N':
      check_flag(rec, e.field);
      break;
    default:
      break;
  }
}

void show_fields(Station& st) {
  for (const DialogEntry& e : kCycle) {
    st.con.set_position(e.row, e.col);
    const unsigned char* f = st.settings.field(e.field);
    for (int i = 0; i < e.shown; ++i) st.con.std_glyph(f[i] != 0 ? f[i] : ' ');
  }
}

}  // namespace

void settings_dialog(Station& st) {
  // The lock is taken by an exclusive create, the safe form of "test, then
  // create (code 5)". A lock that cannot be created at all (read-only
  // directory) is treated as a create that failed unnoticed: the user edits.
  if (files::try_create_exclusive(st.dir, kInUseFlag) == files::Exclusive::present) {
    st.con.std_write(kInUseMessage);
    return;
  }
  load_settings(st, true);
  show_fields(st);

  std::int16_t status = kEditUp;
  std::size_t index = 0;
  for (;;) {
    if (status == kEditUp) index = index == 0 ? kCycle.size() - 1 : index - 1;
    if (status == kEditDown) index = index + 1 == kCycle.size() ? 0 : index + 1;
    const DialogEntry& e = kCycle[index];
    st.con.set_cursor_shape(screen::kCursorBlock);
    status =
        edit_field(st, static_cast<std::int16_t>(e.row), static_cast<std::int16_t>(e.col),
                   static_cast<std::int16_t>(e.last_index), static_cast<std::int16_t>(e.field));
    check(st.settings, e);
    if (status == kEditEsc || status == kEditF10) break;
  }

  st.con.set_cursor_shape(screen::kCursorHidden);
  save_settings(st);
  flag_op(st.dir, kDeleteInUseFlag);  // released whether or not the save reached the file
}

}  // namespace karvold::settings
