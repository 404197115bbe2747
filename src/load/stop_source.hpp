// load/stop_source.hpp - what ends a load run besides "flag.fin", as its face
// gives it: ESC at the interactive station's keyboard, or a flag that a
// signal handler raises (`karvold load`). The load loops ask it once per
// operation, so asking costs a pointer test and the console's key test (or a
// load of the flag), as the bare key test did.
#pragma once
#include <csignal>

#include "screen/console.hpp"

namespace karvold::load {

class StopSource {
 public:
  // Nothing but "flag.fin" (and "flag.srt" for the wait) decides.
  StopSource() = default;
  // ESC at the console; other keys waiting are read and dropped.
  static StopSource keys(screen::Console& con) {
    StopSource s;
    s.con_ = &con;
    return s;
  }
  // A flag raised from a signal handler (or a test): non-zero stops.
  static StopSource raised(const volatile std::sig_atomic_t& flag) {
    StopSource s;
    s.flag_ = &flag;
    return s;
  }

  // Whether the run should stop now.
  bool stop_asked() const {
    if (con_ != nullptr) return con_->key_waiting() && con_->read_key() == screen::kKeyEsc;
    return flag_ != nullptr && *flag_ != 0;
  }

 private:
  screen::Console* con_ = nullptr;
  const volatile std::sig_atomic_t* flag_ = nullptr;
};

}  // namespace karvold::load
