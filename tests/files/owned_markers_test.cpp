// The marker duties a station holds: carried out on the way out in a signal
// handler, dropped when the regular path did the work itself.
#include "files/owned_markers.hpp"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include "support/temp_dir.hpp"

namespace karvold::files {
namespace {

extern "C" void withdraw_and_exit(int sig) {
  withdraw_owned_markers();
  ::_exit(128 + sig);
}

TEST(OwnedMarkers, ASignalCarriesOutTheDutiesStillHeld) {
  testing::TempDir tmp;
  tmp.write("held", "");
  tmp.write("dropped", "");
  int ready[2];
  ASSERT_EQ(::pipe(ready), 0);
  const pid_t pid = ::fork();
  if (pid == 0) {
    disown_all_markers();
    ::signal(SIGTERM, withdraw_and_exit);
    own_marker(tmp.dir().fd(), "held", MarkerDuty::remove);
    own_marker(tmp.dir().fd(), "raised", MarkerDuty::raise);
    disown_marker(own_marker(tmp.dir().fd(), "dropped", MarkerDuty::remove));
    [[maybe_unused]] ssize_t w = ::write(ready[1], "r", 1);
    for (;;) ::pause();
  }
  ASSERT_GT(pid, 0);
  char c;
  ASSERT_EQ(::read(ready[0], &c, 1), 1);
  ::kill(pid, SIGTERM);
  int status = 0;
  ::waitpid(pid, &status, 0);
  ::close(ready[0]);
  ::close(ready[1]);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 128 + SIGTERM);
  EXPECT_EQ(tmp.names(), (std::vector<std::string>{"dropped", "raised"}));
}

TEST(OwnedMarkers, RaisingNeverFollowsALinkAndSlotsRunOut) {
  testing::TempDir tmp, outside;
  ASSERT_EQ(::symlink(outside.file("t").c_str(), tmp.file("link").c_str()), 0);
  disown_all_markers();
  EXPECT_GE(own_marker(tmp.dir().fd(), "link", MarkerDuty::raise), 0);
  int last = 0;
  for (int i = 0; i < kMarkerSlots && last >= 0; ++i)
    last = own_marker(tmp.dir().fd(), "other", MarkerDuty::raise);
  EXPECT_EQ(last, -1);  // a fixed table: a full one says so
  disown_all_markers();
  own_marker(tmp.dir().fd(), "link", MarkerDuty::raise);
  withdraw_owned_markers();
  EXPECT_EQ(outside.names(), std::vector<std::string>{});
  withdraw_owned_markers();  // nothing left to do
  EXPECT_EQ(tmp.names(), std::vector<std::string>{"link"});
}

}  // namespace
}  // namespace karvold::files
