// screen/cp437.hpp - the code page 437 glyphs for the screen's backends. The
// table itself lives in files/cp437.hpp, below both the screen and the
// results records; this header keeps the screen's names for it.
#pragma once
#include "files/cp437.hpp"

namespace karvold::screen {

using files::cp437_to_unicode;
using files::unicode_to_cp437;

}  // namespace karvold::screen
