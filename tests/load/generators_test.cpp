// Load generators: the reads-per-write entry, the disk load's blocks, the
// print block count, and whole runs of each load on a real directory.
#include "load/generators.hpp"

#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <fstream>
#include <vector>

#include "files/temp_files.hpp"
#include "load/load_menu.hpp"
#include "load/load_record.hpp"
#include "load/load_table.hpp"
#include "load_fixture.hpp"
#include "measure/random.hpp"
#include "support/record.hpp"
#include "support/screen_assert.hpp"

namespace karvold::load {
namespace {

// Each case feeds scripted keys to the prompt and checks the number returned, the digits echoed
// and how many keys stay unread. An entry worth 0, or no digits at all, comes back as the default
// 2; keys that are not digits neither echo nor count.
TEST(ReadsPerWrite, EntryCases) {
  struct Case {
    const char* name;
    std::vector<int> keys;
    std::int16_t value;
    const char* echo;  // screen row 13 from column 31
    // Above 0 where the third digit closes the entry by itself: after 1, 2, 5 the value is already
    // 125 and the Enter stays queued for whatever reads keys next.
    std::size_t keys_left;
  };
  const std::vector<Case> cases = {
      {"Enter at once", {13}, 2, "   ", 0},
      {"0 then Enter", {'0', 13}, 2, "0  ", 0},
      {"only zeros", {'0', '0', '0', 'x'}, 2, "000", 1},
      {"1, 2, Enter", {'1', '2', 13}, 12, "12 ", 0},
      {"three digits end the entry", {'1', '2', '5', 13}, 125, "125", 1},
      {"999", {'9', '9', '9'}, 999, "999", 0},
      {"letters and Backspace ignored", {'a', '1', 8, 127, '2', 'x', 13}, 12, "12 ", 0},
      {"an extended key ignored", {0, 72, '5', 13}, 5, "5  ", 0},
      {"a leading zero", {'0', '7', 13}, 7, "07 ", 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    screen::ScriptedConsole con;
    screen::open_window(con, 10, 27, 15, 75, 4, 15);
    con.clear_window();
    // Window row 4, column 5 is screen cell (13, 31), because the window starts at row 10, column
    // 27: 10 + 4 - 1 and 27 + 5 - 1. The echo checks below depend on this.
    con.set_position(4, 5);
    for (int k : c.keys) con.key(k);
    EXPECT_EQ(read_reads_per_write(con), c.value);
    EXPECT_EQ(con.row_text(13, 31, 33), c.echo);
    EXPECT_EQ(con.cell(13, 31).bg, 4);  // the echo keeps the window's colours
    EXPECT_EQ(con.keys_left(), c.keys_left);
  }
}

TEST(ReadsPerWrite, TotalWrapsModulo2To32) {
  struct Case {
    std::uint32_t writes;
    std::int16_t per_write;
    std::uint32_t reads;
  };
  // The product keeps its low 32 bits: 3000000000 * 2 is 6000000000, and less 4294967296 that
  // leaves 1705032704. In the last case 4294967295 acts as -1, so the result lies 999 below 2 to
  // the 32.
  const Case cases[] = {{0, 2, 0},
                        {101, 2, 202},
                        {201, 125, 25125},
                        {2147483648u, 2, 0},
                        {3000000000u, 2, 1705032704u},
                        {4294967295u, 999, 4294966297u}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.writes);
    EXPECT_EQ(reads_total(c.writes, c.per_write), c.reads);
  }
}

// Pins the series of block numbers that kDiskSeed gives, so a change to the seed, the generator or
// the mapping to blocks shows up here. The second loop goes on from the state the first twelve
// draws left.
TEST(DiskAccess, FirstTwelveBlocksAfterSeed1023) {
  measure::Random r;
  r.seed_random(kDiskSeed);
  std::vector<std::uint32_t> blocks;
  for (int i = 0; i < 12; ++i) blocks.push_back(next_disk_block(r));
  EXPECT_EQ(blocks, (std::vector<std::uint32_t>{9, 9, 1, 9, 8, 5, 6, 1, 7, 5, 5, 4}));
  // Every read lies inside the ten-block file.
  for (int i = 0; i < 100000; ++i) {
    // Block number times block size is where the read starts; the read size less one leads to its
    // last byte. The bound lies below 102400, the size of the file a disk run builds.
    const std::size_t last_byte = next_disk_block(r) * kBlockSize + kDiskReadSize - 1;
    ASSERT_LE(last_byte, 93184u);
  }
}

TEST(PrintBlockCount, OutsideOneTo9999SendsFifty) {
  struct Case {
    const char* field;
    std::uint32_t blocks;
  };
  // The leading number counts and the text after it is dropped, so " 12abc" gives 12. The value
  // wraps to 16 bits before the range is tested: 65539 - 65536 = 3 is accepted, while 10000 stays
  // 10000 and falls back to 50.
  const Case cases[] = {{"", 50},       {"0", 50},      {"3", 3},      {"1", 1},
                        {"9999", 9999}, {"10000", 50},  {"32767", 50}, {"-1", 50},
                        {"-32768", 50}, {" 12abc", 12}, {"abc", 50},   {"65539", 3}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.field);
    EXPECT_EQ(print_block_count(testing::record_with({{settings::print_load_blocks, c.field}})),
              c.blocks);
  }
}

// Read and write system calls this process made so far (Linux /proc/self/io);
// false where the counters are not to be had.
bool syscall_counts(long& reads, long& writes) {
  std::ifstream io("/proc/self/io");
  std::string key;
  long value;
  bool r = false, w = false;
  // The file is pairs of a name with its colon and a number, so reading word and number in turn
  // walks through it. If it did not open, the loop body never runs and the result is false.
  while (io >> key >> value) {
    if (key == "syscr:") reads = value, r = true;
    if (key == "syscw:") writes = value, w = true;
  }
  return r && w;
}

// With the wait flag at "N" the wait passes at once but still takes one key-waiting test. Poll 1
// is therefore the wait, and poll k, from 2 on, comes just before operation k - 1. The poll
// numbers in the tests below are worked out from this.
class Generators : public LoadStation {
 protected:
  Generators() { set_field(settings::load_wait_flag, "N"); }
  // The result window's lines (row 2 on), from its column 3.
  std::string result_line(const LoadItem& item, int line) const {
    return row(10 + line - 1, item.result.left + 2, item.result.left + 19);
  }
  // The title on the top border, from the window's column 5, with the border
  // cell behind it.
  std::string result_title(const LoadItem& item) const {
    // Fifteen columns: fourteen of title and one border cell, which shows that the title ends
    // where it should.
    return row(10, item.result.left + 4, item.result.left + 18);
  }
  static std::string padded(std::string s) {
    s.resize(18, ' ');
    return s;
  }
};

TEST_F(Generators, NetworkSpeedRunReportsWritesAndReads) {
  struct Case {
    const char* entry;
    int flag_at_poll;  // poll 1 is the wait
    const char* writes;
    const char* reads;
  };
  // This load looks for "flag.fin" after operations 1, 101, 201 and so on. A flag made at poll
  // 151, before operation 150, is first seen after operation 201: 201 writes and, at the default
  // 2, 402 reads. Made at poll 102 it is seen after operation 101, and 101 * 125 = 12625 reads.
  const Case cases[] = {
      {"\r", 151, "Writes =  201 ", "Reads  =  402 "},
      {"12\r", 2, "Writes =  1 ", "Reads  =  12 "},
      {"125", 102, "Writes =  101 ", "Reads  =  12625 "},
  };
  const LoadItem& item = kLoadItems[kNetworkItem];
  for (const Case& c : cases) {
    SCOPED_TRACE(c.entry);
    ::unlink(tmp.file("flag.fin").c_str());
    // The fixture's console serves all the cases, so the count must start again or flag_at_poll
    // would not be measured from this run's wait.
    con.polls = 0;
    std::string during;
    // Poll 3 lies between the first and the second operation, so the private file is read after
    // one full write and its reads.
    finish_at_poll(c.flag_at_poll, [&](int poll) {
      if (poll == 3) during = tmp.read(kPrivate);
    });
    con.keys(c.entry).key('d');
    EXPECT_EQ(network_speed_load(st, timer), LoadOutcome::stay);
    // The run that ends after its first operation never gets to poll 3 and leaves `during` empty.
    if (c.flag_at_poll > 3) {
      EXPECT_EQ(during, std::string(1, '\0'));  // one byte, written and read back
    }
    EXPECT_EQ(result_title(item), " Read & Write \xC4");
    EXPECT_EQ(result_line(item, 2), padded("1 Byte Transfers "));
    EXPECT_EQ(result_line(item, 3), padded(c.writes));
    EXPECT_EQ(result_line(item, 4), padded(c.reads));
    EXPECT_EQ(row(14, 3, 7), "Sec =");
    EXPECT_EQ(row(8, 40, 47), "--Done--");
    EXPECT_EQ(con.keys_left(), 0u);
    // The private file is gone after the run; only the flag and the station's record file remain.
    EXPECT_EQ(tmp.names(), (std::vector<std::string>{"flag.fin", "load7.jsonl"}));
  }
  // The prompt stays on the screen.
  EXPECT_EQ(row(11, 31, 66), "Enter number of reads to every write");
  EXPECT_EQ(row(12, 31, 63), "Default is 2 reads to every write");
  EXPECT_EQ(con.cell(15, 74).ch, screen::kBottomRight);
  EXPECT_EQ(con.cell(15, 75).ch, ' ');
}

TEST_F(Generators, EachOperationMakesTheTransfersItReports) {
  long reads0, writes0, reads1, writes1;
  if (!syscall_counts(reads0, writes0)) GTEST_SKIP() << "no /proc/self/io";
  struct Case {
    const char* name;
    LoadOutcome (*load)(settings::Station&, measure::IntervalTimer&);
    const char* entry;
    long reads, writes;  // 201 network operations, 151 disk operations
  };
  const Case cases[] = {
      {"network speed, 2 reads per write", network_speed_load, "\r", 402, 201},
      {"network speed, 5 reads per write", network_speed_load, "5\r", 1005, 201},
      {"disk access: 10 block writes first", disk_access_load, "", 151, 10},
  };
  // What the run's record costs, outside the loop: the mount table read, a
  // clock line and a record line appended (each with a look at the last byte).
  long record_reads, record_writes;
  {
    LoadRecorder recorder(st);
    recorder.probe();  // the file has lines from here on, as in the runs below
    syscall_counts(reads0, writes0);
    LoadRecorder again(st);
    again.probe();
    again.record(kLoadKinds[kDiskKind], LoadRun{}, timer);
    syscall_counts(reads1, writes1);
    record_reads = reads1 - reads0;
    record_writes = writes1 - writes0;
  }
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ::unlink(tmp.file("flag.fin").c_str());
    con.polls = 0;
    // "flag.fin" seen after operation 201 (interval 100) or 151 (interval 10).
    finish_at_poll(152);
    con.keys(c.entry).key('d');
    syscall_counts(reads0, writes0);
    c.load(st, timer);
    syscall_counts(reads1, writes1);
    // A few more for making "flag.fin" and reading the counters themselves.
    EXPECT_GE(reads1 - reads0, c.reads + record_reads);
    EXPECT_LE(reads1 - reads0, c.reads + record_reads + 4);
    EXPECT_GE(writes1 - writes0, c.writes + record_writes);
    EXPECT_LE(writes1 - writes0, c.writes + record_writes + 4);
  }
}

