// The field editor: keys, positions, echo and the Delete redraw.
#include "settings/field_editor.hpp"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "screen/blocks.hpp"
#include "screen/scripted/scripted_console.hpp"
#include "station_fixture.hpp"

namespace karvold::settings {
namespace {

using screen::kScanDelete;
using screen::kScanDown;
using screen::kScanF10;
using screen::kScanLeft;
using screen::kScanRight;
using screen::kScanUp;

// A key script: ordinary keys as text, extended keys by scan code.
struct Key {
  bool extended;
  int code;
};
std::vector<Key> typed(const std::string& s) {
  std::vector<Key> out;
  for (char c : s) out.push_back({false, static_cast<unsigned char>(c)});
  return out;
}
std::vector<Key> operator+(std::vector<Key> a, const std::vector<Key>& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}
std::vector<Key> ext(int scan, int times = 1) {
  return std::vector<Key>(static_cast<std::size_t>(times), {true, scan});
}
std::vector<Key> key(int code) {
  return {{false, code}};
}

class FieldEditor : public ::testing::Test {
 protected:
  // The field's window: rows 5-10, columns 11-60, white on red, cleared.
  void SetUp() override {
    screen::open_window(con, 5, 11, 10, 60, 4, 15);
    con.clear_window();
  }
  void queue(const std::vector<Key>& keys) {
    for (const Key& k : keys) k.extended ? con.extended(k.code) : con.key(k.code);
  }
  std::int16_t edit(int last_index, int field, int row = 2, int col = 3) {
    return edit_field(st, static_cast<std::int16_t>(row), static_cast<std::int16_t>(col),
                      static_cast<std::int16_t>(last_index), static_cast<std::int16_t>(field));
  }
  void put(int field, const std::string& bytes) {
    unsigned char* f = st.settings.field(field);
    for (char c : bytes) *f++ = static_cast<unsigned char>(c);
  }
  std::string field_bytes(int field, std::size_t n) const {
    return std::string(reinterpret_cast<const char*>(st.settings.field(field)), n);
  }

