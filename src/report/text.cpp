// report/text.cpp - control-free text, character widths.
#include "report/text.hpp"

#include <cstdint>

#include "files/cp437.hpp"
#include "results/clean_text.hpp"

namespace karvold::report {

namespace {

// C0 controls, DEL and the C1 range 0x80 to 0x9F.
bool is_control(char32_t c) {
  return c < 0x20 || (c >= 0x7F && c < 0xA0);
}

}  // namespace

std::string cp437_to_utf8(std::string_view bytes) {
  // The table gives the control bytes glyphs (a face, an arrow), which would
  // pass for text; here they are controls, so they become '?' first.
  std::string text(bytes);
  // Only bytes below 0x80 are tested: in CP437 the bytes 0x80 to 0x9F are letters, which
  // is_control would take for C1 controls.
  for (char& c : text)
    if (static_cast<unsigned char>(c) < 0x80 && is_control(static_cast<unsigned char>(c))) c = '?';
  return files::cp437_to_utf8(text);
}

std::string printable(std::string_view s) {
  return results::clean_text(s);
}

bool valid_utf8(std::string_view s) {
  return results::valid_utf8(s);
}

std::string record_text(std::string_view bytes) {
  // Kept as UTF-8 only if valid and utf8_to_cp437 yields nothing for it; all else is read as CP437
  // bytes.
  if (!files::utf8_to_cp437(bytes) && valid_utf8(bytes)) return printable(bytes);
  return cp437_to_utf8(bytes);
}

// Counts every byte but UTF-8 continuation bytes, so a two-byte letter counts once.
std::size_t text_width(std::string_view s) {
  std::size_t w = 0;
  for (char ch : s)
    if ((static_cast<unsigned char>(ch) & 0xC0) != 0x80) ++w;
  return w;
}

namespace {

// Byte length of the first `chars` characters.
std::size_t prefix_bytes(std::string_view s, std::size_t chars) {
  std::size_t i = 0, seen = 0;
  while (i < s.size()) {
    if ((static_cast<unsigned char>(s[i]) & 0xC0) != 0x80) {
      // Stops at a lead byte, so a cut never splits a character.
      if (seen == chars) break;
      ++seen;
    }
    ++i;
  }
  return i;
}

}  // namespace

// With width 5, "abcdefg" gives "abcd~" and "abc" gets two spaces; width 0 gives an empty string.
std::string fit(std::string_view s, std::size_t width) {
  std::string out;
  const std::size_t w = text_width(s);
  if (w > width) {
    out.assign(s.substr(0, prefix_bytes(s, width > 0 ? width - 1 : 0)));
    if (width > 0) out += '~';
  } else {
    out.assign(s);
    out.append(width - w, ' ');
  }
  return out;
}

std::vector<std::string> wrap(std::string_view s, std::size_t width, std::size_t max_lines) {
  std::vector<std::string> lines;
  while (!s.empty() && s.front() == ' ') s.remove_prefix(1);
  // Blank text leaves the list empty; table_group then shows "-".
  while (!s.empty() && lines.size() < max_lines) {
    if (text_width(s) <= width) {
      lines.emplace_back(s);
      break;
    }
    // The last line allowed takes all the remaining text, cut by fit with '~'.
    if (lines.size() + 1 == max_lines) {
      std::string last = fit(s, width);
      lines.push_back(last);
      break;
    }
    std::size_t cut = prefix_bytes(s, width);
    // Looks one byte past the cut, so "abc def" at width 3 breaks after "abc"; a word longer than
    // the width is split.
    const std::size_t space = s.substr(0, cut + 1).rfind(' ');
    if (space != std::string_view::npos && space > 0) cut = space;
    lines.emplace_back(s.substr(0, cut));
    s.remove_prefix(cut);
    while (!s.empty() && s.front() == ' ') s.remove_prefix(1);
  }
  // A break at the last of several spaces leaves the earlier ones on the line.
  for (std::string& l : lines)
    while (!l.empty() && l.back() == ' ') l.pop_back();
  return lines;
}

std::string ascii_lower(std::string_view text) {
  std::string out(text);
  for (char& c : out)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return out;
}

}  // namespace karvold::report
