// The settings dialog: the lock, the fields shown, the cycle, the checks and
// the save, on the scripted console over real temporary directories.
#include "settings/settings_dialog.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "settings/coordination.hpp"
#include "station_fixture.hpp"
#include "support/temp_dir.hpp"

namespace karvold::settings {
namespace {

using karvold::testing::bytes_of;
using karvold::testing::record_bytes;
using screen::kScanDown;
using screen::kScanF10;
using screen::kScanUp;
using Names = std::vector<std::string>;

// Drives settings_dialog with scripted keys over temporary directories and compares "file.ini",
// the lock and the screen. A call takes the lock "flag.use", loads the record, shows the entries
// and starts editing at the wait flag. Leaving an entry checks it, and ESC or F10 saves and drops
// the lock; if the lock is already present, the call shows a message and returns. Expected files
// are mostly whole 400-byte records with a few bytes changed, so a stray write shows up too. The
// before_key hook lets a test look around while the dialog is open.
constexpr const char* kInUse = " File in use at another workstation: Access Denied";

// The dialog window's text position (row, col) is screen (row + 2, col + 13).
constexpr int screen_row(int row) {
  // With both offsets the name entry at window (3, 7) starts at screen (5, 20).
  return row + 2;
}
constexpr int screen_col(int col) {
  return col + 13;
}

// The lock message as standard output leaves it: from the cursor after the
// key line, window (12, 33) = screen (14, 46), running on past column 80.
std::string lock_message_shown(const screen::ScriptedConsole& con) {
  // The message has 50 characters and columns 46 to 80 hold 35 of them, so 15 run on into row 15.
  const int rest = static_cast<int>(std::string(kInUse).size()) - (80 - 46 + 1);
  return con.row_text(14, 46, 80) + con.row_text(15, 1, rest);
}

// A record whose six settings are all valid, and whose other fields hold text.
std::string valid_image() {
  // Each put overwrites bytes in place at field times 40, so the length stays 400 and the NUL
  // bytes left over end each text. The wait flag is field 5 and therefore byte 200, the offset
  // used in the tests below.
  std::string img(kRecordSize, '\0');
  auto put = [&](int field, const std::string& s) {
    img.replace(static_cast<std::size_t>(field) * kFieldSize, s.size(), s);
  };
  put(evaluator_name, "Ann");
  put(lan_description, "Lab LAN");
  put(timed_file_size, "8");
  put(alarm_flag, "Y");
  put(print_load_blocks, "10");
  put(load_wait_flag, "Y");
  put(6, "six");
  put(workstation_comment, "comment");
  put(8, "eight");
  put(9, "nine");
  return img;
}

class SettingsDialog : public ::testing::Test {
 protected:
  void SetUp() override { karvold::testing::draw_file_box(con); }
  std::string file() const { return tmp.read(kSettingsFile); }
  // Field `field` of the file, `n` bytes.
  std::string file_field(int field, std::size_t n) const {
    return file().substr(static_cast<std::size_t>(field) * kFieldSize, n);
  }