// An ESC seen before any transfer still leads through the result window and the "--Done--" key,
// with both totals at 0, and leaves no private file behind.
TEST_F(Generators, NetworkSpeedRunStoppedByEscBeforeItsFirstOperation) {
  con.keys("\r").key(27).key('d');
  type_at_poll(2);  // the first test of the running loop
  EXPECT_EQ(network_speed_load(st, timer), LoadOutcome::stay);
  EXPECT_EQ(result_line(kLoadItems[kNetworkItem], 3), padded("Writes =  0 "));
  EXPECT_EQ(result_line(kLoadItems[kNetworkItem], 4), padded("Reads  =  0 "));
  EXPECT_FALSE(tmp.has(kPrivate));
}

TEST_F(Generators, WithoutAStationNumberTheTimedFileLoadsSayInvalidTestAndRunOn) {
  struct Case {
    const char* name;
    LoadOutcome (*load)(settings::Station&, measure::IntervalTimer&);
    const char* entry;
    const LoadItem* item;
    const char* total;
  };
  const Case cases[] = {
      {"network speed", network_speed_load, "\r", &kLoadItems[kNetworkItem], "Writes =  1 "},
      {"disk access", disk_access_load, "", &kLoadItems[kDiskItem], "Total =   1 "},
  };
  set_station_number("");
  // With the flag there from the start, each run ends after its first operation, which is counted
  // although no private file could be named.
  tmp.write("flag.fin", "");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    con.keys(c.entry).keys("kd");
    std::string at_key;
    con.before_key = [&] {
      // Two keys left means that the load is asking for "k", the pause after the message. Row 9
      // has to be caught at that moment because a later message is written over it.
      if (at_key.empty() && con.keys_left() == 2) at_key = row(9, 1, 14);
    };
    EXPECT_EQ(c.load(st, timer), LoadOutcome::stay);
    // The hook holds a reference to at_key, which ends with this pass of the loop, so it must not
    // outlive it.
    con.before_key = nullptr;
    // Written behind "Waiting"; the line feed takes it to the next screen line.
    EXPECT_EQ(at_key, " Invalid Test ");
    // Later the same line says why the run has no record.
    EXPECT_EQ(row(9, 1, 61), " Not recorded: this station has no number, so no record file ");
    EXPECT_EQ(result_line(*c.item, 3), padded(c.total));
    EXPECT_EQ(con.keys_left(), 0u);
    EXPECT_EQ(tmp.names(), std::vector<std::string>{"flag.fin"});
  }
}

