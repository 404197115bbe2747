// screen/text_format.hpp - printf-style formatting into a caller's buffer, for
// the screen's formatted writes and the report's lines. No allocation.
#pragma once
#include <cstdarg>
#include <cstddef>
#include <string_view>

namespace karvold::screen {

// Formats into `buf` (of `size` bytes) and returns the text, cut short where
// it does not fit; empty on a formatting error.
[[gnu::format(printf, 3, 0)]] std::string_view format_text(char* buf, std::size_t size,
                                                           const char* format, va_list ap);

}  // namespace karvold::screen
