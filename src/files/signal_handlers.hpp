// files/signal_handlers.hpp - the stopping signals' handlers set for a scope,
// for a face that must undo something of its own when one ends it (a
// private copy to remove, a child to end).
#pragma once
#include <signal.h>

#include <cstddef>
#include <iterator>

namespace karvold::files {

// The signals that end a run: Ctrl-C, a kill, a dropped session, an output
// whose reader went away (a pipe to `head`, an ssh session's channel).
inline constexpr int kStoppingSignals[] = {SIGINT, SIGTERM, SIGHUP, SIGPIPE};

// While one lives, kStoppingSignals go to `handler`; the earlier handlers come
// back at its end, or sooner by restore() (in a child that will not return).
class StoppingHandlers {
 public:
  explicit StoppingHandlers(void (*handler)(int)) {
    struct sigaction sa {};
    sa.sa_handler = handler;
    sigemptyset(&sa.sa_mask);
    for (std::size_t i = 0; i < std::size(kStoppingSignals); ++i)
      ::sigaction(kStoppingSignals[i], &sa, &old_[i]);
  }
  ~StoppingHandlers() { restore(); }
  StoppingHandlers(const StoppingHandlers&) = delete;
  StoppingHandlers& operator=(const StoppingHandlers&) = delete;

  void restore() {
    for (std::size_t i = 0; i < std::size(kStoppingSignals); ++i)
      ::sigaction(kStoppingSignals[i], &old_[i], nullptr);
  }

 private:
  struct sigaction old_[std::size(kStoppingSignals)]{};
};

}  // namespace karvold::files