// The private name is taken by a symbolic link to a file in another directory. Both loads must
// report the file as unusable, run on, and leave the link and its target as they were; the second
// case relies on the link still being there.
TEST_F(Generators, APlantedLinkAtThePrivateFileNameIsNotFollowed) {
  testing::TempDir outside;
  outside.write("victim", "precious");
  ASSERT_EQ(::symlink(outside.file("victim").c_str(), tmp.file(kPrivate).c_str()), 0);
  tmp.write("flag.fin", "");
  struct Case {
    const char* name;
    LoadOutcome (*load)(settings::Station&, measure::IntervalTimer&);
    const char* entry;
  };
  const Case cases[] = {{"network speed", network_speed_load, "\r"},
                        {"disk access", disk_access_load, ""}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    con.keys(c.entry).keys("kd");
    EXPECT_EQ(c.load(st, timer), LoadOutcome::stay);
    EXPECT_EQ(row(9, 1, 14), " Invalid Test ");
    EXPECT_EQ(outside.read("victim"), "precious");
    EXPECT_EQ(outside.names(), std::vector<std::string>{"victim"});
    struct stat sb;
    // lstat looks at the link itself, where stat would describe the target and could not tell
    // whether the link had been replaced.
    ASSERT_EQ(::lstat(tmp.file(kPrivate).c_str(), &sb), 0);
    EXPECT_TRUE(S_ISLNK(sb.st_mode));
  }
}

