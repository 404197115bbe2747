// settings/station.hpp - one station's state: its console, its shared
// directory, the settings record and its station number. Passed by reference
// to every routine, so a test can run several stations in one process.
#pragma once
#include <array>
#include <memory>

#include "files/dos_files.hpp"
#include "screen/console.hpp"
#include "settings/settings_record.hpp"

namespace karvold::settings {

// The console of a station without a terminal (the batch faces): a screen
// model nobody sees and no keyboard. Their engines take their stop source and
// show their outcomes themselves, so nothing of theirs waits for a key; were
// one asked for, it would read as ESC, the key that abandons.
class NoTerminal final : public screen::Console {
 public:
  bool key_waiting() override { return false; }
  void present() override {}

 protected:
  int next_key() override { return screen::kKeyEsc; }
  void on_break() override {}
};

struct Station {
  explicit Station(screen::Console& console, files::SharedDir shared = {})
      : con(console), dir(shared) {}
  // A station without a terminal.
  explicit Station(files::SharedDir shared = {})
      : no_terminal_(std::make_unique<NoTerminal>()), con(*no_terminal_), dir(shared) {}

 private:
  std::unique_ptr<NoTerminal> no_terminal_;  // before `con`, which may refer to it

 public:
  screen::Console& con;
  files::SharedDir dir;
  SettingsRecord settings;
  // This station's number as decimal text, NUL-ended; empty when none was taken.
  // Also the name of the station's private load file.
  std::array<char, 8> station_number{};
};

}  // namespace karvold::settings
