// cli/batch_load.hpp - `karvold load`: the load engine's batch face. A console
// with no keyboard, whose key test reports ESC once SIGINT or SIGTERM asked
// the run to stop, and a presenter that writes lines instead of windows.
#pragma once
#include <csignal>
#include <string>

#include "load/run_protocol.hpp"
#include "screen/console.hpp"

namespace karvold::cli {

// The console of a station without a terminal. Nothing it draws is shown.
class BatchConsole : public screen::Console {
 public:
  // ESC is "waiting" from the moment a stop was asked (stop_requested()).
  bool key_waiting() override;
  void present() override {}
  // How many keys were asked for: a key wait that a station without a
  // keyboard cannot answer (number.ini refused says "Invalid Test" and waits).
  int keys_asked = 0;

 protected:
  int next_key() override;
  void on_break() override {}
};

// SIGINT and SIGTERM (and SIGHUP, unless it was ignored when the program
// started) ask the run to stop, once; a second one ends the program at once
// (128 + its number), removing the private load file on the way.
void install_stop_signals();
bool stop_requested();
int stop_signal();  // the first signal that asked, 0 for none
// For tests: forget an earlier stop.
void reset_stop();

// The batch face: a line on standard error at each step, the result on
// standard output.
class BatchLoadPresenter : public load::LoadPresenter {
 public:
  explicit BatchLoadPresenter(const settings::Station& st) : st_(st) {}
  void waiting(const load::LoadItem& item) override;
  void notice(std::string_view text) override;
  void running(const load::LoadItem& item) override;
  void result(const load::LoadItem& item, const load::LoadRun& run) override;
  void recorded(const load::LoadItem& item, const load::LoadRun& run) override;
  void done(const load::LoadItem&) override {}

  // "station 3 network load" (or "no station network load").
  std::string who(const load::LoadItem& item) const;

 private:
  const settings::Station& st_;
};

// The result line of a timed run: "station 3 network load: writes 101,
// reads 202, 12.3456 s, 8.18 ops/s, ended by flag.fin, 0 failed".
std::string result_line(const std::string& who, const load::LoadRun& run);

}  // namespace karvold::cli