TEST_F(Generators, DiskAccessRunReadsItsTenBlockFile) {
  struct Case {
    const char* name;
    std::string before;  // the private file before the run
    std::size_t size_during;
  };
  const Case cases[] = {
      {"new file", "", 102400},
      {"a longer file keeps its tail", std::string(200000, 'x'), 200000},
  };
  const LoadItem& item = kLoadItems[kDiskItem];
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ::unlink(tmp.file("flag.fin").c_str());
    // Writing an empty file here would turn the "new file" case into one with an existing file.
    if (!c.before.empty()) tmp.write(kPrivate, c.before);
    con.polls = 0;
    std::string during;
    // The flag is made before operation 25. This load looks after operations 1, 11, 21 and 31, so
    // the total is 31.
    finish_at_poll(26, [&](int poll) {
      if (poll == 5) during = tmp.read(kPrivate);
    });
    con.key('d');
    EXPECT_EQ(disk_access_load(st, timer), LoadOutcome::stay);
    // Fatal on purpose: substr(102400) below throws if the file is shorter than that, while at
    // exactly 102400 bytes it gives an empty string.
    ASSERT_EQ(during.size(), c.size_during);
    EXPECT_EQ(during.substr(0, 102400), std::string(102400, '\0'));
    // The ten blocks overwrite the start without truncating: of 200000 old bytes the last 97600
    // are still "x".
    EXPECT_EQ(during.substr(102400), c.before.size() > 102400 ? c.before.substr(102400) : "");
    EXPECT_EQ(result_title(item), " 10K Read     \xC4");
    EXPECT_EQ(result_line(item, 2), padded("Random Read      "));
    EXPECT_EQ(result_line(item, 3), padded("Total =   31 "));
    EXPECT_EQ(result_line(item, 4), padded(""));
    EXPECT_EQ(row(14, 29, 33), "Sec =");
    EXPECT_EQ(tmp.names(), (std::vector<std::string>{"flag.fin", "load7.jsonl"}));
  }
}

