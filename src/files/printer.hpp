// files/printer.hpp - the printer device: the station's default print queue,
// reached by piping the bytes to `lp -o raw` (found on PATH, never through a
// shell). Committing closes the pipe, which submits the job. Knows nothing of
// screens; the caller turns a failure into a message for the user.
#pragma once
#include <sys/types.h>

#include <cstddef>
#include <string>

namespace karvold::files {

enum class PrintStatus {
  ok,
  no_lp,         // no `lp` on PATH
  spawn_failed,  // `lp` found but could not be started (pipe, fork, exec)
  data_refused,  // `lp` stopped reading (broken pipe) or a write failed
  queue_failed,  // `lp` ended with a non-zero status or by a signal
  queued,        // accepted, but still waiting in the queue (a stopped queue holds it)
};

struct PrintResult {
  PrintStatus status = PrintStatus::ok;
  int detail = 0;     // errno for no_lp/spawn_failed/data_refused, exit status for queue_failed
                      // (128 + signal number when lp was killed)
  std::string error;  // first line lp wrote to its standard error, printable ASCII only
  std::string request_id;  // the spooler's name for the job, as lp printed it ("lp-12")
  bool ok() const { return status == PrintStatus::ok; }
};

// One print job. Typical use:
//   PrinterDevice p;  if (p.open()) { p.write(buf, n); ... }  PrintResult r = p.commit();
class PrinterDevice {
 public:
  PrinterDevice() = default;
  PrinterDevice(const PrinterDevice&) = delete;
  PrinterDevice& operator=(const PrinterDevice&) = delete;
  ~PrinterDevice();  // a job still open is committed, its result dropped

  // Starts `lp -o raw` with its standard input on a pipe, its standard output
  // discarded and its standard error kept for the result. False when no queue
  // can be reached (see commit() for why).
  bool open();
  // Writes all `n` bytes to the job. False once the queue stopped taking data;
  // later writes then do nothing. SIGPIPE never reaches the program.
  bool write(const void* data, std::size_t n);
  // Closes the pipe, so the job is submitted, and waits for lp's exit status.
  // Where lp named the job ("request id is ..."), asks the spooler
  // (`lpstat -W not-completed -o`) for up to kHeldWaitMs whether it has left
  // the queue; one still there is `queued`.
  PrintResult commit();

  static constexpr int kHeldWaitMs = 2000;

 private:
  void read_error_line();
  void read_request_id();

  int pipe_fd_ = -1;  // write end of lp's standard input
  int out_fd_ = -1;   // lp's standard output, an unlinked temporary file
  int err_fd_ = -1;   // lp's standard error, an unlinked temporary file
  pid_t pid_ = -1;
  bool opened_ = false;  // open() was called and commit() not yet
  PrintResult result_;
};

}  // namespace karvold::files
