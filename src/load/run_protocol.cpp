// load/run_protocol.cpp - the start-flag poll and the private file.
#include "load/run_protocol.hpp"

namespace karvold::load {

StartOutcome poll_start(const settings::Station& st, StopSource stop, FlagSeen& start) {
  for (;;) {
    if (stop.stop_asked()) {
      start.at = files::read_clocks();
      return StartOutcome::abandon;
    }
    if (files::exists(st.dir, settings::kStartFlag)) {
      start.at = files::read_clocks();
      start.seen = true;
      return StartOutcome::go_on;
    }
    if (st.settings.flag(settings::load_wait_flag) == 'N') {
      start.at = files::read_clocks();
      return StartOutcome::go_on;
    }
  }
}

void PrivateLoadFile::open(const settings::Station& st, std::span<const std::size_t> sizes) {
  std::array<char, 8> name = st.station_number;
  name.back() = '\0';
  file_.open(st.dir.fd(), name.data(), sizes);
}

}  // namespace karvold::load