// A look-up counts as one operation whether it finds the name or fails. The flag made at poll 40
// is first seen after operation 101, as this load looks every 100 operations.
TEST_F(Generators, DirectoryAccessCountsWhetherTheNameExistsOrNot) {
  const LoadItem& item = kLoadItems[kDirectoryItem];
  for (bool present : {false, true}) {
    SCOPED_TRACE(present);
    ::unlink(tmp.file("flag.fin").c_str());
    if (present) tmp.write(kLookupName, "");
    con.polls = 0;
    finish_at_poll(40);
    con.key('d');
    EXPECT_EQ(directory_access_load(st, timer), LoadOutcome::stay);
    EXPECT_EQ(result_title(item), " File Lookup  \xC4");
    EXPECT_EQ(result_line(item, 2), padded("Directory Access "));
    EXPECT_EQ(result_line(item, 3), padded("Total =   101 "));
    EXPECT_EQ(row(14, 58, 62), "Sec =");
  }
}

TEST_F(Generators, EscWhileWaitingLeavesTheMenuWithNoFileAndNoResult) {
  struct Case {
    const char* name;
    std::vector<int> keys;  // menu keys, then the load's own
  };
  const std::vector<Case> cases = {
      {"network speed", {13, 13, 27}},
      {"disk access", {0, 80, 13, 27}},
      {"directory access", {0, 72, 13, 27}},
  };
  set_field(settings::load_wait_flag, "Y");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A fresh console per case, so that no window or status word of the case before is taken for
    // this one's.
    LoadConsole console;
    settings::Station station(console, tmp.dir());
    station.settings = st.settings;
    station.station_number = st.station_number;
    for (int k : c.keys) console.key(k);
    // The wait must see the ESC, so the keys are visible from the start. Menu and prompt keys are
    // read before the wait begins.
    console.typing = true;
    draw_load_box(console);
    // One ESC has to end both the wait and the menu. A menu that went on would ask for another key
    // and throw KeysExhausted.
    load_menu(station, timer);  // returns: the menu is left
    EXPECT_EQ(console.keys_left(), 0u);
    EXPECT_TRUE(testing::row_is(console, 8, 40, "Waiting"));
    for (int r = 16; r <= 25; ++r) EXPECT_EQ(console.cell(r, 30).bg, 0) << r;
    // The station's own record file holds the clock line of each wait, nothing else.
    EXPECT_EQ(tmp.names(), std::vector<std::string>{"load7.jsonl"});
  }
}

// ESC is tested before each operation, the flag only at intervals, so a total such as 38 can come
// only from the key.
TEST_F(Generators, EscWhileRunningShowsTheResultOfTheOperationsDone) {
  con.key(27).key('d');
  type_at_poll(40);  // poll 1 was the wait: 38 look-ups before ESC
  EXPECT_EQ(directory_access_load(st, timer), LoadOutcome::stay);
  EXPECT_EQ(result_line(kLoadItems[kDirectoryItem], 3), padded("Total =   38 "));
  EXPECT_EQ(row(8, 40, 47), "--Done--");
}

