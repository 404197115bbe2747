// A FIFO or device planted under each shared name: every station routine that
// opens it takes that file's "cannot be opened" path at once (each case runs
// in a child with a time limit, so a routine that waits fails as "<timeout>"),
// and a hold it takes is released.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>

#include <cerrno>
#include <cstring>
#include <functional>
#include <string>

#include "app/help_viewer.hpp"
#include "evaluation/timed_dat_block.hpp"
#include "files/dos_files.hpp"
#include "load/run_protocol.hpp"
#include "screen/scripted/scripted_console.hpp"
#include "settings/coordination.hpp"
#include "settings/settings_file.hpp"
#include "settings/station.hpp"
#include "support/child_process.hpp"
#include "support/temp_dir.hpp"

namespace karvold {
namespace {

using settings::Station;

struct Kind {
  const char* name;
  std::function<int(const std::string& path)> make;  // 0 when made
};
const Kind kKinds[] = {
    {"FIFO", [](const std::string& p) { return ::mkfifo(p.c_str(), 0666); }},
    {"character device",
     [](const std::string& p) { return ::mknod(p.c_str(), S_IFCHR | 0666, makedev(1, 3)); }},
};

struct Case {
  const char* file;
  // Runs the routine on a station of the directory; returns what it showed or did.
  std::function<std::string(screen::ScriptedConsole&, Station&)> run;
  std::string expected;
};

std::string text_of(int err) {
  return files::error_text(err);
}

const Case kCases[] = {
    {settings::kNumberFile,
     [](screen::ScriptedConsole& con, Station& st) {
       con.key('k');
       settings::show_number_outcome(con, settings::take_station_number(st));
       return con.row_text(2, 1, 14) + "|" + st.station_number.data() + "|" +
              std::to_string(con.keys_left()) + "|" +
              (files::exists(st.dir, settings::kNumberHold) ? "held" : "released");
     },
     " Invalid Test |1|0|released"},
    {settings::kSettingsFile,
     [](screen::ScriptedConsole&, Station& st) {
       st.settings.field(0)[0] = 'A';
       settings::load_settings(st, true);
       settings::load_settings(st, false);
       return std::string(1, static_cast<char>(st.settings.field(0)[0])) + "|" +
              text_of(settings::save_settings(st));
     },
     "A|not a regular file"},
    {results::kTimedDatFile,
     [](screen::ScriptedConsole&, Station& st) {
       measure::IntervalTimer timer;
       evaluation::Evaluation ev{timer};
       return text_of(evaluation::append_timed_dat(st, ev).error);
     },
     "not a regular file"},
    {settings::kFinishFlag,
     [](screen::ScriptedConsole&, Station& st) {
       // A marker is its name: present, whatever it is.
       return std::to_string(settings::flag_op_checked(st.dir, 3));
     },
     "0"},
    {"7",  // the private load file of station 7
     [](screen::ScriptedConsole&, Station& st) {
       st.station_number = {'7'};
       load::PrivateLoadFile file(st, {1});
       return std::string(file.ok() ? "opened" : "not opened");
     },
     "not opened"},
    {app::kHelpFile,
     [](screen::ScriptedConsole& con, Station& st) {
       app::view_help(st);  // returns at once, reading no key
       return std::to_string(con.keys_left());
     },
     "0"},
};

TEST(SpecialFiles, EverySharedNameTakesItsCannotBeOpenedPath) {
  for (const Kind& kind : kKinds) {
    for (const Case& c : kCases) {
      SCOPED_TRACE(std::string(kind.name) + " named " + c.file);
      testing::TempDir tmp;
      ASSERT_EQ(kind.make(tmp.file(c.file)), 0) << std::strerror(errno);
      const std::string got = testing::run_in_child(
          [&] {
            screen::ScriptedConsole con;
            Station st(con, tmp.dir());
            return c.run(con, st);
          },
          5);
      EXPECT_EQ(got, c.expected);
      EXPECT_TRUE(tmp.has(c.file));  // left where it was
    }
  }
}

}  // namespace
}  // namespace karvold
