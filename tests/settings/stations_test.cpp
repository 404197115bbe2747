// Several stations in one directory at the same moment: child processes,
// released together by a barrier, each running one station in-process.
#include <gtest/gtest.h>
#include <poll.h>
#include <unistd.h>

#include <algorithm>
#include <set>
#include <string>
#include <vector>

#include "settings/coordination.hpp"
#include "settings/settings_dialog.hpp"
#include "station_fixture.hpp"
#include "support/temp_dir.hpp"

namespace karvold::settings {
namespace {

// Stations started in the same instant: every one is numbered (a station that
// finds the hold taken tries again), and no two share a number.
TEST(Stations, StartingTogetherEveryStationGetsItsOwnNumber) {
  struct Case {
    int rounds, stations;
  };
  for (const Case c : {Case{10, 6}, Case{3, 8}, Case{3, 16}}) {
    SCOPED_TRACE(std::to_string(c.stations) + " stations at once");
    karvold::testing::TempDir tmp;
    std::vector<int> taken;
    int without = 0;
    for (int round = 0; round < c.rounds; ++round) {
      SCOPED_TRACE("round " + std::to_string(round));
      const auto results = karvold::testing::run_together(c.stations, [&](int) {
        screen::ScriptedConsole con;
        Station st(con, tmp.dir());
        if (take_station_number(st) == NumberOutcome::hold_stayed) return std::string("no number");
        return "#" + std::string(st.station_number.data());
      });
      ASSERT_EQ(results.size(), static_cast<std::size_t>(c.stations));
      for (const std::string& r : results) {
        ASSERT_EQ(r.substr(0, 1), "#") << r;  // no timeout, no exception
        if (r == "#")
          ++without;
        else
          taken.push_back(std::stoi(r.substr(1)));
      }
      EXPECT_FALSE(tmp.has(kNumberHold));
    }
    EXPECT_EQ(without, 0);
    std::sort(taken.begin(), taken.end());
    std::vector<int> expected(static_cast<std::size_t>(c.rounds * c.stations));
    for (std::size_t i = 0; i < expected.size(); ++i) expected[i] = static_cast<int>(i) + 1;
    EXPECT_EQ(taken, expected);  // all different, and none lost from the counter
    EXPECT_EQ(std::stoi(tmp.read(kNumberFile)), c.rounds * c.stations);
  }
}

TEST(Stations, OpeningFileTogetherLetsExactlyOneIn) {
  constexpr int kRounds = 10;
  karvold::testing::TempDir tmp;
  for (int round = 0; round < kRounds; ++round) {
    SCOPED_TRACE("round " + std::to_string(round));
    // A station that was refused writes one byte here; the one inside waits
    // for it before it leaves, so the two visits overlap.
    int refused[2];
    ASSERT_EQ(::pipe(refused), 0);
    auto results = karvold::testing::run_together(2, [&](int) {
      screen::ScriptedConsole con;
      karvold::testing::draw_file_box(con);
      Station st(con, tmp.dir());
      bool entered = false;
      con.before_key = [&] {
        if (entered) return;
        entered = true;
        pollfd p{refused[0], POLLIN, 0};
        ::poll(&p, 1, 5000);
      };
      con.keys("y").extended(screen::kScanF10);
      settings_dialog(st);
      if (entered) return std::string("entered");
      const char c = 'x';
      [[maybe_unused]] ssize_t w = ::write(refused[1], &c, 1);
      return con.row_text(14, 46, 80).find("File in use") != std::string::npos
                 ? std::string("refused")
                 : std::string("?");
    });
    ::close(refused[0]);
    ::close(refused[1]);
    std::sort(results.begin(), results.end());
    EXPECT_EQ(results, (std::vector<std::string>{"entered", "refused"}));
    EXPECT_FALSE(tmp.has(kInUseFlag));
    EXPECT_EQ(tmp.read(kSettingsFile).substr(200, 1), "Y");
  }
}

}  // namespace
}  // namespace karvold::settings
