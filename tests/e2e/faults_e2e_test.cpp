// End-to-end faults: the built karvold in real 80 x 25 panes (tmux) on a file
// system made by the test (tmpfs, or ext4 on a loop device), with the faults
// made for real: a file size limit, FIFOs under shared names, a read-only
// remount, the shared directory removed mid-test, signals in each state.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <thread>

#include "e2e/tmux_session.hpp"
#include "support/mounted_fs.hpp"

namespace karvold::e2e {
namespace {

namespace fs = std::filesystem;
using testing::MountedFs;

constexpr const char* kTitle = "Ostrane Karvold Benchmark Series 3.03 ";

// A station directory "share" on a file system of its own; the test file
// goes to the file system's root, the mount point.
class Faults : public ::testing::Test {
 protected:
  void mount(MountedFs::Kind kind = MountedFs::Kind::tmpfs, std::size_t mb = 96) {
    std::string why;
    fs_ = MountedFs::make(kind, mb, why);
    if (!fs_) GTEST_SKIP() << why;
    share_ = fs_->make_dir("share");
  }
  void SetUp() override { mount(); }

  // file.ini with a test file size, and loads that do not wait.
  void write_settings(const std::string& size) const {
    std::string rec(400, '\0');
    rec.replace(0, 3, "Ann");
    rec.replace(80, size.size(), size);
    rec[120] = 'N';
    rec.replace(160, 1, "1");
    rec[200] = 'N';
    std::ofstream(share_ + "/file.ini", std::ios::binary) << rec;
  }
  bool has(const std::string& name) const {
    std::error_code ec;
    return fs::symlink_status(share_ + "/" + name, ec).type() != fs::file_type::not_found;
  }
  // What lies in the root besides the station directory: a test file left behind.
  std::vector<std::string> root_extras() const {
    std::vector<std::string> out;
    for (const auto& e : fs::directory_iterator(fs_->path())) {
      const std::string n = e.path().filename().string();
      if (n != "share" && n != "lost+found") out.push_back(n);
    }
    return out;
  }
  std::unique_ptr<TmuxSession> start(const std::string& shell_prefix = "") const {
    std::vector<std::string> argv{KARVOLD_BINARY};
    if (!shell_prefix.empty())
      argv = {"/bin/sh", "-c", shell_prefix + "; exec \"$0\"", KARVOLD_BINARY};
    auto s = std::make_unique<TmuxSession>(argv, share_);
    return s;
  }
  static void open_menu(TmuxSession& s, const char* letter, const char* shows) {
    s.type(letter);
    s.key("Enter");
    ASSERT_TRUE(s.wait_for(shows)) << s.text();
  }
  // From the main menu: EVALUATION TEST, a comment, F10.
  static void start_test(TmuxSession& s) {
    open_menu(s, "e", "Workstation Comment Line");
    s.type("x");
    s.key("F10");
  }
  bool wait_file(const std::string& name, bool present,
                 std::chrono::milliseconds timeout = std::chrono::seconds(10)) const {
    const auto end = std::chrono::steady_clock::now() + timeout;
    while (has(name) != present) {
      if (std::chrono::steady_clock::now() > end) return false;
      std::this_thread::sleep_for(std::chrono::microseconds(200));
    }
    return true;
  }
  static void expect_restored(const TmuxSession& s) {
    ASSERT_TRUE(s.wait_for("icanon")) << s.text();
    const std::string text = s.text();
    EXPECT_TRUE(tty_mode_on(text, "echo")) << text;
    EXPECT_TRUE(tty_mode_on(text, "icanon")) << text;
    EXPECT_EQ(s.format("#{alternate_on}"), "0");
    EXPECT_EQ(s.format("#{cursor_flag}"), "1");
  }
  // ESC at the main menu: the regular way out.
  static void quit(TmuxSession& s) {
    ASSERT_TRUE(s.wait_for(kTitle)) << s.text();
    s.key("Escape");
    EXPECT_EQ(s.wait_exit(), 0) << s.text();
    expect_restored(s);
  }

