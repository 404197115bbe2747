// Load records: the line each timed run leaves in the station's own
// "loadN.jsonl", its clock facts with a station clock hours off, a record
// file that cannot take it, and two stations of one number.
#include "load/load_record.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cmath>
#include <cstring>
#include <functional>
#include <nlohmann/json.hpp>
#include <sstream>
#include <thread>

#include "load/generators.hpp"
#include "load/load_screens.hpp"
#include "load/run_protocol.hpp"
#include "load_fixture.hpp"
#include "results/clock_mapping.hpp"
#include "results/json_lines.hpp"
#include "support/mounted_fs.hpp"
#include "support/screen_assert.hpp"

namespace karvold::load {
namespace {

using nlohmann::json;

// Every line of a record file, parsed; a line that does not parse fails.
std::vector<json> lines_of(const std::string& text) {
  std::vector<json> out;
  std::istringstream in(text);
  std::string line;
  while (std::getline(in, line)) {
    json j = json::parse(line, nullptr, false);
    EXPECT_FALSE(j.is_discarded()) << line;
    out.push_back(std::move(j));
  }
  EXPECT_TRUE(text.empty() || text.back() == '\n');
  return out;
}

// A face that shows nothing.
struct Quiet : LoadPresenter {
  void waiting(const LoadKind&) override {}
  void notice(Notice) override {}
  void running(const LoadKind&) override {}
  void result(const LoadKind&, const LoadRun&) override {}
  void recorded(const LoadKind&, const LoadRun&) override {}
  void done(const LoadKind&) override {}
};

class LoadRecords : public LoadStation {};

TEST_F(LoadRecords, EachTimedRunLeavesItsRecordBeforeDone) {
  struct Case {
    const char* name;
    LoadOutcome (*load)(settings::Station&, measure::IntervalTimer&);
    const char* entry;  // the load's own keys
    int finish_at;      // the key test at which "flag.fin" appears; 0: ESC at test 3
    json counts;
    const char* ended_by;
  };
  const Case cases[] = {
      {"network", network_speed_load, "3\r", 102, {{"writes", 101}, {"reads", 303}}, "finish_flag"},
      {"disk", disk_access_load, "", 12, {{"total", 11}}, "finish_flag"},
      {"directory", directory_access_load, "", 0, {{"total", 1}}, "esc"},
  };
  tmp.write("flag.srt", "");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ::unlink(tmp.file("flag.fin").c_str());
    ::unlink(tmp.file("load7.jsonl").c_str());
    con.polls = 0;
    con.titles.clear();
    con.typing = false;
    std::string file_at_done;
    con.before_key = [&] {
      if (con.keys_left() == 1) file_at_done = tmp.read("load7.jsonl");
    };
    // The loads' own keys (the reads-per-write entry) are read without the
    // key test; ESC waits for it, then the "--Done--" key.
    con.keys(c.entry);
    if (c.finish_at) {
      finish_at_poll(c.finish_at);
    } else {
      con.key(screen::kKeyEsc);
      type_at_poll(3);
    }
    con.key('d');
    EXPECT_EQ(c.load(st, timer), LoadOutcome::stay);
    con.before_key = nullptr;

    const auto lines = lines_of(file_at_done);  // written before the "--Done--" key
    ASSERT_EQ(lines.size(), 2u) << file_at_done;
    EXPECT_EQ(lines[0]["kind"], "clock");  // the probe when the run began to wait
    const json& r = lines[1];
    EXPECT_EQ(r["kind"], "load");
    EXPECT_EQ(r["schema"], 1);
    EXPECT_EQ(r["station"], 7);
    EXPECT_EQ(r["load"], c.name);
    EXPECT_EQ(r["counts"], c.counts);
    EXPECT_EQ(r["ended_by"], c.ended_by);
    EXPECT_EQ(r["failed_operations"], 0);
    EXPECT_EQ(r["program"]["name"], "karvold");
    EXPECT_FALSE(r["host"].get<std::string>().empty());
    EXPECT_EQ(r["reads_per_write"], std::string(c.name) == "network" ? json(3) : json(nullptr));
    // The seconds as the result window shows them.
    const LoadItem& item = *std::find_if(kLoadItems.begin(), kLoadItems.end(),
                                         [&](const LoadItem& i) { return i.kind->name == c.name; });
    EXPECT_EQ(row(14, item.result.left + 2, item.result.left + 7 + 6),
              "Sec = " + r["seconds_shown"].get<std::string>());
    const auto start = results::parse_utc(r["start_utc"].get<std::string>());
    const auto end = results::parse_utc(r["end_utc"].get<std::string>());
    ASSERT_TRUE(start && end);
    EXPECT_LE(*start, *end);
    const json& clock = r["clock"];
    EXPECT_FALSE(clock["srt_seen_utc"].is_null());
    EXPECT_EQ(clock["fin_seen_utc"].is_null(), c.finish_at == 0);
    EXPECT_LT(clock["uncertainty_s"].get<double>(), 0.5);
    EXPECT_GE(clock["resolution_s"].get<double>(), 0.01);
    // The terminal title: the load, its state, and at the end its rate.
    ASSERT_GE(con.titles.size(), 3u);
    const std::string who = "karvold: station 7, " + std::string(c.name) + " load, ";
    EXPECT_EQ(con.titles[0], who + "Waiting");
    EXPECT_EQ(con.titles[1], who + "Running");
    EXPECT_EQ(con.titles.back().rfind(who + "--Done--, ", 0), 0u) << con.titles.back();
    EXPECT_NE(con.titles.back().find(" ops/s"), std::string::npos);
    EXPECT_EQ(row(9, 1, 14), "              ");  // recorded: nothing to say
  }
}

TEST_F(LoadRecords, PrintLoadRecordsWhatItSentAndWhetherTheQueueTookIt) {
  set_field(settings::print_load_blocks, "2");
  con.typing = true;
  {
    StandInLp lp("exec /bin/cat > /dev/null");
    con.key('d');
    EXPECT_EQ(print_server_load(st, timer), LoadOutcome::stay);
  }
  auto lines = lines_of(tmp.read("load7.jsonl"));
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_EQ(lines[1]["load"], "print");
  EXPECT_EQ(lines[1]["print"]["bytes"], 2 * 10240 + 1);
  EXPECT_EQ(lines[1]["print"]["accepted"], true);
  EXPECT_EQ(lines[1]["counts"]["total"], 2);
  EXPECT_EQ(lines[1]["ended_by"], "complete");
  {
    StandInLp lp("echo 'lp: Error - no default destination available.' >&2\nexit 1");
    con.key('d');
    EXPECT_EQ(print_server_load(st, timer), LoadOutcome::stay);
  }
  lines = lines_of(tmp.read("load7.jsonl"));
  ASSERT_EQ(lines.size(), 4u);
  EXPECT_EQ(lines[3]["print"]["accepted"], false);
  EXPECT_EQ(lines[3]["print"]["message"],
            "Not printed: lp: Error - no default destination available.");
}

// The station's real-time clock hours off: the mapping to the server's clock
// takes the offset out, so the delays against the flags' mtimes (the
// server's clock) stay those of a station on time, within the uncertainty.
TEST_F(LoadRecords, AClockHoursOffGivesTheSameDelaysInServerTime) {
  constexpr results::UtcNs kHour = 3600LL * 1000000000;
  struct Delays {
    double start, stop, uncertainty;
  };
  std::vector<Delays> got;
  for (const results::UtcNs skew : {results::UtcNs{0}, 5 * kHour + 123456789, -11 * kHour}) {
    SCOPED_TRACE(skew);
    ::unlink(tmp.file("flag.fin").c_str());
    ::unlink(tmp.file("flag.srt").c_str());
    ::unlink(tmp.file("load7.jsonl").c_str());
    con.polls = 0;
    set_field(settings::load_wait_flag, "Y");
    con.on_poll = [this] {
      if (con.polls == 50) tmp.write("flag.srt", "");  // the test starts during the wait
      if (con.polls == 500) tmp.write("flag.fin", "");
    };
    LoadRecorder recorder(st, [skew] { return results::system_real_clock() + skew; });
    Quiet show;
    DirectoryLoad load;
    LoadRun run;
    run_timed_at_console(st, timer, kLoadItems[kDirectoryItem], load, show, run, recorder);
    ASSERT_EQ(run.record.error, 0);
    const auto srt = results::mtime_of(tmp.dir(), "flag.srt");
    const auto fin = results::mtime_of(tmp.dir(), "flag.fin");
    ASSERT_TRUE(srt && fin);
    const results::UtcNs stamps[] = {*srt, *fin};
    const results::TestWindow window{*srt, *fin, results::detect_resolution(stamps)};
    const results::GatheredLoad g{recorder.last(), "load7.jsonl"};
    const auto entries = results::join_loads(window, std::span(&g, 1));
    ASSERT_EQ(entries.size(), 1u) << "the run overlaps the test";
    const results::LoadEntry& e = entries[0];
    // The local times are the skewed clock's; the server times are not.
    const double local_off = static_cast<double>(*recorder.last().clock.srt_seen_utc - *srt) / 1e9;
    EXPECT_NEAR(local_off, static_cast<double>(skew) / 1e9, 1.0);
    EXPECT_NEAR(recorder.mapping()->offset_s, -static_cast<double>(skew) / 1e9,
                recorder.mapping()->uncertainty_s);
    got.push_back({e.start_delay_s, e.stop_delay_s, e.uncertainty_s});
    std::printf("skew %+.3f h: start delay %.4f s, stop delay %.4f s, uncertainty %.4f s\n",
                static_cast<double>(skew) / 3.6e12, e.start_delay_s, e.stop_delay_s,
                e.uncertainty_s);
  }
  for (const Delays& d : got) {
    // Seen at the next look-up: a few milliseconds at most after each flag.
    EXPECT_GE(d.start, -d.uncertainty);
    EXPECT_LE(d.start, d.uncertainty + 0.2);
    EXPECT_GE(d.stop, -d.uncertainty);
    EXPECT_LE(d.stop, d.uncertainty + 0.2);
    EXPECT_NEAR(d.start, got[0].start, d.uncertainty + got[0].uncertainty + 0.05);
    EXPECT_NEAR(d.stop, got[0].stop, d.uncertainty + got[0].uncertainty + 0.05);
  }
}

// A results file that cannot take the record: the result window as ever, the
// reason on the line below the box, and nothing written through a link.
TEST_F(LoadRecords, ARecordFileThatCannotTakeItIsToldWithItsReason) {
  testing::TempDir outside;
  outside.write("victim", "precious");
  struct Case {
    const char* name;
    std::function<void()> plant;
    const char* reason;
  };
  const Case cases[] = {
      {"link",
       [&] {
         ASSERT_EQ(::symlink(outside.file("victim").c_str(), tmp.file("load7.jsonl").c_str()), 0);
       },
       " Not recorded: load7.jsonl is a symbolic link (not followed) "},
      {"fifo", [&] { ::mkfifo(tmp.file("load7.jsonl").c_str(), 0600); },
       " Not recorded: load7.jsonl is not a regular file "},
      {"directory", [&] { ::mkdir(tmp.file("load7.jsonl").c_str(), 0700); },
       " Not recorded: load7.jsonl Is a directory "},
  };
  tmp.write("flag.srt", "");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ::unlink(tmp.file("flag.fin").c_str());
    ::unlink(tmp.file("load7.jsonl").c_str());
    ::rmdir(tmp.file("load7.jsonl").c_str());
    c.plant();
    con.polls = 0;
    con.keys("d");
    finish_at_poll(102);
    const auto t0 = std::chrono::steady_clock::now();
    EXPECT_EQ(directory_access_load(st, timer), LoadOutcome::stay);
    EXPECT_LT(std::chrono::steady_clock::now() - t0, std::chrono::seconds(5));  // no FIFO wait
    const LoadItem& item = kLoadItems[kDirectoryItem];
    EXPECT_EQ(row(12, item.result.left + 2, item.result.left + 14), "Total =   101");
    EXPECT_EQ(row(8, 40, 47), "--Done--");
    EXPECT_EQ(row(9, 1, static_cast<int>(std::strlen(c.reason))), c.reason);
  }
  EXPECT_EQ(outside.read("victim"), "precious");
}

