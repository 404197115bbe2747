// results/clean_text.cpp - control-free text and the CSV formula guard.
#include "results/clean_text.hpp"

namespace karvold::results {

namespace {

// Covers C0 below 0x20, then DEL and C1 from 0x7F to 0x9F. It takes code points, not bytes: in
// UTF-8 the bytes 0x80 to 0x9F also occur inside ordinary characters.
bool is_control(char32_t c) {
  return c < 0x20 || (c >= 0x7F && c < 0xA0);
}

// Decodes one code point at s[i]; returns its length, 0 for an invalid sequence.
std::size_t decode(std::string_view s, std::size_t i, char32_t& c) {
  const auto b = static_cast<unsigned char>(s[i]);
  std::size_t n = 0;
  if (b < 0x80) {
    c = b;
    return 1;
  }
  // 0xC0 and 0xC1 could only begin overlong forms, and 0xF5 upwards would pass U+10FFFF, so
  // neither is accepted as a lead byte.
  if (b >= 0xC2 && b < 0xE0) {
    n = 2;
    c = b & 0x1F;
  } else if (b >= 0xE0 && b < 0xF0) {
    n = 3;
    c = b & 0x0F;
  } else if (b >= 0xF0 && b < 0xF5) {
    n = 4;
    c = b & 0x07;
  } else {
    return 0;
  }
  if (i + n > s.size()) return 0;
  for (std::size_t k = 1; k < n; ++k) {
    const auto t = static_cast<unsigned char>(s[i + k]);
    if ((t & 0xC0) != 0x80) return 0;
    c = (c << 6) | (t & 0x3F);
  }
  // Refuses overlong forms, surrogates and values past the Unicode range. E0 80 AF decodes to
  // 0x2F, below 0x800, and is rejected. Two-byte forms need no test, as a lead of 0xC2 already
  // gives 0x80 or more.
  if ((n == 3 && c < 0x800) || (n == 4 && (c < 0x10000 || c > 0x10FFFF)) ||
      (c >= 0xD800 && c < 0xE000))
    return 0;
  return n;
}

}  // namespace

std::string clean_text(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  for (std::size_t i = 0; i < s.size();) {
    char32_t c = 0;
    const std::size_t n = decode(s, i, c);
    if (n == 0) {
      out += "\xEF\xBF\xBD";  // U+FFFD
      // Only one byte is skipped, so a valid character after a broken sequence survives: E2 82 41
      // becomes two U+FFFD and then "A".
      ++i;
      continue;
    }
    if (is_control(c))
      out += '?';
    else
      out.append(s.substr(i, n));
    i += n;
  }
  return out;
}

bool valid_utf8(std::string_view s) {
  for (std::size_t i = 0; i < s.size();) {
    char32_t c = 0;
    const std::size_t n = decode(s, i, c);
    if (n == 0) return false;
    i += n;
  }
  return true;
}

std::string csv_guard(std::string_view s) {
  // Only the first character decides, so "-5" becomes "'-5".
  const bool formula =
      !s.empty() && std::string_view("=+-@\t\r\n").find(s[0]) != std::string_view::npos;
  return formula ? "'" + std::string(s) : std::string(s);
}

}  // namespace karvold::results
