// cli/signal_stop.cpp - the thread that waits for the stopping signals.
#include "cli/signal_stop.hpp"

#include <pthread.h>
#include <signal.h>
#include <time.h>
#include <unistd.h>

#include <mutex>
#include <thread>

#include "cli/options.hpp"
#include "files/signal_handlers.hpp"

namespace karvold::cli {
namespace {

std::atomic<int> g_stop{0};
// Whether the signals go on to g_taker's handlers; both under g_mode.
std::mutex g_mode;
bool g_handing_on = false;
pthread_t g_taker{};

sigset_t stopping_signals() {
  sigset_t set;
  sigemptyset(&set);
  for (int sig : files::kStoppingSignals) sigaddset(&set, sig);
  return set;
}

// A signal taken by a thread that blocks it: handed on, or the flag.
void take(int sig) {
  const std::lock_guard<std::mutex> lock(g_mode);
  if (g_handing_on) {
    ::pthread_kill(g_taker, sig);
    return;
  }
  int none = 0;
  // The first asks the engine to stop; a second does not wait for it. A
  // closed output stays closed: each write to it raises SIGPIPE again, which
  // is no second request.
  if (!g_stop.compare_exchange_strong(none, sig) && sig != SIGPIPE)
    ::_exit(exit_status_for_signal(sig));
}

void wait_for_signals() {
  const sigset_t set = stopping_signals();
  for (;;) {
    int sig = 0;
    if (::sigwait(&set, &sig) != 0) continue;
    take(sig);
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

HandlersTakeSignals::HandlersTakeSignals() {
  (void)stop_on_signals();
  int earlier = 0;
  {
    const std::lock_guard<std::mutex> lock(g_mode);
    g_taker = ::pthread_self();
    g_handing_on = true;
    earlier = g_stop.load();
  }
  const sigset_t set = stopping_signals();
  ::pthread_sigmask(SIG_UNBLOCK, &set, nullptr);
  if (earlier != 0) ::pthread_kill(::pthread_self(), earlier);
}

HandlersTakeSignals::~HandlersTakeSignals() {
  const sigset_t set = stopping_signals();
  ::pthread_sigmask(SIG_BLOCK, &set, nullptr);
  {
    const std::lock_guard<std::mutex> lock(g_mode);
    g_handing_on = false;
  }
  // Signals handed on after the block: one of each kind at most is pending.
  const timespec now{};
  for (std::size_t i = 0; i < std::size(files::kStoppingSignals); ++i) {
    const int sig = ::sigtimedwait(&set, nullptr, &now);
    if (sig <= 0) break;
    take(sig);
  }
}

}  // namespace karvold::cli