// A full share and a read-only one: a small tmpfs of the test's own.
TEST_F(LoadRecords, AFullOrReadOnlyShareIsToldAndTheRunStillShows) {
  std::string why;
  const auto fs = testing::MountedFs::make(testing::MountedFs::Kind::tmpfs, 1, why);
  if (!fs) GTEST_SKIP() << why;
  files::Fd dir(::open(fs->path().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  ASSERT_TRUE(dir.ok());
  {
    files::Fd fill(::openat(dir.get(), "fill", O_WRONLY | O_CREAT, 0600));
    const std::string block(4096, 'z');
    while (::write(fill.get(), block.data(), block.size()) > 0) {
    }
  }
  settings::Station share(con, files::SharedDir(dir.get()));
  share.settings = st.settings;
  share.station_number = st.station_number;
  struct Case {
    const char* name;
    const char* reason;
  };
  for (const Case c : {Case{"full", " Not recorded: load7.jsonl No space left on device "},
                       Case{"read-only", " Not recorded: load7.jsonl Read-only file system "}}) {
    SCOPED_TRACE(c.name);
    if (std::string(c.name) == "read-only") {
      ::unlinkat(dir.get(), "fill", 0);
      ASSERT_TRUE(fs->remount(true));
    }
    set_field(settings::load_wait_flag, "N");
    share.settings = st.settings;
    con.polls = 0;
    con.key(screen::kKeyEsc).key('d');
    con.typing = false;
    type_at_poll(150);
    EXPECT_EQ(directory_access_load(share, timer), LoadOutcome::stay);
    EXPECT_EQ(row(12, 58, 65), "Total = ");
    EXPECT_EQ(row(8, 40, 47), "--Done--");
    EXPECT_EQ(row(9, 1, static_cast<int>(std::strlen(c.reason))), c.reason);
    struct stat sb {};
    EXPECT_NE(::fstatat(dir.get(), "load7.jsonl", &sb, 0) == 0 && sb.st_size > 0, true);
  }
}

// Two stations that took the same number append to one file. Each line is
// one write in append mode, so on one client the lines never mix: every
// record reads, and each station's records are all there. (A writer that
// looks at the last byte while the other's write is landing may put a blank
// line before its own; readers pass over blank lines.)
TEST_F(LoadRecords, TwoStationsOfOneNumberKeepEachLineWhole) {
  constexpr int kRuns = 300;
  auto station = [this](const char* host_tag) {
    LoadConsole c;
    settings::Station s(c, tmp.dir());
    s.station_number = st.station_number;
    LoadRecorder recorder(s);
    recorder.probe();
    LoadRun run;
    run.counts = {42, 0};
    for (int i = 0; i < kRuns; ++i) {
      run.failed = static_cast<std::uint32_t>(host_tag[0]);
      EXPECT_EQ(recorder.record(kLoadKinds[kDiskKind], run, timer).error, 0);
    }
  };
  std::thread a(station, "a"), b(station, "b");
  a.join();
  b.join();
  const auto parsed = results::parse_json_lines(tmp.read("load7.jsonl"));
  EXPECT_TRUE(parsed.skipped.empty());
  const auto& lines = parsed.values;
  ASSERT_EQ(lines.size(), 2u * kRuns + 2);
  int from_a = 0, from_b = 0;
  for (const json& j : lines) {
    if (j["kind"] != "load") continue;
    from_a += j["failed_operations"] == 'a';
    from_b += j["failed_operations"] == 'b';
  }
  EXPECT_EQ(from_a, kRuns);
  EXPECT_EQ(from_b, kRuns);
}

}  // namespace
}  // namespace karvold::load