TEST_F(Generators, SigtermWhileRunningDeletesThePrivateLoadFile) {
  // The child sends one byte through this pipe at poll 2, the first test of the running loop, when
  // its private file already exists. The parent sends the signal only after that.
  int ready[2];
  ASSERT_EQ(::pipe(ready), 0);
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  // Every way out of the child is _exit, so its copies of the fixture and of the test framework
  // are not torn down a second time. The status tells the ways apart: 143 from the handler, 3 for
  // a failed pipe write, 4 for a run that ended by itself.
  if (child == 0) {
    // The child: what the program's handler does on SIGTERM, then a network
    // speed run that only the signal ends (alarm() bounds it).
    ::close(ready[0]);
    ::alarm(20);
    struct sigaction sa {};
    sa.sa_handler = [](int) {
      files::remove_held_temp_files();
      ::_exit(143);
    };
    ::sigaction(SIGTERM, &sa, nullptr);
    con.on_poll = [&] {
      if (con.polls == 2 && ::write(ready[1], "r", 1) != 1) ::_exit(3);
    };
    con.keys("\r");
    try {
      network_speed_load(st, timer);
    } catch (...) {
    }
    ::_exit(4);
  }
  ::close(ready[1]);
  pollfd pfd{ready[0], POLLIN, 0};
  const bool running = ::poll(&pfd, 1, 10000) == 1;
  EXPECT_TRUE(running);
  if (running) {
    EXPECT_TRUE(tmp.has(kPrivate));
  }
  ::kill(child, running ? SIGTERM : SIGKILL);
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  ::close(ready[0]);
  EXPECT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 143);
  EXPECT_FALSE(tmp.has(kPrivate));
}

class PrintLoad : public Generators {};

TEST_F(PrintLoad, SendsTheBlocksAndAFormFeedToTheStandInLp) {
  // The script stores its arguments and its input in its own directory, found from $0, where
  // lp.read() picks them up.
  StandInLp lp(
      "printf '%s' \"$*\" > \"${0%/*}/args\"\n"
      "exec /bin/cat > \"${0%/*}/data\"");
  struct Case {
    const char* field;
    std::size_t bytes;
  };
  // Bytes are blocks * 10240 plus one form feed: 3 * 10240 + 1 = 30721, and the fallback of 50
  // blocks gives 512001.
  const Case cases[] = {{"", 512001},   {"0", 512001},     {"3", 30721},
                        {"-5", 512001}, {"12000", 512001}, {"1", 10241}};
  // No start flag, no waiting and no ESC: the print load needs none of them.
  set_field(settings::load_wait_flag, "Y");
  con.typing = true;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.field);
    set_field(settings::print_load_blocks, c.field);
    con.key(27);  // the "--Done--" key: ESC does not stop the sending
    EXPECT_EQ(print_server_load(st, timer), LoadOutcome::stay);
    const std::string data = lp.read("data");
    ASSERT_EQ(data.size(), c.bytes);
    EXPECT_EQ(std::count(data.begin(), data.end(), '\0'), static_cast<std::ptrdiff_t>(c.bytes - 1));
    EXPECT_EQ(data.back(), '\f');
    EXPECT_EQ(lp.read("args"), "-o raw");
    EXPECT_EQ(row(8, 40, 47), "--Done--");
    EXPECT_EQ(row(9, 1, 12), "            ");  // no failure message
    EXPECT_EQ(con.keys_left(), 0u);
  }
  EXPECT_EQ(tmp.names(), std::vector<std::string>{"load7.jsonl"});  // its records
}

TEST_F(PrintLoad, AQueueThatCannotBeReachedIsToldPlainly) {
  struct Case {
    const char* name;
    std::string script;  // empty: no lp on PATH
    std::string message;
  };
  // Each case fails at a different point: before lp starts, with a line on stderr that the message
  // quotes, by exit status after all data was taken, and by a failed write although lp ends with
  // status 0.
  const std::vector<Case> cases = {
      {"no lp on PATH", "", " Not printed: no print queue (lp not found on PATH) "},
      {"lp refuses at once", "echo 'lp: Error - no default destination available.' >&2\nexit 1",
       " Not printed: lp: Error - no default destination available. "},
      {"lp takes the data and fails", "/bin/cat > /dev/null\nexit 3",
       " Not printed: lp ended with status 3 "},
      {"lp stops reading", "exit 0", " Not printed: the print queue stopped taking data "},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    StandInLp lp(c.script);
    LoadConsole console;
    settings::Station station(console, tmp.dir());
    console.key('d');
    EXPECT_EQ(print_server_load(station, timer), LoadOutcome::stay);
    EXPECT_EQ(console.row_text(9, 1, static_cast<int>(c.message.size())), c.message);
    EXPECT_EQ(console.row_text(8, 40, 47), "--Done--");
    EXPECT_EQ(console.keys_left(), 0u);
  }
}

}  // namespace
}  // namespace karvold::load
