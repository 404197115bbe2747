// tests/load/load_fixture.hpp - one load station in a temporary directory, a
// console whose queued keys reach the load loops only when the test says so,
// and a stand-in `lp` first on PATH.
#pragma once
#include <gtest/gtest.h>

#include <functional>
#include <stdexcept>
#include <string>
#include <string_view>

#include "load/run_protocol.hpp"
#include "measure/interval_timer.hpp"
#include "screen/scripted/scripted_console.hpp"
#include "settings/station.hpp"
#include "support/stand_in_lp.hpp"
#include "support/temp_dir.hpp"

namespace karvold::load {

// The scripted console with the key-waiting test blind until the test sets
// `typing`, so a key meant for "--Done--" is not swallowed by the loop before
// it. A loop that never ends fails the test: past kMaxPolls tests it throws.
struct LoadConsole : screen::ScriptedConsole {
  static constexpr int kMaxPolls = 2'000'000;
  LoadConsole() {
    typing = false;
    max_polls = kMaxPolls;
  }
};

class LoadStation : public ::testing::Test {
 protected:
  LoadStation();
  void set_field(int field, std::string_view text);
  void set_station_number(std::string_view number);
  // The private load file name is station 7's.
  static constexpr const char* kPrivate = "7";
  // Creates "flag.fin" at the n-th key-waiting test (1-based), and runs `also`
  // on every test.
  void finish_at_poll(int n, std::function<void(int)> also = {});
  // Lets the queued keys be seen by the loops from the n-th key-waiting test.
  void type_at_poll(int n);
  // Screen row text between two columns.
  std::string row(int r, int from, int to) const { return con.row_text(r, from, to); }

  testing::TempDir tmp;
  LoadConsole con;
  settings::Station st{con, tmp.dir()};
  measure::IntervalTimer timer;
};

using testing::StandInLp;

// run_timed_load as the interactive station runs it: ESC at the station's
// console stops the wait and the run.
template <class Load>
LoadOutcome run_timed_at_console(settings::Station& st, measure::IntervalTimer& timer,
                                 const LoadItem& item, Load& load, LoadPresenter& show,
                                 LoadRun& run, LoadRecorder& recorder) {
  TimedFace face{st, timer, StopSource::keys(st.con), show, recorder, run};
  return run_timed_load(face, *item.kind, load);
}

// Draws the load menu box as the main menu does before calling load_menu.
void draw_load_box(screen::Screen& s);

}  // namespace karvold::load
