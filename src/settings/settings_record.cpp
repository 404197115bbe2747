// settings/settings_record.cpp - the number rule and field texts.
#include "settings/settings_record.hpp"

#include <algorithm>

namespace karvold::settings {

std::int16_t read_number(const unsigned char* p, const unsigned char* end) {
  while (p < end && (*p == ' ' || *p == '\t')) ++p;
  bool negative = false;
  if (p < end && (*p == '+' || *p == '-')) negative = (*p++ == '-');
  std::uint32_t value = 0;  // formed in 32 bits, wrapping; the low 16 bits count
  while (p < end && *p >= '0' && *p <= '9')
    value = value * 10u + static_cast<std::uint32_t>(*p++ - '0');
  if (negative) value = 0u - value;
  return static_cast<std::int16_t>(static_cast<std::uint16_t>(value & 0xFFFFu));
}

std::string SettingsRecord::text(int k) const {
  const unsigned char* begin = field(k);
  const unsigned char* end = bytes.data() + kRecordSize;
  const unsigned char* nul = std::find(begin, end, 0);
  return std::string(begin, nul);
}

}  // namespace karvold::settings
