// settings/coordination.hpp - the files through which stations meet: the
// marker files, the station counter, flag_op and take_station_number.
#pragma once
#include <array>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <random>
#include <string>
#include <thread>

#include "files/dos_files.hpp"
#include "files/share_files.hpp"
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

// What a backend's station does while it holds "getnum.hld": nothing here
// (the POSIX station has the hold removed on a signal).
struct NoHoldDuty {
  void held() {}
  void released() {}
};

// The numbering rule itself, on any backend (take_station_number is this on
// the station's directory): the hold by an exclusive create, tried for
// kNumberHoldWaitMs at random 1-50 ms pauses; "number.ini" read as a DOS
// text-mode read of 3 bytes into `number` (bytes past what was read keep
// what they held), counted up, written back as 3 text-mode bytes; the hold
// deleted. `duty` is told when the hold is taken and before it is given back.
template <files::ShareFiles B, class Duty = NoHoldDuty>
NumberOutcome take_station_number_on(B& share, std::array<char, 8>& number, Duty duty = {}) {
  // The safe form of "test, then create (code 7)": two stations starting
  // together cannot both pass. A hold that cannot be created (read-only
  // directory) is no hold: the station goes on as after a create that failed
  // unnoticed.
  files::Exclusive hold;
  {
    const auto deadline =
        std::chrono::steady_clock::now() + std::chrono::milliseconds(kNumberHoldWaitMs);
    std::minstd_rand rng(std::random_device{}());
    std::uniform_int_distribution<int> pause_ms(1, 50);
    for (;;) {
      hold = share.create_exclusive(kNumberHold);
      if (hold != files::Exclusive::present || std::chrono::steady_clock::now() >= deadline) break;
      std::this_thread::sleep_for(std::chrono::milliseconds(pause_ms(rng)));
    }
  }
  if (hold == files::Exclusive::present) return NumberOutcome::hold_stayed;
  const bool ours = hold == files::Exclusive::created;
  if (ours) duty.held();
  char* buf = number.data();
  bool failed = false;
  {
    typename B::File f;
    failed = share.open(kNumberFile, files::ShareOpen::read_write_create, f) != 0;
    if (!failed) {
      // Text mode: CR LF reads as LF (a CR last is paired with the next
      // byte), and byte 26 ends the data.
      unsigned char raw[3];
      const std::int64_t got = share.read_at(f, raw, sizeof raw, 0);
      std::size_t k = 0;
      for (std::int64_t i = 0; i < got; ++i) {
        const unsigned char c = raw[i];
        if (c == 26) break;
        if (c == '\r') {
          unsigned char next = 0;
          const bool lf = i + 1 < got ? raw[i + 1] == '\n'
                                      : share.read_at(f, &next, 1, got) == 1 && next == '\n';
          if (lf) {
            buf[k++] = '\n';
            ++i;
            continue;
          }
        }
        buf[k++] = static_cast<char>(c);
      }
    }
    const auto* p = reinterpret_cast<const unsigned char*>(buf);
    const int value = read_number(p, p + number.size()) + 1;
    std::snprintf(buf, number.size(), "%d", value);
    if (!failed) {
      std::string text;
      for (std::size_t i = 0; i < 3; ++i) {
        if (buf[i] == '\n') text += '\r';
        text += buf[i];
      }
      (void)share.write_at(f, text.data(), text.size(), 0);
      share.close(f);
    }
  }
  if (ours) {
    (void)share.unlink(kNumberHold);
    duty.released();
  }
  return failed ? NumberOutcome::counter_refused : NumberOutcome::taken;
}

// The interactive station's words for the outcome: "\n everything OK"
// through standard output; "\n Invalid Test ", then a key; or
// kNoNumberMessage, then a key.
void show_number_outcome(screen::Console& con, NumberOutcome outcome);

}  // namespace karvold::settings
