// screen/text_format.cpp - the one vsnprintf wrapper.
#include "screen/text_format.hpp"

#include <cstdio>

namespace karvold::screen {

// Formats with vsnprintf and derives the view's length from its return value, the untruncated
// length: 12 characters into 8 bytes give a view of 7.
std::string_view format_text(char* buf, std::size_t size, const char* format, va_list ap) {
  const int n = std::vsnprintf(buf, size, format, ap);
  if (n <= 0 || size == 0) return {};
  const auto len = static_cast<std::size_t>(n);
  return std::string_view(buf, len < size ? len : size - 1);
}

}  // namespace karvold::screen
