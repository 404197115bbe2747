// settings/settings_record.hpp - the shared settings: ten 40-byte text fields
// that are the byte image of "file.ini", and the one rule for reading numbers.
#pragma once
#include <array>
#include <cstddef>
#include <cstdint>
#include <string>

namespace karvold::settings {

inline constexpr std::size_t kFieldSize = 40;
inline constexpr std::size_t kFieldCount = 10;
inline constexpr std::size_t kRecordSize = kFieldSize * kFieldCount;
inline constexpr const char* kSettingsFile = "file.ini";

// Field numbers; 6, 8 and 9 are reserved.
inline constexpr int evaluator_name = 0;
inline constexpr int lan_description = 1;
inline constexpr int timed_file_size = 2;
inline constexpr int alarm_flag = 3;
inline constexpr int print_load_blocks = 4;
inline constexpr int load_wait_flag = 5;
inline constexpr int workstation_comment = 7;

// Skips blanks and tabs, takes one optional sign and the leading digits up to
// the first other byte (or `end`); formed in 32 bits, the low 16 bits taken as
// signed. No digits give 0.
std::int16_t read_number(const unsigned char* begin, const unsigned char* end);

struct SettingsRecord {
  std::array<unsigned char, kRecordSize> bytes{};  // zero-filled at start

  unsigned char* field(int k) { return bytes.data() + kFieldSize * static_cast<std::size_t>(k); }
  const unsigned char* field(int k) const {
    return bytes.data() + kFieldSize * static_cast<std::size_t>(k);
  }
  // The field's text: up to its first NUL, which may lie in a later field
  // (a field without a NUL reads on), at most to the record's end.
  std::string text(int k) const;
  // The field's number by read_number.
  std::int16_t number(int k) const { return read_number(field(k), bytes.data() + kRecordSize); }
  // The first byte of a one-letter flag field.
  unsigned char flag(int k) const { return field(k)[0]; }
};

}  // namespace karvold::settings
