// settings/field_editor.cpp - key handling of the field editor.
#include "settings/field_editor.hpp"

#include <algorithm>

namespace karvold::settings {

namespace {
constexpr int kEndOfData = 26;  // Ctrl-Z
}  // namespace

std::int16_t edit_field(Station& st, std::int16_t row, std::int16_t column, std::int16_t last_index,
                        std::int16_t field) {
  screen::Console& con = st.con;
  auto& bytes = st.settings.bytes;
  const int f = std::clamp<int>(field, 0, static_cast<int>(kFieldCount) - 1);
  const int base = f * static_cast<int>(kFieldSize);
  const int last = std::clamp<int>(last_index, 0, static_cast<int>(kRecordSize) - 1 - base);
  auto at = [&](int p) -> unsigned char& { return bytes[static_cast<std::size_t>(base + p)]; };

  int p = 0;
  con.set_position(row, column);
  for (;;) {
    const int key = con.read_key();
    if (key == 0) {
      switch (con.read_key()) {
        case screen::kScanF10:
          return kEditF10;
        case screen::kScanUp:
          return kEditUp;
        case screen::kScanDown:
          return kEditDown;
        case screen::kScanLeft:
          --p;
          break;
        case screen::kScanRight:
          ++p;
          break;
        case screen::kScanDelete: {
          for (int i = p; i < last; ++i) at(i) = at(i + 1);
          at(last) = ' ';
          // The redraw runs to the first NUL, which may lie past the field's
          // end; bytes are shown as glyphs, none with a control meaning.
          con.set_position(row, column + p);
          for (int i = base + p; i < static_cast<int>(kRecordSize); ++i) {
            const unsigned char c = bytes[static_cast<std::size_t>(i)];
            if (c == 0) break;
            con.write_glyph(c);
          }
          break;
        }
        default:
          break;
      }
    } else if (key == screen::kKeyBackspace) {
      con.std_glyph(' ');
      at(p) = ' ';
      --p;
    } else if (key == screen::kKeyEnter) {
      return kEditDown;
    } else if (key == screen::kKeyEsc) {
      return kEditEsc;
    } else if (key == kEndOfData) {
      // Ctrl-Z does nothing: byte 26 ends the data of a text-mode read, so
      // stored in a field it would cut "file.ini" short for every station.
    } else if (key >= 1 && key <= 255) {
      // Control characters are stored like any other and echoed as their
      // glyphs, so a typed Ctrl-G shows its glyph rather than ringing.
      const auto c = static_cast<unsigned char>(key);
      con.std_glyph(c);
      at(p) = c;
      ++p;
    }
    p = std::clamp(p, 0, last);
    con.set_position(row, column + p);
  }
}

}  // namespace karvold::settings
