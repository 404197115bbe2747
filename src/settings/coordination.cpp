// settings/coordination.cpp - marker files and station numbering.
#include "settings/coordination.hpp"

#include <unistd.h>

#include <cstdio>

namespace karvold::settings {

namespace {
constexpr const char* kMarkers[] = {kStartFlag, kFinishFlag, kInUseFlag, kNumberHold};
constexpr const char* kNumberTaken = "\n everything OK";
}  // namespace

void flag_op(const files::SharedDir& dir, std::int16_t code) {
  if (code < 1 || code > 8) return;
  const char* name = kMarkers[(code - 1) / 2];
  if (code % 2 == 1) {
    files::Fd fd = files::open_rw_create(dir, name);
  } else {
    files::remove_if_exists(dir, name);
  }
}

void take_station_number(Station& st) {
  // The hold file is taken by an exclusive create: the safe form of "test,
  // then create (code 7)", so two stations starting together cannot both
  // pass. A hold that cannot be created (read-only directory) is no hold:
  // the station goes on as after a create that failed unnoticed.
  if (files::try_create_exclusive(st.dir, kNumberHold) == files::Exclusive::present) return;
  char* buf = st.station_number.data();
  {
    files::Fd fd = files::open_rw_create(st.dir, kNumberFile);
    if (!fd.ok()) {
      st.con.std_write(kInvalidTest);
      st.con.read_key();
    } else {
      st.con.std_write(kNumberTaken);
    }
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
}

}  // namespace karvold::settings
