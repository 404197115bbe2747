// settings/coordination.hpp - the files through which stations meet: the
// marker files, the station counter, flag_op and take_station_number.
#pragma once
#include <cstdint>

#include "files/dos_files.hpp"
#include "settings/station.hpp"

namespace karvold::settings {

inline constexpr const char* kStartFlag = "flag.srt";
inline constexpr const char* kFinishFlag = "flag.fin";
inline constexpr const char* kInUseFlag = "flag.use";
inline constexpr const char* kNumberHold = "getnum.hld";
inline constexpr const char* kNumberFile = "number.ini";

// Shown when "number.ini" cannot be opened, and by a load whose private file
// cannot be opened.
inline constexpr const char* kInvalidTest = "\n Invalid Test ";

// flag_op's codes. Odd codes create, even codes delete.
enum FlagCode : std::int16_t {
  kCreateStartFlag = 1,  // "flag.srt"
  kDeleteStartFlag = 2,
  kCreateFinishFlag = 3,  // "flag.fin"
  kDeleteFinishFlag = 4,
  kCreateInUseFlag = 5,  // "flag.use"
  kDeleteInUseFlag = 6,
  kCreateNumberHold = 7,  // "getnum.hld"
  kDeleteNumberHold = 8,
};

// Any other code does nothing. A create leaves an existing file unchanged; a
// delete happens only when the file exists.
void flag_op(const files::SharedDir& dir, std::int16_t code);

// Takes the next number from "number.ini" under the "getnum.hld" hold file
// into st.station_number. The hold is taken by an exclusive create; when it is
// present already the station gets no number (the text stays empty) and
// nothing is touched. Prints "\n everything OK" through standard output, or
// "\n Invalid Test " and waits for a key when "number.ini" cannot be opened
// (the number is then the buffer's value plus one, and nothing is stored).
void take_station_number(Station& st);

}  // namespace karvold::settings
