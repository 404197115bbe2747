// cli/signal_stop.cpp - the thread that waits for the stopping signals.
#include "cli/signal_stop.hpp"

#include <pthread.h>
#include <signal.h>
#include <unistd.h>

#include <thread>

#include "cli/options.hpp"

namespace karvold::cli {
namespace {

std::atomic<int> g_stop{0};

sigset_t stopping_signals() {
  sigset_t set;
  sigemptyset(&set);
  for (int sig : {SIGINT, SIGTERM, SIGHUP}) sigaddset(&set, sig);
  return set;
}

void wait_for_signals() {
  const sigset_t set = stopping_signals();
  for (;;) {
    int sig = 0;
    if (::sigwait(&set, &sig) != 0) continue;
    int none = 0;
    // The first asks the engine to stop; a second does not wait for it.
    if (!g_stop.compare_exchange_strong(none, sig)) ::_exit(exit_status_for_signal(sig));
  }
}

}  // namespace

const std::atomic<int>& stop_on_signals() {
  static const bool started = [] {
    const sigset_t set = stopping_signals();
    ::pthread_sigmask(SIG_BLOCK, &set, nullptr);
    std::thread(wait_for_signals).detach();
    return true;
  }();
  (void)started;
  return g_stop;
}

}  // namespace karvold::cli
