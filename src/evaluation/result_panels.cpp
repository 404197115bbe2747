// evaluation/result_panels.cpp - panel drawing from the panel table.
#include "evaluation/result_panels.hpp"

#include "screen/blocks.hpp"

namespace karvold::evaluation {

// The block index picks both the panel and the matrix row and is not range-checked, so it must be
// 0 to 2.
void show_block_panel(screen::Screen& s, const Evaluation& ev, int block_index) {
  const PanelSpec& p = kPanels[static_cast<std::size_t>(block_index)];
  screen::open_window(s, p.top, p.left, p.bottom, p.right, screen::kRed, screen::kWhite);
  s.clear_window();
  screen::draw_frame(s, p.top, p.left, p.bottom, p.right);
  // The title shares row 1 with the top border, so it follows the frame, which would otherwise
  // overwrite it.
  s.set_position(1, 6);
  s.write_text(p.title);
  write_panel_lines(s, ev, block_index);
}

// Rows and columns count from the current window's corner, so that block's panel must already be
// open.
void write_panel_lines(screen::Screen& s, const Evaluation& ev, int block_index) {
  const auto b = static_cast<std::size_t>(block_index);
  for (std::size_t op = 0; op < kPanelLines.size(); ++op) {
    const PanelLines& line = kPanelLines[op];
    s.set_position(line.name_row, kPanelTextColumn);
    s.write_text(results::kOperations[op].panel);
    // Megabits per second and seconds: the single-precision factor 0.001.
    const float mbits = ev.rate_matrix[b][op] * 0.001f;
    const float seconds = ev.time_matrix[b][op] * 0.001f;
    s.set_position(line.rate_row, kPanelTextColumn);
    s.write_printf("Mbits/sec %.4f", static_cast<double>(mbits));
    // For the random write this is row 16, the last of a panel spanning screen rows 10 to 25, so
    // the text replaces part of the border.
    s.set_position(line.time_row, kPanelTextColumn);
    s.write_printf("Seconds   %.4f", static_cast<double>(seconds));
  }
  s.console_char(7);
}

}  // namespace karvold::evaluation
