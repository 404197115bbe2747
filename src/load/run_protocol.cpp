// load/run_protocol.cpp - the start-flag poll and the private file.
#include "load/run_protocol.hpp"

namespace karvold::load {

StartOutcome poll_start(const settings::Station& st, StopSource stop, FlagSeen& start) {
  files::PosixShare share(st.dir);
  return poll_start_on(share, st.settings.flag(settings::load_wait_flag) != 'N', stop, start);
}

void PrivateLoadFile::open(const settings::Station& st, std::span<const std::size_t> sizes) {
  std::array<char, 8> name = st.station_number;
  // Ends the copied name within its eight bytes even when station_number fills them all, since
  // data() is passed on as a C string; at most seven characters count.
  name.back() = '\0';
  file_.open(st.dir.fd(), name.data(), sizes);
}

}  // namespace karvold::load
