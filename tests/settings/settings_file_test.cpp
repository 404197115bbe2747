// "file.ini": load with and without creation, save, DOS text mode.
#include "settings/settings_file.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <string>

#include "files/dos_files.hpp"
#include "screen/scripted/scripted_console.hpp"
#include "settings/station.hpp"
#include "station_fixture.hpp"
#include "support/temp_dir.hpp"

namespace karvold::settings {
namespace {

using testing::record_bytes;

class SettingsFile : public ::testing::Test {
 protected:
  // A record that already holds something, to see which bytes a load replaces.
  void fill_record(unsigned char b) { st.settings.bytes.fill(b); }
  std::string file() const { return tmp.read(kSettingsFile); }

  karvold::testing::TempDir tmp;
  screen::ScriptedConsole con;
  Station st{con, tmp.dir()};
};

TEST_F(SettingsFile, MissingFileLeavesTheRecordAndCreatesOnlyWhenAsked) {
  fill_record('m');
  load_settings(st, false);
  EXPECT_EQ(record_bytes(st.settings), std::string(kRecordSize, 'm'));
  EXPECT_FALSE(tmp.has(kSettingsFile));

  load_settings(st, true);
  EXPECT_EQ(record_bytes(st.settings), std::string(kRecordSize, 'm'));
  ASSERT_TRUE(tmp.has(kSettingsFile));
  EXPECT_EQ(file(), "");
}

TEST_F(SettingsFile, ShortFileReplacesOnlyItsLeadingBytes) {
  for (bool create : {false, true}) {
    SCOPED_TRACE(create ? "with creation" : "without creation");
    fill_record('m');
    tmp.write(kSettingsFile, std::string(100, 'a'));
    load_settings(st, create);
    EXPECT_EQ(record_bytes(st.settings), std::string(100, 'a') + std::string(300, 'm'));
    EXPECT_EQ(file(), std::string(100, 'a'));  // loading never writes
  }
}

TEST_F(SettingsFile, SaveWritesTheRecordByteForByte) {
  for (std::size_t i = 0; i < kRecordSize; ++i) {
    // Every byte value but the three that text mode translates.
    unsigned char b = static_cast<unsigned char>(i % 256);
    if (b == '\n' || b == '\r' || b == 26) b = 'x';
    st.settings.bytes[i] = b;
  }
  save_settings(st);
  EXPECT_EQ(file(), record_bytes(st.settings));

  Station other(con, tmp.dir());
  load_settings(other, false);
  EXPECT_EQ(record_bytes(other.settings), record_bytes(st.settings));
}

TEST_F(SettingsFile, LongerFileKeepsItsTailOnSave) {
  std::string original;
  for (int i = 0; i < 4000; ++i) original.push_back(static_cast<char>('A' + i % 26));
  tmp.write(kSettingsFile, original);
  load_settings(st, true);
  EXPECT_EQ(record_bytes(st.settings), original.substr(0, kRecordSize));
  st.settings.field(alarm_flag)[0] = 'Y';
  save_settings(st);
  std::string expected = original;
  expected[120] = 'Y';
  EXPECT_EQ(file(), expected);
}

// A record holding typed line feeds and a Ctrl-Z, as a DOS station writes it
// in text mode and as it reads that file back.
TEST_F(SettingsFile, DosTextModeFixture) {
  std::memcpy(st.settings.field(evaluator_name), "Ann\nLee", 7);
  st.settings.field(9)[39] = '\n';  // the record's last byte
  std::memcpy(st.settings.field(lan_description),
              "a\x1a"
              "b",
              3);
  save_settings(st);

  // Every LF became CR LF: 402 bytes; nothing else changed.
  std::string dos(reinterpret_cast<const char*>(st.settings.bytes.data()), kRecordSize);
  dos.replace(399, 1, "\r\n");
  dos.replace(3, 1, "\r\n");
  ASSERT_EQ(file().size(), 402u);
  EXPECT_EQ(file(), dos);

  // Reading it back: the Ctrl-Z at byte 41 ends the data, so bytes from 41 on
  // keep what the record held.
  Station other(con, tmp.dir());
  other.settings.bytes.fill('m');
  load_settings(other, false);
  std::string expected = std::string("Ann\nLee", 7) + std::string(33, '\0') + "a";
  expected += std::string(kRecordSize - expected.size(), 'm');
  EXPECT_EQ(record_bytes(other.settings), expected);
}

// A DOS read of 400 bytes takes 400 bytes of the file; every CR LF among them
// delivers one byte, so the record's last bytes keep what they held.
TEST_F(SettingsFile, CrLfPairsCostRecordBytesAsOnDos) {
  std::string image(kRecordSize, 'f');
  image.replace(10, 1, "\r\n");  // 401 bytes: one LF at record byte 10
  tmp.write(kSettingsFile, image);
  fill_record('m');
  load_settings(st, false);
  std::string expected = std::string(10, 'f') + "\n" + std::string(388, 'f') + "m";
  EXPECT_EQ(record_bytes(st.settings), expected);
}

TEST_F(SettingsFile, SymbolicLinkIsNeverWrittenThrough) {
  karvold::testing::TempDir outside;
  outside.write("target", "outside bytes");
  ASSERT_EQ(::symlink(outside.file("target").c_str(), tmp.file(kSettingsFile).c_str()), 0);
  st.settings.field(evaluator_name)[0] = 'E';
  load_settings(st, true);
  save_settings(st);
  EXPECT_EQ(outside.read("target"), "outside bytes");
  EXPECT_EQ(outside.names(), std::vector<std::string>{"target"});

  // A link to a name that does not exist yet: nothing is created there.
  ::unlink(tmp.file(kSettingsFile).c_str());
  ASSERT_EQ(::symlink(outside.file("new").c_str(), tmp.file(kSettingsFile).c_str()), 0);
  load_settings(st, true);
  save_settings(st);
  EXPECT_EQ(outside.names(), std::vector<std::string>{"target"});
}

TEST_F(SettingsFile, DirectoryNamedFileIniIsSilent) {
  ASSERT_EQ(::mkdirat(tmp.dir().fd(), kSettingsFile, 0755), 0);
  fill_record('m');
  load_settings(st, false);
  load_settings(st, true);
  save_settings(st);
  EXPECT_EQ(record_bytes(st.settings), std::string(kRecordSize, 'm'));
}

}  // namespace
}  // namespace karvold::settings
