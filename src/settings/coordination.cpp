// settings/coordination.cpp - marker files and station numbering.
#include "settings/coordination.hpp"

#include <unistd.h>

#include <cerrno>
#include <cstdio>

#include "files/owned_markers.hpp"

namespace karvold::settings {

namespace {
constexpr const char* kMarkers[] = {kStartFlag, kFinishFlag, kInUseFlag, kNumberHold};
constexpr const char* kNumberTaken = "\n everything OK";
}  // namespace

void flag_op(const files::SharedDir& dir, std::int16_t code) {
  flag_op_checked(dir, code);
}

int flag_op_checked(const files::SharedDir& dir, std::int16_t code) {
  if (code < 1 || code > 8) return 0;
  const char* name = kMarkers[(code - 1) / 2];
  if (code % 2 == 1) {
    files::Fd fd = files::open_rw_create(dir, name);
    if (fd.ok()) return 0;
    const int err = errno;
    // A marker is its name: a FIFO or directory of that name is seen as well.
    return files::exists(dir, name) ? 0 : err;
  }
  if (!files::exists(dir, name)) return 0;
  if (::unlinkat(dir.fd(), name, 0) == 0) return 0;
  const int err = errno;
  return files::exists(dir, name) ? err : 0;
}

namespace {
// The hold is given back on a signal while this station has it.
struct RemoveHoldOnSignal {
  const files::SharedDir& dir;
  int owned = -1;
  void held() { owned = files::own_marker(dir.fd(), kNumberHold, files::MarkerDuty::remove); }
  void released() { files::disown_marker(owned); }
};
}  // namespace

NumberOutcome take_station_number(Station& st) {
  files::PosixShare share(st.dir);
  return take_station_number_on(share, st.station_number, RemoveHoldOnSignal{st.dir});
}

void show_number_outcome(screen::Console& con, NumberOutcome outcome) {
  switch (outcome) {
    case NumberOutcome::taken:
      con.std_write(kNumberTaken);
      return;
    case NumberOutcome::counter_refused:
      // The key is awaited with the hold released: other stations go on meanwhile.
      con.std_write(kInvalidTest);
      con.read_key();
      return;
    case NumberOutcome::hold_stayed:
      con.std_printf(kNoNumberMessage, files::error_text(EEXIST));
      con.read_key();
      return;
  }
}

}  // namespace karvold::settings
