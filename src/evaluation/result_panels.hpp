// evaluation/result_panels.hpp - the red panels, one per block size of the
// plan with a result per operation, side by side in the lower part of the screen.
// Reads the matrices; draws into the screen model only.
#pragma once
#include <algorithm>
#include <array>
#include <string_view>

#include "evaluation/transfer_engine.hpp"
#include "screen/screen.hpp"

namespace karvold::evaluation {

struct PanelSpec {
  int top, left, bottom, right;  // screen rectangle of the panel window
  std::string_view title;        // written on the top border at (1, 6)
};

inline constexpr std::array<PanelSpec, results::kBlockCount> kPanels{{
    {10, 2, 25, 26, "512 Byte Blocks"},
    {10, 29, 25, 53, "4K  Byte Blocks"},
    {10, 56, 25, 79, "16K Byte Blocks"},  // one column narrower: ends at column 79
}};

// A panel per block size of the plan, none left out.
static_assert(std::all_of(kPanels.begin(), kPanels.end(),
                          [](const PanelSpec& p) { return !p.title.empty(); }));

// Where an operation's three lines stand: its name (the plan's panel form),
// its rate and its time.
struct PanelLines {
  int name_row, rate_row, time_row;
};

// Indexed by operation. The random write's time line lies on the bottom border.
inline constexpr std::array<PanelLines, results::kOperationCount> kPanelLines{{
    {2, 3, 4},
    {6, 7, 8},
    {10, 11, 12},
    {14, 15, 16},
}};

inline constexpr int kPanelTextColumn = 5;

// Draws the panel of a block index and leaves it the current window.
void show_block_panel(screen::Screen& s, const Evaluation& ev, int block_index);
// The lines of the current window from the matrices, then one bell.
void write_panel_lines(screen::Screen& s, const Evaluation& ev, int block_index);

}  // namespace karvold::evaluation