  karvold::testing::TempDir tmp;
  screen::ScriptedConsole con;
  // Declared after con and tmp because members are built in order of declaration and the station
  // needs both.
  Station st{con, tmp.dir()};
};

TEST_F(SettingsDialog, FirstUseWithoutFileIni) {
  bool seen = false;
  // Called before a key is read, so while the dialog is open and holds the lock. The guard keeps
  // the checks to the first key.
  con.before_key = [&] {
    if (seen) return;
    seen = true;
    EXPECT_TRUE(tmp.has(kInUseFlag));
    EXPECT_EQ(file(), "");          // created empty on entry
    EXPECT_EQ(con.text_row(), 11);  // the wait flag is edited first
    EXPECT_EQ(con.text_col(), 34);
    EXPECT_EQ(con.cursor_shape(), screen::kCursorBlock);
    // Every field blank.
    EXPECT_EQ(con.row_text(screen_row(3), screen_col(7), screen_col(32)), std::string(26, ' '));
    EXPECT_EQ(con.row_text(screen_row(7), screen_col(34), screen_col(37)), "    ");
  };
  con.key(27);
  settings_dialog(st);
  EXPECT_TRUE(seen);
  std::string expected(kRecordSize, '\0');
  // The NUL in the new record is no Y, so the check on leaving makes it N. The other settings were
  // not visited and stay NUL, although an empty size would not pass its check.
  expected[200] = 'N';
  EXPECT_EQ(file(), expected);
  EXPECT_EQ(tmp.names(), Names{kSettingsFile});
  EXPECT_EQ(con.cursor_shape(), screen::kCursorHidden);
}

TEST_F(SettingsDialog, LeavingAtOnceChecksOnlyTheWaitFlag) {
  struct Case {
    char before, after;
  } cases[] = {{'Y', 'Y'}, {'y', 'Y'}, {'N', 'N'}, {'n', 'N'}, {'\0', 'N'}, {'x', 'N'}, {' ', 'N'}};
  // ESC does not discard anything: both keys check the entry, save and release the lock.
  for (int leave : {27, kScanF10}) {
    for (const Case& c : cases) {
      SCOPED_TRACE(std::string(leave == 27 ? "ESC, " : "F10, ") + "wait flag " +
                   std::to_string(c.before));
      std::string img = valid_image();
      img[200] = c.before;
      tmp.write(kSettingsFile, img);
      leave == 27 ? con.key(27) : con.extended(kScanF10);
      settings_dialog(st);
      // Byte 200 alone may differ: y and n become capitals, and whatever is neither turns into N.
      img[200] = c.after;
      EXPECT_EQ(file(), img);
      EXPECT_FALSE(tmp.has(kInUseFlag));
      EXPECT_EQ(con.keys_left(), 0u);
    }
  }
}

TEST_F(SettingsDialog, ChecksAfterEachEdit) {
  // Sizes may run from 1 to 32 and blocks from 1 to 9999; a value outside is reset to 1. The
  // blocks are read in 16 bits: 32768 wraps to -32768 and is reset, while 65537 wraps to 1, passes
  // and is stored as typed. The reset writes four bytes, so the fifth digit of 10000 stays behind
  // the NULs. Typing 1 over 10 replaces just the first digit and leaves 10.
  struct Case {
    const char* name;
    // Going up from the wait flag, 1 press reaches the blocks, 2 the alarm flag and 3 the size.
    int ups;  // Up presses from the wait flag to the entry
    std::string typed;
    int field;
    std::string stored;  // the field's first bytes in the saved file
    // The check corrects the record but not the screen, so a refused 33 stays visible while 1 is
    // saved.
    std::string shown;   // what the screen shows at the field afterwards
  } cases[] = {
      {"size 0", 3, "0", timed_file_size, bytes_of("1\0\0\0", 4), "0"},
      {"size 33", 3, "33", timed_file_size, bytes_of("1\0\0\0", 4), "33"},
      {"size blank", 3, " ", timed_file_size, bytes_of("1\0\0\0", 4), " "},
      {"size negative", 3, "-5", timed_file_size, bytes_of("1\0\0\0", 4), "-5"},
      {"size 032 is 32", 3, "032", timed_file_size, bytes_of("032\0", 4), "032"},
      {"size 32", 3, "32", timed_file_size, bytes_of("32\0\0", 4), "32"},
      {"size 1", 3, "1", timed_file_size, bytes_of("1\0\0\0", 4), "1"},
      {"blocks 0", 1, "0", print_load_blocks, bytes_of("1\0\0\0\0", 5), "0"},
      {"blocks 10000: bytes 0-3 reset, byte 4 stays", 1, "10000", print_load_blocks,
       bytes_of("1\0\0\0"
                "0",
                5),
       "10000"},
      {"blocks 32767", 1, "32767", print_load_blocks,
       bytes_of("1\0\0\0"
                "7",
                5),
       "32767"},
      {"blocks 32768 reads negative", 1, "32768", print_load_blocks,
       bytes_of("1\0\0\0"
                "8",
                5),
       "32768"},
      {"blocks 9999", 1, "9999", print_load_blocks, bytes_of("9999\0", 5), "9999"},
      {"blocks 65537 reads as 1", 1, "65537", print_load_blocks, "65537", "65537"},
      {"blocks 1 over 10", 1, "1", print_load_blocks, bytes_of("10\0\0\0", 5), "1"},
      {"alarm y", 2, "y", alarm_flag, "Y", "y"},
      {"alarm n", 2, "n", alarm_flag, "N", "n"},
      {"alarm other", 2, "q", alarm_flag, "N", "q"},
      {"wait y", 0, "y", load_wait_flag, "Y", "y"},
      {"wait blank", 0, " ", load_wait_flag, "N", " "},
  };
  struct Place {
    int field, row, col;
  } places[] = {{timed_file_size, 7, 34},
                {alarm_flag, 9, 34},
                {print_load_blocks, 10, 34},
                {load_wait_flag, 11, 34}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    tmp.write(kSettingsFile, valid_image());
    karvold::testing::draw_file_box(con);
    for (int i = 0; i < c.ups; ++i) con.extended(kScanUp);
    // No move comes between the text and F10, so it is the leaving itself that must check the
    // entry.
    con.keys(c.typed).extended(kScanF10);
    settings_dialog(st);
    std::string expected = valid_image();
    expected.replace(static_cast<std::size_t>(c.field) * kFieldSize, c.stored.size(), c.stored);
    EXPECT_EQ(file(), expected);  // entries passed on the way were valid and stay
    for (const Place& p : places) {
      if (p.field != c.field) continue;
      EXPECT_EQ(con.row_text(screen_row(p.row), screen_col(p.col),
                             screen_col(p.col) + static_cast<int>(c.shown.size()) - 1),
                c.shown);
    }
  }
}

TEST_F(SettingsDialog, CycleWrapsBetweenFirstAndLastEntries) {
  struct Case {
    const char* name;
    // The cycle runs name, LAN, size, alarm flag, blocks, wait flag and round again; editing
    // starts at the wait flag.
    std::vector<int> moves;  // scan codes, or 13 for Enter
    std::string typed;
    int field;
    int row, col;  // where the typed text lands
  } cases[] = {
      {"Down at the wait flag goes to the name", {kScanDown}, "Bob", evaluator_name, 3, 7},
      {"Enter at the wait flag goes to the name", {13}, "Bob", evaluator_name, 3, 7},
      {"Up at the name goes back to the wait flag",
       {kScanDown, kScanUp},
       "n",
       load_wait_flag,
       11,
       34},
      {"two Downs reach the LAN", {kScanDown, kScanDown}, "Net", lan_description, 5, 7},
      {"Down from the name, Up from the LAN", {13, 13, kScanUp}, "Zed", evaluator_name, 3, 7},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    tmp.write(kSettingsFile, valid_image());
    karvold::testing::draw_file_box(con);
    for (int m : c.moves) m == 13 ? con.key(13) : con.extended(m);
    con.keys(c.typed).key(27);
    settings_dialog(st);
    // Compared over the typed length alone, since longer old text stays behind it: Net over Lab
    // LAN leaves Net LAN.
    const std::string stored = file_field(c.field, c.typed.size());
    EXPECT_EQ(stored, c.field == load_wait_flag ? std::string("N") : c.typed);
    EXPECT_EQ(con.row_text(screen_row(c.row), screen_col(c.col),
                           screen_col(c.col) + static_cast<int>(c.typed.size()) - 1),
              c.typed);
  }
}

TEST_F(SettingsDialog, FieldsShowTheirBytesAsGlyphs) {
  std::string img = valid_image();
  img.replace(0, 8, "\x1b[2J\x07\x01\xe9\xff");  // ESC sequence, bell, control and high bytes
  // The literal is split because escapes run on: a 7 directly after the NUL escape would form one
  // octal escape, and a 9 after 1b would join the hex one.
  img.replace(80, 4,
              bytes_of("\0"
                       "7\x1b"
                       "9",
                       4));
  tmp.write(kSettingsFile, img);
  con.key(27);
  settings_dialog(st);
  const int row = screen_row(3), col = screen_col(7);
  const std::string shown = "\x1b[2J\x07\x01\xe9\xff";
  // Both sides are compared as unsigned values; 0xe9 in a signed char would be negative and could
  // not match the cell.
  for (std::size_t i = 0; i < shown.size(); ++i)
    EXPECT_EQ(con.cell(row, col + static_cast<int>(i)).ch, static_cast<unsigned char>(shown[i]))
        << i;
  EXPECT_EQ(con.cell(row, col).bg, 0);  // the cells keep the box's colours
  EXPECT_EQ(con.cell(row, col).fg, 15);
  EXPECT_EQ(con.bells(), 0);
  // NUL bytes show as blanks; the field size shows four bytes.
  EXPECT_EQ(con.row_text(screen_row(7), screen_col(34), screen_col(38)),
            " 7\x1b"
            "9 ");
  EXPECT_EQ(con.row_text(screen_row(3), screen_col(7) + 8, screen_col(32)), std::string(18, ' '));
}

// Whatever "file.ini" holds, the dialog opens and leaves, and a save changes
// only the settings the dialog checked.
TEST_F(SettingsDialog, OddFileIniContents) {
  // The last repeat may overshoot, so the result is cut to exactly n bytes.
  auto repeat = [](const std::string& unit, std::size_t n) {
    std::string s;
    while (s.size() < n) s += unit;
    return s.substr(0, n);
  };
  std::string controls, high;
  // LF, CR and 26 are left out because text mode gives line ends and Ctrl-Z a meaning of their
  // own, which the plain byte copy expected below does not cover.
  for (int b = 1; b < 32; ++b)
    if (b != '\n' && b != '\r' && b != 26) controls.push_back(static_cast<char>(b));
  for (int b = 128; b < 256; ++b) high.push_back(static_cast<char>(b));
  std::string long_file;
  // Ten times the record size: the save must leave the 3600 bytes after the record in place. Byte
  // 200 is an s here, since 200 mod 26 is 18, and so becomes N.
  for (int i = 0; i < 4000; ++i) long_file.push_back(static_cast<char>('a' + i % 26));
  struct Case {
    const char* name;
    bool present;
    std::string bytes;
  } cases[] = {
      {"missing", false, ""},
      {"empty", true, ""},
      {"100 bytes", true, std::string(100, 'h')},
      {"4000 bytes", true, long_file},
      {"control bytes", true, repeat(controls, 400)},
      {"ESC sequences", true, repeat("\x1b]0;owned\x07\x1b[2J\x1b[31m", 400)},
      {"bytes above 127", true, repeat(high, 400)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    karvold::testing::TempDir dir;
    screen::ScriptedConsole console;
    karvold::testing::draw_file_box(console);
    Station station(console, dir.dir());
    if (c.present) dir.write(kSettingsFile, c.bytes);
    console.extended(kScanF10);
    settings_dialog(station);
    std::string expected = c.bytes;
    // A short file comes back filled with NUL to a full record, 100 bytes growing to 400; a longer
    // one keeps its length.
    if (expected.size() < kRecordSize) expected.resize(kRecordSize, '\0');
    const char w = expected[200];
    // The wait flag is the one entry visited, so invalid bytes in the other settings survive the
    // save.
    expected[200] = (w == 'Y' || w == 'y') ? 'Y' : 'N';
    EXPECT_EQ(dir.read(kSettingsFile), expected);
    EXPECT_EQ(dir.names(), Names{kSettingsFile});
    EXPECT_EQ(console.bells(), 0);
    for (int i = 0; i < 26; ++i) {
      const auto b = static_cast<unsigned char>(expected[static_cast<std::size_t>(i)]);
      EXPECT_EQ(console.cell(screen_row(3), screen_col(7) + i).ch, b == 0 ? ' ' : b) << i;
    }
  }
}

TEST_F(SettingsDialog, VisitingAllSixChecksAllSixAndNothingElse) {
  const std::string img = std::string("\x1b]0;owned\x07\x1b[2J", 13) + std::string(387, '\x9b');
  tmp.write(kSettingsFile, img);
  // Six Downs make a full round from the wait flag back to it, so each entry is left and checked
  // on the way.
  for (int i = 0; i < 6; ++i) con.extended(kScanDown);
  con.key(27);
  settings_dialog(st);
  std::string expected = img;
  // The size reset writes three bytes and the blocks reset four; the 0x9b behind each stays. Name
  // and LAN have no check and keep their control bytes.
  expected.replace(80, 3, bytes_of("1\0\0", 3));
  expected[120] = 'N';
  expected.replace(160, 4, bytes_of("1\0\0\0", 4));
  expected[200] = 'N';
  EXPECT_EQ(file(), expected);
}

TEST_F(SettingsDialog, LockPresentShowsTheMessageAndDoesNothingElse) {
  tmp.write(kInUseFlag, "");
  tmp.write(kSettingsFile, valid_image());
  // A recognizable filling: a load into the record would replace the m bytes.
  st.settings.bytes.fill('m');
  con.key('x');
  settings_dialog(st);
  EXPECT_EQ(lock_message_shown(con), kInUse);
  EXPECT_EQ(con.keys_left(), 1u);  // no key wait
  EXPECT_EQ(record_bytes(st.settings), std::string(kRecordSize, 'm'));
  EXPECT_EQ(file(), valid_image());
  EXPECT_TRUE(tmp.has(kInUseFlag));
}

TEST_F(SettingsDialog, SecondStationSeesTheLockWhileTheFirstEdits) {
  bool probed = false;
  con.before_key = [&] {
    if (probed) return;
    probed = true;
    // The second station runs inside the first one's key wait, with its own console and record but
    // the same directory, so the two meet only through the files there.
    screen::ScriptedConsole other_con;
    karvold::testing::draw_file_box(other_con);
    Station other(other_con, tmp.dir());
    settings_dialog(other);
    EXPECT_EQ(lock_message_shown(other_con), kInUse);
    // The refused station must leave the lock alone, as it belongs to the first.
    EXPECT_TRUE(tmp.has(kInUseFlag));
  };
  con.keys("y").extended(kScanF10);
  settings_dialog(st);
  EXPECT_TRUE(probed);
  EXPECT_FALSE(tmp.has(kInUseFlag));
  EXPECT_EQ(file_field(load_wait_flag, 1), "Y");
}

TEST_F(SettingsDialog, LinksInTheSharedDirectoryReachNothingOutside) {
  karvold::testing::TempDir outside;
  outside.write("target", "outside bytes");
  {
    SCOPED_TRACE("flag.use as a link: present");
    // A dangling link still occupies the name, so the lock counts as present and "lock" is not
    // created outside.
    ASSERT_EQ(::symlink(outside.file("lock").c_str(), tmp.file(kInUseFlag).c_str()), 0);
    con.key(27);
    settings_dialog(st);
    EXPECT_EQ(lock_message_shown(con), kInUse);
    EXPECT_EQ(con.keys_left(), 1u);
    // Takes the ESC that the refused dialog left unread; it would otherwise end the next dialog
    // before its Y.
    con.read_key();
    ASSERT_EQ(::unlink(tmp.file(kInUseFlag).c_str()), 0);
  }
  {
    SCOPED_TRACE("file.ini as a link: not written through");
    ASSERT_EQ(::symlink(outside.file("target").c_str(), tmp.file(kSettingsFile).c_str()), 0);
    karvold::testing::draw_file_box(con);
    con.keys("Y").key(27);
    settings_dialog(st);
    EXPECT_FALSE(tmp.has(kInUseFlag));
  }
  EXPECT_EQ(outside.names(), Names{"target"});
  EXPECT_EQ(outside.read("target"), "outside bytes");
}

TEST_F(SettingsDialog, FailedSaveStillReleasesTheLock) {
  ASSERT_EQ(::mkdirat(tmp.dir().fd(), kSettingsFile, 0755), 0);  // neither loads nor saves
  con.keys("Y").extended(kScanF10);
  settings_dialog(st);
  EXPECT_FALSE(tmp.has(kInUseFlag));
  // The edit reached the record in memory although it could not be written to the file.
  EXPECT_EQ(st.settings.flag(load_wait_flag), 'Y');
  EXPECT_EQ(con.cursor_shape(), screen::kCursorHidden);
}

TEST(SettingsDialogReadOnly, OpensAndLeavesInAReadOnlyDirectory) {
  karvold::testing::TempDir tmp;
  std::string img = valid_image();
  // The file says N and the key will be y, so a save that got through would change this byte.
  img[200] = 'N';
  tmp.write(kSettingsFile, img);
  std::string result, why;
  const bool ran = karvold::testing::run_read_only(
      tmp,
      [](int dirfd) {
        screen::ScriptedConsole con;
        karvold::testing::draw_file_box(con);
        Station st(con, files::SharedDir(dirfd));
        con.keys("y").extended(kScanF10);
        settings_dialog(st);
        // What the dialog loaded, what the check made of the key, and
        // whether the lock message appeared.
        return st.settings.text(evaluator_name) + "|" +
               std::string(1, static_cast<char>(st.settings.flag(load_wait_flag))) + "|" +
               (con.row_text(14, 46, 80).find("Access") != std::string::npos ? "locked"
                                                                             : "entered");
      },
      result, why);
  if (!ran) GTEST_SKIP() << "no read-only view of a directory here: " << why;
  // The load opens for reading and writing, which a read-only directory
  // refuses: the record keeps what it held (here nothing).
  EXPECT_EQ(result, "|Y|entered");
  EXPECT_EQ(tmp.read(kSettingsFile), img);  // nothing could be saved
  // The lock could not be created either, yet the dialog was entered: a lock already present keeps
  // a station out, a failed create does not.
  EXPECT_EQ(tmp.names(), Names{kSettingsFile});
}

}  // namespace
}  // namespace karvold::settings
