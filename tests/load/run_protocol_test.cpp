// Run protocol: the wait for "flag.srt", the loop's finish-flag arithmetic,
// the result window, "--Done--" and the private load file.
#include "load/run_protocol.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <csignal>
#include <cstdint>
#include <string>
#include <vector>

#include "files/temp_files.hpp"
#include "load/load_screens.hpp"
#include "load_fixture.hpp"
#include "support/screen_assert.hpp"

namespace karvold::load {
namespace {

class RunProtocol : public LoadStation {};

TEST_F(RunProtocol, FinishFlagIsTestedAfterThe1stAndEveryIntervalPlus1thOperation) {
  struct Case {
    std::uint32_t interval;
    int flag_at_poll;  // "flag.fin" appears at this key-waiting test
    std::uint32_t count;
  };
  const Case cases[] = {
      {100, 1, 1}, {100, 2, 101}, {100, 101, 101}, {100, 102, 201}, {100, 250, 301},
      {10, 1, 1},  {10, 2, 11},   {10, 11, 11},    {10, 12, 21},    {10, 57, 61},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message()
                 << "interval " << c.interval << ", flag at poll " << c.flag_at_poll);
    ::unlink(tmp.file("flag.fin").c_str());
    con.polls = 0;
    finish_at_poll(c.flag_at_poll);
    std::uint32_t done = 0;
    const std::uint32_t count = run_load_loop(
        st.dir, StopSource::keys(con), timer, [&done] { ++done; }, c.interval);
    EXPECT_EQ(count, c.count);
    EXPECT_EQ(done, c.count);  // the count includes the operation just done
    EXPECT_EQ(count % c.interval, 1u % c.interval);
  }
}

TEST_F(RunProtocol, EscEndsTheRunBeforeTheNextOperation) {
  struct Case {
    int esc_at_poll;
    std::uint32_t count;
  };
  const Case cases[] = {{1, 0}, {2, 1}, {150, 149}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.esc_at_poll);
    con.polls = 0;
    con.typing = false;
    con.key(screen::kKeyEsc);
    type_at_poll(c.esc_at_poll);
    std::uint32_t done = 0;
    EXPECT_EQ(run_load_loop(
                  st.dir, StopSource::keys(con), timer, [&done] { ++done; }, 100),
              c.count);
    EXPECT_EQ(done, c.count);
    EXPECT_EQ(con.keys_left(), 0u);
  }
}

TEST_F(RunProtocol, OtherKeysAreDroppedWithoutStoppingTheRun) {
  con.keys("ab\r").key(screen::kKeyEsc);
  con.typing = true;
  std::uint32_t done = 0;
  EXPECT_EQ(run_load_loop(
                st.dir, StopSource::keys(con), timer, [&done] { ++done; }, 100),
            3u);
  EXPECT_EQ(done, 3u);
}

// The directory load, its operation noting how often the screen had been
// brought up to date.
struct PresentsSeen : DirectoryLoad {
  LoadConsole* con = nullptr;
  std::vector<int> seen;
  auto operation(int, const settings::Station&) {
    return [this] { seen.push_back(con->presents()); };
  }
};

TEST_F(RunProtocol, TheScreenIsBroughtUpToDateBeforeTheStartMark) {
  tmp.write("flag.srt", "");
  finish_at_poll(102);  // the wait takes test 1; the look-up after operation 101 sees it
  con.key('k');         // for "--Done--"
  LoadScreen screen(st);
  LoadRecorder recorder(st);
  PresentsSeen load;
  load.con = &con;
  LoadRun run;
  run_timed_at_console(st, timer, kLoadItems[kDirectoryItem], load, screen, run, recorder);
  ASSERT_EQ(load.seen.size(), 101u);
  // "Waiting", then "Running" presented before the start mark; none inside.
  EXPECT_EQ(load.seen.front(), 2);
  EXPECT_EQ(load.seen.back(), 2);
  EXPECT_EQ(con.presents(), 3);  // then only the key at "--Done--"
}

