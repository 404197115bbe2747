// tests/load/load_fixture.hpp - one load station in a temporary directory, a
// console whose queued keys reach the load loops only when the test says so,
// and a stand-in `lp` first on PATH.
#pragma once
#include <gtest/gtest.h>

#include <functional>
#include <stdexcept>
#include <string>
#include <string_view>

#include "measure/interval_timer.hpp"
#include "screen/scripted/scripted_console.hpp"
#include "settings/station.hpp"
#include "support/temp_dir.hpp"

namespace karvold::load {

// Queued keys are read by the blocking reads as usual; the key-waiting test of
// the waiting and running loops sees them only while `typing` is set, so a
// key meant for "--Done--" is not swallowed by the loop before it.
// A loop that never ends fails the test: past kMaxPolls tests it throws.
class LoadConsole : public screen::ScriptedConsole {
 public:
  static constexpr int kMaxPolls = 2'000'000;
  bool typing = false;
  int polls = 0;
  bool key_waiting() override {
    if (++polls > kMaxPolls) throw std::runtime_error("the loop never ended");
    bool waiting = ScriptedConsole::key_waiting();
    return waiting && typing;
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

// A stand-in `lp`: a shell script in a directory that is all of PATH. PATH is
// restored when it goes.
class StandInLp {
 public:
  // `body` is the script after "#!/bin/sh"; empty: no lp on PATH at all.
  explicit StandInLp(const std::string& body);
  ~StandInLp();
  StandInLp(const StandInLp&) = delete;
  StandInLp& operator=(const StandInLp&) = delete;
  std::string file(const std::string& name) const { return bin_.file(name); }
  std::string read(const std::string& name) const { return bin_.read(name); }
  bool has(const std::string& name) const { return bin_.has(name); }

 private:
  testing::TempDir bin_;
  std::string old_path_;
  bool had_path_ = false;
};

// Draws the load menu box as the main menu does before calling load_menu.
void draw_load_box(screen::Screen& s);

}  // namespace karvold::load
