// load/load_menu.cpp - the load menu's entry, bar and key loop.
#include "load/load_menu.hpp"

#include <cstdio>

#include "load/load_screens.hpp"
#include "screen/blocks.hpp"
#include "settings/settings_file.hpp"

namespace karvold::load {

namespace {
// The bars lie inside the box's frame; their labels stand where the box's are.
constexpr int kBarLeft = kBoxLeft + 1, kBarRight = 64;
constexpr int kLabelCol = kLabelColumn - 1;
constexpr int kPrintLabelLength = static_cast<int>(kLoadItems[kPrintItem].label.size());
// On the bar the size stands one column further right than in the box.
constexpr int kSizeCol = kLabelCol + kPrintLabelLength + 1;
constexpr int kLastItem = static_cast<int>(kLoadItems.size()) - 1;
}  // namespace

std::string print_size_text(const settings::SettingsRecord& record) {
  const std::int32_t blocks = record.number(settings::print_load_blocks);
  const std::uint32_t bytes = static_cast<std::uint32_t>(blocks) * 10240u;
  char text[16];
  std::snprintf(text, sizeof text, "%lu B", static_cast<unsigned long>(bytes));
  return text;
}

void paint_load_item(screen::Screen& s, const LoadItem& item, bool highlighted,
                     const std::string& size_text) {
  screen::open_window(s, item.bar_row, kBarLeft, item.bar_row, kBarRight,
                      highlighted ? screen::kWhite : screen::kBlack,
                      highlighted ? screen::kBlack : screen::kWhite);
  s.clear_window();
  // Row 0 clamps to the bar's only row.
  s.set_position(0, kLabelCol);
  s.write_text(item.label);
  if (&item == &kLoadItems[kPrintItem]) {
    s.set_position(0, kSizeCol);
    s.write_text(size_text);
  }
}

void load_menu(settings::Station& st, measure::IntervalTimer& timer) {
  screen::Console& con = st.con;
  settings::load_settings(st, false);
  std::string size_text = print_size_text(st.settings);
  // Behind the colon of "   Print Server Load:" in the box.
  con.set_position(kLoadTexts[kPrintItem].row, kLabelColumn + kPrintLabelLength);
  con.write_text(size_text);

  int selection = 0;
  int key = kLoadItems[0].hotkey;  // enters item 0 at once
  bool read_next_key = false;
  for (;;) {
    if (key == screen::kKeyEsc) return;
    // Codes, not key kinds: a typed 'H' or 'P' moves the bar like Up and Down.
    if (key == screen::kScanUp) selection = selection == 0 ? kLastItem : selection - 1;
    if (key == screen::kScanDown) selection = selection == kLastItem ? 0 : selection + 1;
    // Whatever the key was, the selected item is entered (its hotkey is the key).
    const LoadItem& item = kLoadItems[static_cast<std::size_t>(selection)];
    con.set_cursor_shape(screen::kCursorBlock);
    if (selection == kPrintItem) size_text = print_size_text(st.settings);
    paint_load_item(con, item, true, size_text);
    key = con.read_key();
    if (key == screen::kKeyEnter) {
      read_next_key = true;
      if (item.entry(st, timer) == LoadOutcome::leave) return;
    } else {
      read_next_key = false;
    }
    paint_load_item(con, item, false, size_text);
    if (read_next_key) key = con.read_key();
  }
}

}  // namespace karvold::load
