// cli/signal_stop.hpp - SIGINT, SIGTERM, SIGHUP and SIGPIPE (an output
// closed by its reader) taken as a request to stop, for a face whose files no signal handler can
// reach (a shared directory through a protocol's client library, whose calls are not
// async-signal-safe). The signals are blocked in every thread and one thread
// of its own waits for them, so no library call is cut short by one: the
// first sets the flag the engine reads after each transfer, and the engine
// winds the test up through the library as a signal's handler does through a
// mount. A second signal ends the process at once; a second SIGPIPE does not
// (the output stays closed, and each write to it raises one). A write to a
// closed output by a thread here fails with EPIPE instead:
// cli/output_streams.hpp's stop_if_closed asks for the same stop.
//
// A face that runs some of its work on this machine's files (a series with a
// side through a mount) hands the signals during that work to its handlers
// instead (HandlersTakeSignals), so that they end it as before.
#pragma once
#include <atomic>

namespace karvold::cli {

// Starts the waiting (once per process; later calls return the same flag).
// Call before any thread is started, so that every thread inherits the mask.
// The flag holds 0, or the number of the first signal.
const std::atomic<int>& stop_on_signals();

// While one lives, the calling thread takes the stopping signals itself, by
// the handlers installed for them (sigaction), as a face that never called
// stop_on_signals does: the waiting thread hands each signal it takes on to
// this thread, and a signal that raised the flag before is handed on at
// once. A signal handed on too late to be taken here raises the flag (or,
// as a second one, ends the process) when it ends. Starts the waiting.
class HandlersTakeSignals {
 public:
  HandlersTakeSignals();
  ~HandlersTakeSignals();
  HandlersTakeSignals(const HandlersTakeSignals&) = delete;
  HandlersTakeSignals& operator=(const HandlersTakeSignals&) = delete;
};

}  // namespace karvold::cli
