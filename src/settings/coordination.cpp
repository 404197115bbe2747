// settings/coordination.cpp - marker files and station numbering.
#include "settings/coordination.hpp"

#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <random>
#include <thread>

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
// The hold, tried until it is taken, cannot be made, or kNumberHoldWaitMs
// has passed; random pauses keep stations started together from retrying in
// step.
files::Exclusive take_hold(const files::SharedDir& dir) {
  const auto deadline =
      std::chrono::steady_clock::now() + std::chrono::milliseconds(kNumberHoldWaitMs);
  std::minstd_rand rng(std::random_device{}());
  std::uniform_int_distribution<int> pause_ms(1, 50);
  for (;;) {
    const files::Exclusive e = files::try_create_exclusive(dir, kNumberHold);
    if (e != files::Exclusive::present || std::chrono::steady_clock::now() >= deadline) return e;
    std::this_thread::sleep_for(std::chrono::milliseconds(pause_ms(rng)));
  }
}
}  // namespace

NumberOutcome take_station_number(Station& st) {
  // The hold file is taken by an exclusive create: the safe form of "test,
  // then create (code 7)", so two stations starting together cannot both
  // pass. A hold that cannot be created (read-only directory) is no hold:
  // the station goes on as after a create that failed unnoticed.
  const files::Exclusive hold = take_hold(st.dir);
  if (hold == files::Exclusive::present) return NumberOutcome::hold_stayed;
  // A signal while the hold is ours gives it back.
  const int owned = hold == files::Exclusive::created
                        ? files::own_marker(st.dir.fd(), kNumberHold, files::MarkerDuty::remove)
                        : -1;
  char* buf = st.station_number.data();
  bool failed = false;
  {
    files::Fd fd = files::open_rw_create(st.dir, kNumberFile);
    failed = !fd.ok();
    if (fd.ok()) files::text_read(fd.get(), buf, 3);
    const auto* p = reinterpret_cast<const unsigned char*>(buf);
    const int value = read_number(p, p + st.station_number.size()) + 1;
    std::snprintf(buf, st.station_number.size(), "%d", value);
    if (fd.ok()) {
      ::lseek(fd.get(), 0, SEEK_SET);
      files::text_write(fd.get(), buf, 3);
    }
  }
  flag_op(st.dir, kDeleteNumberHold);
  files::disown_marker(owned);
  return failed ? NumberOutcome::counter_refused : NumberOutcome::taken;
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
