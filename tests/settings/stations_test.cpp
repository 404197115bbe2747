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

TEST(Stations, StartingTogetherNeverShareANumber) {
  constexpr int kRounds = 10;
  constexpr int kStations = 6;
  karvold::testing::TempDir tmp;
  std::vector<int> taken;
  int without = 0;
  for (int round = 0; round < kRounds; ++round) {
    SCOPED_TRACE("round " + std::to_string(round));
    const auto results = karvold::testing::run_together(kStations, [&](int) {
      screen::ScriptedConsole con;
      Station st(con, tmp.dir());
      take_station_number(st);
      return "#" + std::string(st.station_number.data());
    });
    ASSERT_EQ(results.size(), static_cast<std::size_t>(kStations));
    for (const std::string& r : results) {
      ASSERT_EQ(r.substr(0, 1), "#") << r;  // no timeout, no exception
      // A station that finds the hold present starts without a number.
      if (r == "#")
        ++without;
      else
        taken.push_back(std::stoi(r.substr(1)));
    }
    EXPECT_FALSE(tmp.has(kNumberHold));
  }
  std::sort(taken.begin(), taken.end());
  std::vector<int> expected(taken.size());
  for (std::size_t i = 0; i < expected.size(); ++i) expected[i] = static_cast<int>(i) + 1;
  EXPECT_EQ(taken, expected);  // all different, and none lost from the counter
  EXPECT_EQ(std::stoi(tmp.read(kNumberFile)), static_cast<int>(taken.size()));
  EXPECT_EQ(static_cast<int>(taken.size()) + without, kRounds * kStations);
  RecordProperty("stations_without_number", without);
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