  std::unique_ptr<MountedFs> fs_;
  std::string share_;
};

// A file size limit below the test file size: the write fails with EFBIG and
// the test stops as for a full disk, the station alive and the terminal sound.
TEST_F(Faults, FileSizeLimitStopsTheTestLikeAFullDisk) {
  for (const MountedFs::Kind kind : {MountedFs::Kind::tmpfs, MountedFs::Kind::ext4}) {
    SCOPED_TRACE(kind == MountedFs::Kind::tmpfs ? "tmpfs" : "ext4 (direct I/O)");
    if (kind == MountedFs::Kind::ext4) {
      fs_.reset();
      mount(kind, 32);
      if (!fs_) return;
    }
    write_settings("2");
    auto s = start("ulimit -f 1024");
    ASSERT_TRUE(s->wait_for(kTitle)) << s->text();
    start_test(*s);
    ASSERT_TRUE(s->wait_for("Test stopped: a transfer failed")) << s->text();
    EXPECT_TRUE(s->wait_for("File too large")) << s->text();
    EXPECT_TRUE(s->wait_for("No report written. Press a key.")) << s->text();
    EXPECT_EQ(root_extras(), std::vector<std::string>{});  // the test file deleted
    EXPECT_FALSE(has("flag.srt"));
    EXPECT_TRUE(has("flag.fin"));  // the loads stop
    EXPECT_FALSE(has("timed.dat"));
    s->key("Enter");
    quit(*s);
    EXPECT_FALSE(has("flag.fin"));
  }
}

// A FIFO under a shared name never holds the station: each takes its file's
// "cannot be opened" path, shown with the reason where a message is due.
TEST_F(Faults, AFifoUnderASharedNameTakesItsCannotBeOpenedPath) {
  struct Case {
    const char* fifo;
    const char* menu;  // "" none; otherwise the letter of the menu to open
    const char* message;
    const char* after_message;  // keys then
  };
  const Case cases[] = {
      {"number.ini", "", " Invalid Test ", "Enter"},
      {"file.ini", "f", " Settings not saved: not a regular file. Press a key.", "Enter"},
      {"ostratst", "h", "", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.fifo);
    for (const auto& e : fs::directory_iterator(share_)) fs::remove(e.path());
    ASSERT_EQ(::mkfifo((share_ + "/" + c.fifo).c_str(), 0666), 0);
    auto s = start();
    if (std::string(c.menu).empty()) {
      ASSERT_TRUE(s->wait_for(c.message)) << s->text();
      EXPECT_FALSE(has("getnum.hld"));  // the hold released
      s->key(c.after_message);
    } else if (std::string(c.menu) == "f") {
      ASSERT_TRUE(s->wait_for(kTitle)) << s->text();
      open_menu(*s, c.menu, "F10 - Save : ESC - Quit");
      s->key("F10");
      ASSERT_TRUE(s->wait_for(c.message)) << s->text();
      s->key(c.after_message);
    } else {
      ASSERT_TRUE(s->wait_for(kTitle)) << s->text();
      s->type(c.menu);
      s->key("Enter");  // HELP returns to the main menu at once
    }
    quit(*s);
    EXPECT_FALSE(has("flag.use"));
    EXPECT_FALSE(has("getnum.hld"));
  }
}

// Ctrl-Z in a FILE field does nothing, so file.ini never holds a byte 26.
TEST_F(Faults, CtrlZInAFileFieldIsNotStored) {
  auto s = start();
  ASSERT_TRUE(s->wait_for(kTitle)) << s->text();
  open_menu(*s, "f", "F10 - Save : ESC - Quit");
  s->key("Down");  // from "Load stations wait to start" to the evaluator's name
  s->type("A");
  s->key("C-z");
  s->type("B");
  s->key("F10");
  quit(*s);
  std::ifstream in(share_ + "/file.ini", std::ios::binary);
  const std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  ASSERT_EQ(bytes.size(), 400u);
  EXPECT_EQ(bytes.substr(0, 2), "AB");
  EXPECT_EQ(bytes.find('\x1a'), std::string::npos);
}

TEST_F(Faults, SettingsOnAReadOnlyShareAreReportedNotSaved) {
  write_settings("4");
  auto s = start();
  ASSERT_TRUE(s->wait_for(kTitle)) << s->text();
  ASSERT_TRUE(fs_->remount(true));
  open_menu(*s, "f", "F10 - Save : ESC - Quit");
  EXPECT_TRUE(s->wait_for("Ann")) << s->text();  // the settings are still shown
  s->key("F10");
  EXPECT_TRUE(s->wait_for(" Settings not saved: Read-only file system. Press a key.")) << s->text();
  s->key("Enter");
  quit(*s);
  ASSERT_TRUE(fs_->remount(false));
}

// The shared directory removed while the test measures: the averages still
// show, and the lost report and finish flag are told before the final key.
TEST_F(Faults, ShareRemovedDuringATestIsToldBeforeTheFinalKey) {
  write_settings("8");
  auto s = start();
  ASSERT_TRUE(s->wait_for(kTitle)) << s->text();
  start_test(*s);
  ASSERT_TRUE(wait_file("flag.srt", true));
  s->signal(SIGSTOP);  // held while the directory goes
  fs::remove_all(share_);
  s->signal(SIGCONT);
  ASSERT_TRUE(s->wait_for("Results not written to timed.dat: No such file or directory", 20s))
      << s->text();
  EXPECT_TRUE(s->wait_for("flag.fin not created: No such file or directory")) << s->text();
  EXPECT_TRUE(s->wait_for("Load stations were not told to stop. Press a key.")) << s->text();
  EXPECT_TRUE(s->wait_for("--Done--")) << s->text();
  EXPECT_TRUE(s->wait_for("TOTAL Average")) << s->text();
  EXPECT_EQ(root_extras(), std::vector<std::string>{});
  s->key("Enter");
  quit(*s);
}

// Each way out in each state leaves the markers as the regular path would.
TEST_F(Faults, SignalsAndTheBreakKeyWithdrawWhatTheStationHolds) {
  enum State { kDialog, kTest, kFinalKey };
  struct Way {
    const char* name;
    int signal;  // 0: the break key
  };
  const Way ways[] = {{"SIGTERM", SIGTERM}, {"SIGHUP", SIGHUP}, {"SIGINT", SIGINT}, {"Ctrl-C", 0}};
  write_settings("8");
  for (const State state : {kDialog, kTest, kFinalKey}) {
    for (const Way& way : ways) {
      const char* state_name[] = {"FILE dialog", "during a test", "final key"};
      SCOPED_TRACE(std::string(way.name) + " in the " + state_name[state]);
      fs::remove(share_ + "/timed.dat");
      auto s = start();
      ASSERT_TRUE(s->wait_for(kTitle)) << s->text();
      if (state == kDialog) {
        open_menu(*s, "f", "F10 - Save : ESC - Quit");
        ASSERT_TRUE(has("flag.use"));
      } else {
        start_test(*s);
        if (state == kTest) {
          ASSERT_TRUE(wait_file("flag.srt", true));
          s->signal(SIGSTOP);  // so that the test is surely still measuring
        } else {
          ASSERT_TRUE(s->wait_for("--Done--", 20s)) << s->text();
        }
      }
      if (way.signal != 0)
        s->signal(way.signal);
      else
        s->key("C-c");
      if (state == kTest) s->signal(SIGCONT);
      const int status = way.signal != 0 ? 128 + way.signal : 130;
      EXPECT_EQ(s->wait_exit(20s), status) << s->text();
      expect_restored(*s);
      EXPECT_FALSE(has("flag.use"));
      EXPECT_FALSE(has("flag.srt"));
      EXPECT_EQ(root_extras(), std::vector<std::string>{});  // no test file left
      // A signalled test leaves flag.fin raised for the loads; a typed break
      // is read only at the final key, which removes it.
      const bool fin_left = state == kTest && way.signal != 0;
      EXPECT_EQ(has("flag.fin"), fin_left);
      EXPECT_EQ(has("timed.dat"), state == kFinalKey || (state == kTest && way.signal == 0));
      fs::remove(share_ + "/flag.fin");
    }
  }
}

// Eight stations released in the same instant (each pane waits on one FIFO
// that the test then opens): every one reaches the main menu numbered, and
// the counter went up once for each, so no two share a number.
TEST_F(Faults, EightStationsStartedTogetherAreAllNumbered) {
  constexpr int kStations = 8;
  const std::string go = fs_->file("go");
  ASSERT_EQ(::mkfifo(go.c_str(), 0666), 0);
  std::vector<std::unique_ptr<TmuxSession>> stations;
  for (int i = 0; i < kStations; ++i) stations.push_back(start(": <" + go));
  std::this_thread::sleep_for(500ms);           // every pane blocked in its open of the FIFO
  const int fd = ::open(go.c_str(), O_WRONLY);  // releases them all at once
  ASSERT_GE(fd, 0);
  ::close(fd);
  for (auto& s : stations) {
    ASSERT_TRUE(s->wait_for(kTitle, 10s)) << s->text();
    EXPECT_EQ(s->text().find("No station number"), std::string::npos);
  }
  std::ifstream in(share_ + "/number.ini", std::ios::binary);
  std::string counter(3, '\0');
  in.read(counter.data(), 3);
  EXPECT_EQ(std::atoi(counter.c_str()), kStations);
  EXPECT_FALSE(has("getnum.hld"));
  for (auto& s : stations) quit(*s);
}

// A hold that stays present: after the bounded wait the station says it has
// no number and waits for a key before the main menu.
TEST_F(Faults, AStationWithoutANumberSaysSoAtStartUp) {
  std::ofstream(share_ + "/getnum.hld").flush();
  auto s = start();
  ASSERT_TRUE(s->wait_for("No station number: \"getnum.hld\" stayed present for 2 seconds"))
      << s->text();
  EXPECT_TRUE(s->wait_for("(File exists).")) << s->text();
  EXPECT_EQ(s->text().find("Ostrane"), std::string::npos);  // before the main menu
  s->key("Enter");
  quit(*s);
  EXPECT_TRUE(has("getnum.hld"));  // not this station's to remove
}

}  // namespace
}  // namespace karvold::e2e