  screen::ScriptedConsole con;
  Station st{con};
};

TEST_F(FieldEditor, KeysEditTheField) {
  struct Case {
    const char* name;
    std::string before;  // field 0's first bytes
    int last_index;
    std::vector<Key> keys;  // ended by the key that returns
    std::string after;      // field 0's first bytes afterwards (as many as `before`)
    int cursor;             // position under the cursor when the edit ended
  } cases[] = {
      {"typing overwrites", "hello", 25, typed("ab\r"), "abllo", 2},
      {"typing grows over NUL", std::string(5, '\0'), 25, typed("abc\r"), std::string("abc\0\0", 5),
       3},
      {"flag field: every key replaces position 0", std::string("\0\0", 2), 0, typed("xyz\r"),
       std::string("z\0", 2), 0},
      {"30 keys into 26 positions", std::string(27, '\0'), 25,
       typed("abcdefghijklmnopqrstuvwxyz0123\r"),
       "abcdefghijklmnopqrstuvwxy3" + std::string(1, '\0'), 25},
      {"Right at the last position", "ab", 1, ext(kScanRight, 3) + typed("X\r"), "aX", 1},
      {"Left at position 0", "ab", 1, ext(kScanLeft, 2) + typed("X\r"), "Xb", 1},
      {"Right then Left", "abcd", 25, ext(kScanRight, 2) + ext(kScanLeft) + typed("X\r"), "aXcd",
       2},
      {"Backspace blanks under the cursor and moves left", "abcd", 25,
       ext(kScanRight, 2) + key(8) + typed("\r"), "ab d", 1},
      {"Backspace at 0 blanks it and stays", "abcd", 25, key(8) + key(8) + typed("\r"), " bcd", 0},
      {"Backspace over NUL stores a space", std::string("a\0", 2), 25,
       ext(kScanRight) + key(8) + typed("\r"), "a ", 0},
      {"Delete closes up within the positions", "abcdef", 5,
       ext(kScanRight) + ext(kScanDelete) + typed("\r"), "acdef ", 1},
      {"Delete pulls a NUL in", std::string("abc\0\0\0", 6), 5, ext(kScanDelete) + typed("\r"),
       std::string("bc\0\0\0 ", 6), 0},
      {"Delete at the last position", "abcdef", 5,
       ext(kScanRight, 9) + ext(kScanDelete) + typed("\r"), "abcde ", 5},
      {"Delete in a flag field", "Y", 0, ext(kScanDelete) + typed("\r"), " ", 0},
      {"bytes after the last index stay", "abcdef", 2, typed("wxyz\r"), "wxzdef", 2},
      // Ctrl-Z (26) does nothing: a stored 26 would end every station's read
      // of "file.ini" there.
      {"control characters but Ctrl-Z are stored", std::string(3, '\0'), 25,
       key(1) + key(26) + key(7) + key(26) + typed("\r"), std::string("\x01\x07\0", 3), 2},
      {"high bytes are stored", std::string(2, '\0'), 25, key(0xe9) + key(0xff) + typed("\r"),
       "\xe9\xff", 2},
      {"unknown extended keys do nothing", "ab", 25, ext(59) + ext(71) + ext(82) + typed("\r"),
       "ab", 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    st.settings = SettingsRecord{};
    put(0, c.before);
    queue(c.keys);
    EXPECT_EQ(edit(c.last_index, 0), kEditDown);
    EXPECT_EQ(field_bytes(0, c.before.size()), c.after);
    EXPECT_EQ(con.text_row(), 2);
    EXPECT_EQ(con.text_col(), 3 + c.cursor);
    EXPECT_EQ(con.keys_left(), 0u);
    EXPECT_EQ(karvold::testing::record_bytes(st.settings).substr(kFieldSize),
              std::string(kRecordSize - kFieldSize, '\0'));
  }
}

TEST_F(FieldEditor, ReturnCodesAndTypedCharactersStay) {
  struct Case {
    const char* name;
    std::vector<Key> end;
    std::int16_t code;
  } cases[] = {
      {"ESC", key(27), kEditEsc},          {"Up", ext(kScanUp), kEditUp},
      {"Down", ext(kScanDown), kEditDown}, {"Enter", key(13), kEditDown},
      {"F10", ext(kScanF10), kEditF10},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    st.settings = SettingsRecord{};
    queue(typed("ab") + c.end + typed("z"));
    EXPECT_EQ(edit(25, 1), c.code);
    EXPECT_EQ(field_bytes(1, 3), std::string("ab\0", 3));
    EXPECT_EQ(con.keys_left(), 1u);  // nothing read past the ending key
    con.read_key();
  }
}

TEST_F(FieldEditor, EveryCallStartsAtTheFirstPosition) {
  put(2, "12");
  queue(ext(kScanRight) + ext(kScanDown));
  EXPECT_EQ(edit(2, 2), kEditDown);
  queue(typed("9\r"));
  EXPECT_EQ(edit(2, 2), kEditDown);
  EXPECT_EQ(field_bytes(2, 2), "92");
}

TEST_F(FieldEditor, CommentLineReachesTheNextField) {
  queue(typed(std::string(40, 'c') + "X") + typed("\r"));
  EXPECT_EQ(edit(40, workstation_comment), kEditDown);
  EXPECT_EQ(field_bytes(workstation_comment, kFieldSize), std::string(40, 'c'));
  EXPECT_EQ(st.settings.field(8)[0], 'X');
  EXPECT_EQ(st.settings.field(8)[1], 0);

  // Delete at position 39 takes field 8's first byte into position 39 and
  // puts a space into field 8's first byte.
  queue(ext(kScanRight, 39) + ext(kScanDelete) + typed("\r"));
  EXPECT_EQ(edit(40, workstation_comment), kEditDown);
  EXPECT_EQ(st.settings.field(workstation_comment)[39], 'X');
  EXPECT_EQ(st.settings.field(8)[0], ' ');
  EXPECT_EQ(st.settings.field(8)[1], 0);
}

TEST_F(FieldEditor, EchoKeepsTheCellColoursAndShowsGlyphs) {
  queue(typed("A") + key(7) + key(10) + key(27));
  EXPECT_EQ(edit(25, 0, 2, 3), kEditEsc);
  // Window row 2, column 3 is screen row 6, column 13.
  const screen::Cell a = con.cell(6, 13);
  EXPECT_EQ(a.ch, 'A');
  EXPECT_EQ(a.bg, 4);
  EXPECT_EQ(a.fg, 15);
  EXPECT_EQ(con.cell(6, 14).ch, 7);   // the glyph, not a bell
  EXPECT_EQ(con.cell(6, 15).ch, 10);  // the glyph, not a new line
  EXPECT_EQ(con.bells(), 0);
  EXPECT_EQ(con.row_text(7, 11, 60), std::string(50, ' '));
}

TEST_F(FieldEditor, DeleteRedrawsUpToTheFirstNulBeyondTheField) {
  // Field 0 holds 40 bytes without a NUL and field 1 goes on with "tail".
  put(0, std::string(30, 'a') + "bcdefghij\n");
  put(1, "tail");
  con.set_text_colour(14);  // the redraw uses the window colours in force
  queue(ext(kScanRight, 3) + ext(kScanDelete) + key(13));
  EXPECT_EQ(edit(5, 0, 1, 20), kEditDown);
  EXPECT_EQ(field_bytes(0, 7), "aaaaa a");
  // From position 3 on: 41 bytes, shown as glyphs (the LF too) with the
  // window output, which wraps at the window's right edge (column 60).
  const std::string shown = "aa " + std::string(24, 'a') + "bcdefghij\n" + "tail";
  const std::string screen_text = con.row_text(5, 33, 60) + con.row_text(6, 11, 24);
  EXPECT_EQ(screen_text, shown + " ");  // nothing after the NUL
  EXPECT_EQ(con.cell(5, 33).fg, 14);
  EXPECT_EQ(con.cell(5, 30).fg, 15);  // before the cursor: untouched
  EXPECT_EQ(con.text_row(), 1);       // the cursor is back at the position
  EXPECT_EQ(con.text_col(), 23);
}

TEST_F(FieldEditor, CursorShapeIsTheCallersAndTheRecordIsNeverLeft) {
  con.set_cursor_shape(screen::kCursorBlock);
  // Field 9 with 41 positions would reach past the record: the editor stops
  // at its last byte.
  queue(typed(std::string(45, 'q')) + ext(kScanDelete) + key(13));
  EXPECT_EQ(edit(40, 9), kEditDown);
  EXPECT_EQ(con.cursor_shape(), screen::kCursorBlock);
  EXPECT_EQ(field_bytes(9, kFieldSize), std::string(39, 'q') + " ");
  EXPECT_EQ(karvold::testing::record_bytes(st.settings).substr(0, 360), std::string(360, '\0'));
}

}  // namespace
}  // namespace karvold::settings