// A flag like the one a signal handler raises.
volatile std::sig_atomic_t g_raised = 0;

TEST_F(RunProtocol, TheFacesStopSourceDecidesWhatElseEndsTheRun) {
  struct Case {
    const char* name;
    StopSource stop;
    bool esc_typed, flag_raised;  // during operation 3
    LoopEnd end;
    std::uint32_t count;
    std::size_t keys_left;
  };
  // "flag.fin" appears during operation 150; the look-up after 201 sees it.
  const Case cases[] = {
      {"keys, ESC", StopSource::keys(con), true, false, LoopEnd::esc, 3, 0},
      {"keys, flag raised", StopSource::keys(con), false, true, LoopEnd::finish_flag, 201, 0},
      {"raised flag, ESC typed", StopSource::raised(g_raised), true, false, LoopEnd::finish_flag,
       201, 1},
      {"raised flag", StopSource::raised(g_raised), false, true, LoopEnd::esc, 3, 0},
      {"finish flag only", StopSource(), true, true, LoopEnd::finish_flag, 201, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ::unlink(tmp.file("flag.fin").c_str());
    while (con.keys_left() > 0) con.read_key();
    g_raised = 0;
    con.typing = false;
    if (c.esc_typed) con.key(screen::kKeyEsc);
    std::uint32_t done = 0;
    LoopStop stop;
    const std::uint32_t count = run_load_loop(
        st.dir, c.stop, timer,
        [&] {
          ++done;
          if (done == 3) {
            con.typing = true;
            if (c.flag_raised) g_raised = SIGINT;
          }
          if (done == 150) tmp.write("flag.fin", "");
        },
        100, stop);
    EXPECT_EQ(count, c.count);
    EXPECT_EQ(done, c.count);
    EXPECT_EQ(stop.end, c.end);
    EXPECT_EQ(stop.finish.seen, c.end == LoopEnd::finish_flag);
    EXPECT_EQ(con.keys_left(), c.keys_left);
  }
  g_raised = 0;
}

TEST_F(RunProtocol, AwaitStartByTheWaitFlagAndTheStartFlag) {
  struct Case {
    const char* wait_flag;
    bool start_flag;
    StartOutcome outcome;
    int polls;  // ESC is seen at poll 5
  };
  const Case cases[] = {
      {"N", false, StartOutcome::go_on, 1},   {"No", false, StartOutcome::go_on, 1},
      {"n", false, StartOutcome::abandon, 5}, {"Y", false, StartOutcome::abandon, 5},
      {"", false, StartOutcome::abandon, 5},  {" N", false, StartOutcome::abandon, 5},
      {"Y", true, StartOutcome::go_on, 1},    {"", true, StartOutcome::go_on, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message() << "'" << c.wait_flag << "' start flag " << c.start_flag);
    ::unlink(tmp.file("flag.srt").c_str());
    if (c.start_flag) tmp.write("flag.srt", "");
    set_field(settings::load_wait_flag, c.wait_flag);
    while (con.keys_left() > 0) con.read_key();
    con.polls = 0;
    con.typing = false;
    con.key(screen::kKeyEsc);
    type_at_poll(5);
    EXPECT_EQ(await_start(st), c.outcome);
    EXPECT_EQ(con.polls, c.polls);
    EXPECT_TRUE(testing::row_is(con, 8, 40, "Waiting"));
    EXPECT_TRUE(con.cell(8, 40).blink);
    EXPECT_EQ(con.cell(8, 40).fg, 15);
  }
  EXPECT_EQ(tmp.names(), std::vector<std::string>{"flag.srt"});  // a station only tests flags
}

TEST_F(RunProtocol, AwaitStartGoesOnWhenTheStartFlagAppears) {
  set_field(settings::load_wait_flag, "Y");
  con.on_poll = [this] {
    if (con.polls == 300) tmp.write("flag.srt", "");
  };
  con.keys("xyz");  // typed while waiting: dropped
  con.typing = true;
  EXPECT_EQ(await_start(st), StartOutcome::go_on);
  EXPECT_EQ(con.polls, 300);
  EXPECT_EQ(con.keys_left(), 0u);
  EXPECT_FALSE(tmp.has("flag.fin"));
}

TEST_F(RunProtocol, ResultWindowsStandWhereTheTableSays) {
  // 10.990 s to 11.020 s: 30 ms.
  timer.start_stamp = {10, 990};
  timer.stop_stamp = {11, 20};
  const int items[] = {kNetworkItem, kDiskItem, kDirectoryItem};
  for (int index : items) {
    const LoadItem& item = kLoadItems[static_cast<std::size_t>(index)];
    SCOPED_TRACE(item.label);
    const std::string_view lines[] = {"first line", "second"};
    show_load_result(st, timer.elapsed_ms(), item, " Title ", lines);
    const int left = item.result.left;
    const int right = std::min(left + 24, item.result.right);  // the frame clamps
    EXPECT_EQ(con.cell(10, left).ch, screen::kTopLeft);
    EXPECT_EQ(con.cell(10, right).ch, screen::kTopRight);
    EXPECT_EQ(con.cell(25, left).ch, screen::kBottomLeft);
    EXPECT_EQ(con.cell(25, right).ch, screen::kBottomRight);
    EXPECT_EQ(con.cell(17, right).ch, screen::kVLine);
    EXPECT_EQ(con.row_text(10, left + 4, left + 10), " Title ");
    EXPECT_EQ(con.row_text(11, left + 2, left + 11), "first line");
    EXPECT_EQ(con.row_text(12, left + 2, left + 7), "second");
    EXPECT_EQ(con.row_text(13, left + 2, left + 7), "      ");
    EXPECT_EQ(con.row_text(14, left + 2, left + 13), "Sec = 0.0300");
    for (int col : {left, item.result.right}) {
      EXPECT_EQ(con.cell(20, col).bg, 4);
      EXPECT_EQ(con.cell(20, col).fg, 15);
    }
  }
  // The directory window is 24 columns wide: its frame's right edge is column 79.
  EXPECT_EQ(con.cell(25, 79).ch, screen::kBottomRight);
  EXPECT_EQ(con.cell(25, 80).ch, ' ');
}

TEST_F(RunProtocol, SecondsOfAnEmptyIntervalReadZero) {
  timer.start_stamp = {5, 120};
  timer.stop_stamp = {5, 120};
  show_load_result(st, timer.elapsed_ms(), kLoadItems[kNetworkItem], " T ", {});
  EXPECT_TRUE(testing::row_is(con, 14, 3, "Sec = 0.0000"));
}

TEST_F(RunProtocol, FinishLoadShowsDoneAndTakesOneKey) {
  con.keys("ab");
  finish_load(st);
  EXPECT_EQ(con.row_text(8, 40, 47), "--Done--");
  EXPECT_TRUE(con.cell(8, 44).blink);
  EXPECT_EQ(con.keys_left(), 1u);
}

TEST_F(RunProtocol, PrivateLoadFileIsCreatedKeptAndDeleted) {
  tmp.write(kPrivate, "old contents");
  {
    PrivateLoadFile file(st, {1});
    ASSERT_TRUE(file.ok());
    char buf[3];
    ASSERT_EQ(::pread(file.fd(), buf, 3, 0), 3);  // opened for reading: not truncated
    EXPECT_EQ(std::string(buf, 3), "old");
    ASSERT_EQ(::pwrite(file.fd(), "N", 1, 0), 1);  // and for writing
    EXPECT_EQ(tmp.read(kPrivate), "Nld contents");
    file.close_and_delete();
    EXPECT_FALSE(tmp.has(kPrivate));
  }
  {
    PrivateLoadFile file(st, {1});
    ASSERT_TRUE(file.ok());
    struct stat sb;
    ASSERT_EQ(::stat(tmp.file(kPrivate).c_str(), &sb), 0);
    EXPECT_EQ(sb.st_size, 0);
    EXPECT_NE(sb.st_mode & S_IWUSR, 0u);  // not read-only
  }
  EXPECT_FALSE(tmp.has(kPrivate));  // the destructor deletes it too
}

TEST_F(RunProtocol, PrivateLoadFileIsHeldForRemovalOnASignal) {
  PrivateLoadFile file(st, {1});
  ASSERT_TRUE(tmp.has(kPrivate));
  files::remove_held_temp_files();  // what a signal handler does
  EXPECT_FALSE(tmp.has(kPrivate));
  file.close_and_delete();
  // Released: a later removal touches nothing of this run.
  tmp.write(kPrivate, "another run's");
  files::remove_held_temp_files();
  EXPECT_TRUE(tmp.has(kPrivate));
}

TEST_F(RunProtocol, APlantedLinkIsNeitherFollowedNorDeleted) {
  testing::TempDir outside;
  outside.write("victim", "precious");
  ASSERT_EQ(::symlink(outside.file("victim").c_str(), tmp.file(kPrivate).c_str()), 0);
  ASSERT_EQ(::symlink(outside.file("absent").c_str(), tmp.file("8").c_str()), 0);
  for (const char* number : {"7", "8"}) {
    SCOPED_TRACE(number);
    set_station_number(number);
    PrivateLoadFile file(st, {1});
    EXPECT_FALSE(file.ok());
    file.close_and_delete();
  }
  EXPECT_EQ(outside.read("victim"), "precious");
  EXPECT_EQ(outside.names(), std::vector<std::string>{"victim"});
  EXPECT_TRUE(tmp.has("7"));
  EXPECT_TRUE(tmp.has("8"));
}

TEST_F(RunProtocol, AnEmptyStationNumberOpensNothing) {
  set_station_number("");
  PrivateLoadFile file(st, {1});
  EXPECT_FALSE(file.ok());
  EXPECT_EQ(file.fd(), -1);
  file.close_and_delete();
  EXPECT_TRUE(tmp.names().empty());
}

// Records the driver's calls to its presenter; a call from inside the loop
// would show as a key-waiting test between "running" and "result".
struct Recorder : LoadPresenter {
  LoadConsole& con;
  std::vector<std::string> calls;
  explicit Recorder(LoadConsole& c) : con(c) {}
  void note(const std::string& what) { calls.push_back(what + " @" + std::to_string(con.polls)); }
  void waiting(const LoadKind&) override { note("waiting"); }
  void notice(Notice what) override { note("notice" + std::string(notice_text(what))); }
  void running(const LoadKind&) override { note("running"); }
  void result(const LoadKind&, const LoadRun&) override { note("result"); }
  void recorded(const LoadKind&, const LoadRun&) override { note("recorded"); }
  void done(const LoadKind&) override { note("done"); }
};

TEST_F(RunProtocol, TheDriverCallsItsPresenterOnlyOutsideTheLoop) {
  tmp.write("flag.srt", "");
  // The wait takes key test 1; "flag.fin" appears at the loop's 101st, so the
  // look-up after operation 101 sees it.
  finish_at_poll(102);
  Recorder show(con);
  LoadRecorder recorder(st);
  DirectoryLoad load;
  LoadRun run;
  EXPECT_EQ(run_timed_at_console(st, timer, kLoadItems[kDirectoryItem], load, show, run, recorder),
            LoadOutcome::stay);
  EXPECT_EQ(show.calls, (std::vector<std::string>{"waiting @0", "running @1", "result @102",
                                                  "recorded @102", "done @102"}));
  EXPECT_EQ(run.counts[0], 101u);
  EXPECT_EQ(run.end, RunEnd::finish_flag);
  EXPECT_EQ(run.elapsed_ms, timer.elapsed_ms());
  EXPECT_TRUE(run.start.seen);
  EXPECT_TRUE(run.finish.seen);
  EXPECT_LE(run.start.at.monotonic_ns, run.finish.at.monotonic_ns);
  EXPECT_GT(run.start.at.realtime_ns, 0);
}

TEST_F(RunProtocol, TheDriverTellsHowTheRunEnded) {
  // ESC while waiting: nothing else happens.
  set_field(settings::load_wait_flag, "Y");
  con.key(screen::kKeyEsc);
  con.typing = true;
  Recorder show(con);
  LoadRecorder recorder(st);
  DirectoryLoad load;
  LoadRun run;
  EXPECT_EQ(run_timed_at_console(st, timer, kLoadItems[kDirectoryItem], load, show, run, recorder),
            LoadOutcome::leave);
  EXPECT_EQ(run.end, RunEnd::abandoned);
  EXPECT_EQ(show.calls, (std::vector<std::string>{"waiting @0"}));

  // ESC during the run, with the network load's two counts; the wait flag 'N'
  // goes on without "flag.srt", and a refused private file is told once.
  set_field(settings::load_wait_flag, "N");
  set_station_number("");
  show.calls.clear();
  con.polls = 0;
  con.typing = false;
  con.key(screen::kKeyEsc).key('d');
  type_at_poll(4);  // test 1 is the wait's; ESC is seen before operation 3
  NetworkLoad net;
  net.reads_per_write = 3;
  EXPECT_EQ(run_timed_at_console(st, timer, kLoadItems[kNetworkItem], net, show, run, recorder),
            LoadOutcome::stay);
  EXPECT_EQ(run.end, RunEnd::esc);
  EXPECT_FALSE(run.start.seen);
  EXPECT_FALSE(run.finish.seen);
  EXPECT_FALSE(run.file_ok);
  EXPECT_EQ(run.counts, (std::array<std::uint32_t, 2>{2, 6}));
  EXPECT_EQ(show.calls.front(), "waiting @0");
  EXPECT_EQ(show.calls[1], "notice" + std::string(kInvalidTest) + " @1");
}

// Every kind of load is found by its name, each menu row names a kind of its
// own, and a kind with a loop runs to the end the face is told of.
TEST_F(RunProtocol, EveryRowCarriesItsNameAndTheTimedOnesTheirFactory) {
  EXPECT_EQ(load_kind_named("cpu"), nullptr);
  EXPECT_EQ(load_kind_named(""), nullptr);
  for (const LoadItem& row : kLoadItems) EXPECT_EQ(menu_row_of(*row.kind), &row);
  tmp.write("flag.srt", "");
  tmp.write("flag.fin", "");  // the look-up after the first operation ends each run
  for (const LoadKind& item : kLoadKinds) {
    SCOPED_TRACE(item.name);
    EXPECT_EQ(load_kind_named(item.name), &item);
    EXPECT_EQ(item.timed(), item.latency_operations[0] != nullptr);
    if (!item.timed()) continue;
    Recorder show(con);
    LoadRecorder recorder(st);
    LoadRun run;
    TimedFace face{st, timer, StopSource(), show, recorder, run, 5};
    EXPECT_EQ(timed_load(item, face), LoadOutcome::stay);
    EXPECT_EQ(run.end, RunEnd::finish_flag);
    EXPECT_EQ(run.counts[0], 1u);
    EXPECT_EQ(con.polls, 0) << "the face's stop source, not the console";
    const bool network = &item == &kLoadKinds[kNetworkKind];
    EXPECT_EQ(run.reads_per_write, network ? std::optional<int>(5) : std::nullopt);
    EXPECT_EQ(run.counts[1], network ? 5u : 0u);
    EXPECT_NE(run.record.line.find("\"load\":\"" + std::string(item.name) + "\""),
              std::string::npos)
        << run.record.line;
    EXPECT_EQ(show.calls.back(), "done @0");
  }
}

}  // namespace
}  // namespace karvold::load
