// tests/support/record.hpp - settings records for fixtures: a field set from
// a text, a record with some fields set, and a record's bytes as a file image.
#pragma once
#include <algorithm>
#include <initializer_list>
#include <string>
#include <string_view>
#include <utility>

#include "settings/settings_record.hpp"

namespace karvold::testing {

// The field holds `text` from its first byte, NULs after it; a longer text
// runs on into the following fields, as bytes typed there would.
inline void set_field(settings::SettingsRecord& r, int field, std::string_view text) {
  unsigned char* f = r.field(field);
  std::fill(f, f + settings::kFieldSize, 0);
  std::copy(text.begin(), text.end(), f);
}

// A fresh record with the given fields set.
inline settings::SettingsRecord record_with(
    std::initializer_list<std::pair<int, std::string_view>> fields) {
  settings::SettingsRecord r;
  for (const auto& [field, text] : fields) set_field(r, field, text);
  return r;
}

// The record's 400 bytes, as "file.ini" holds them when no byte is an LF.
inline std::string file_image(const settings::SettingsRecord& r) {
  return std::string(r.bytes.begin(), r.bytes.end());
}

}  // namespace karvold::testing
