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

// Odd codes create, even codes delete: 1/2 "flag.srt", 3/4 "flag.fin",
// 5/6 "flag.use", 7/8 "getnum.hld". Any other code does nothing. A create
// leaves an existing file unchanged; a delete happens only when the file exists.
void flag_op(const files::SharedDir& dir, std::int16_t code);

// Takes the next number from "number.ini" under the "getnum.hld" hold file
// into st.station_number. The hold is taken by an exclusive create; when it is
// present already the station gets no number (the text stays empty) and
// nothing is touched. Prints "\n everything OK" through standard output, or
// "\n Invalid Test " and waits for a key when "number.ini" cannot be opened
// (the number is then the buffer's value plus one, and nothing is stored).
void take_station_number(Station& st);

}  // namespace karvold::settings
