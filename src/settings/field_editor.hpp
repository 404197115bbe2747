// settings/field_editor.hpp - the one-line, overwrite-only editor of a field
// of the settings record. Edits the record in place while echoing at the
// cursor; validates nothing, never saves, never changes the cursor shape.
#pragma once
#include <cstdint>

#include "settings/station.hpp"

namespace karvold::settings {

// How the user left the field.
inline constexpr std::int16_t kEditEsc = 1;   // ESC
inline constexpr std::int16_t kEditUp = 3;    // Up: the previous field
inline constexpr std::int16_t kEditDown = 4;  // Down or Enter: the next field
inline constexpr std::int16_t kEditF10 = 7;   // F10

// Edits positions 0..last_index of field `field` of st.settings, position p
// being record byte 40 * field + p; a last index of 40 reaches the first byte
// of the next field. `row` and `column` place position 0 in the current text
// window. Returns one of the four codes above, only on their keys.
//
//   st.con.set_cursor_shape(screen::kCursorBlock);
//   std::int16_t code = edit_field(st, 11, 34, 0, load_wait_flag);
//
// A field outside 0-9 or a last index past the record's end is narrowed to
// the record, so the editor never writes outside it.
std::int16_t edit_field(Station& st, std::int16_t row, std::int16_t column, std::int16_t last_index,
                        std::int16_t field);

}  // namespace karvold::settings
