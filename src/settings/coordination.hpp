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
// flag_op, telling how it went: 0 when the marker is afterwards as asked (a
// create: the name exists, whatever made it), otherwise the errno of the
// failed create or delete.
int flag_op_checked(const files::SharedDir& dir, std::int16_t code);

// How long a starting station tries for the "getnum.hld" hold while another
// station has it, pausing a random 1-50 ms between tries.
inline constexpr int kNumberHoldWaitMs = 2000;
inline constexpr const char* kNoNumberMessage =
    "\n No station number: \"getnum.hld\" stayed present for 2 seconds (%s).\n"
    " Loads of this station will show \" Invalid Test \". Press a key.";

// How taking the station number went.
enum class NumberOutcome {
  taken,            // from "number.ini", which was counted up
  counter_refused,  // "number.ini" cannot be opened: the number is 1, nothing stored
  hold_stayed,      // "getnum.hld" stayed present: no number
};

// Takes the next number from "number.ini" under the "getnum.hld" hold file
// into st.station_number. The hold is taken by an exclusive create; while it
// is present the station tries again for kNumberHoldWaitMs; when it is still
// present the station gets no number (the text stays empty) and nothing is
// touched. When "number.ini" cannot be opened (no regular file, a read-only
// share) the number is the buffer's value plus one, and nothing is stored. A
// signal while the hold is taken removes it. Shows nothing: the face shows the
// outcome (show_number_outcome at the interactive station).
NumberOutcome take_station_number(Station& st);

// The interactive station's words for the outcome: "\n everything OK"
// through standard output; "\n Invalid Test ", then a key; or
// kNoNumberMessage, then a key.
void show_number_outcome(screen::Console& con, NumberOutcome outcome);

}  // namespace karvold::settings
