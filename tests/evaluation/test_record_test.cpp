// Whole evaluation tests in-process and the record each appends to
// "timed.jsonl": its figures against the timed.dat block, settings texts of
// any bytes, the title during the test, and a record file that cannot take
// the line (a link, a FIFO, a directory, a full disk) or ends mid-line.
#include <gtest/gtest.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <nlohmann/json.hpp>
#include <set>
#include <sstream>

#include "evaluation/end_notice.hpp"
#include "evaluation/evaluation_menu.hpp"
#include "evaluation/timed_dat_block.hpp"
#include "evaluation_station.hpp"
#include "files/host_facts.hpp"
#include "files/mount_facts.hpp"
#include "results/check_record.hpp"
#include "results/json_lines.hpp"
#include "results/records.hpp"
#include "screen/scripted/scripted_console.hpp"
#include "support/mounted_fs.hpp"
#include "support/record.hpp"
#include "support/temp_dir.hpp"
#include "support/timed_dat_text.hpp"

namespace karvold::evaluation {
namespace {

// Settings texts with control bytes, quotes, a backslash and bytes above 127.
const std::string kEvaluator = "Ann \"Q\" \\ \x01\x07\x1b end";
const std::string kLan = "LAN \x82\xe1\xff\xb3";

// Station 4, whose settings file holds texts of any bytes.
struct StationRun : testing::EvaluationStation {
  StationRun() { st.station_number = {'4', 0}; }
  explicit StationRun(const files::SharedDir& dir) : EvaluationStation(dir) {
    st.station_number = {'4', 0};
  }
  static void settings_file(const std::string& at) {
    write_settings_file(at, {{settings::evaluator_name, kEvaluator},
                             {settings::lan_description, kLan},
                             {settings::timed_file_size, "1"},
                             {settings::load_wait_flag, "N"}});
  }
  // The wind-up notice's text, its wrapped rows joined by spaces.
  std::string notice() const {
    std::string text;
    for (int r = kNoticeTop + 1; r < screen::kRows; ++r) {
      std::string row = con.row_text(r, kNoticeLeft + 2, kNoticeRight - 1);
      while (!row.empty() && row.back() == ' ') row.pop_back();
      if (!row.empty()) text += (text.empty() ? "" : " ") + row;
    }
    return text;
  }
};

TEST(TestRecord, OneLineWhoseFiguresAreTheBlocksAndWhoseTimesAgreeWithThem) {
  StationRun run;
  run.settings_file(run.tmp.path());
  run.run_test("quote \" and \\");

  const std::string lines = run.tmp.read("timed.jsonl");
  ASSERT_EQ(std::count(lines.begin(), lines.end(), '\n'), 1) << lines;
  const auto j = nlohmann::json::parse(lines);
  results::TestRecord rec = j.get<results::TestRecord>();
  // The station never flushes and its record does not say so: its lines stay as they were.
  EXPECT_FALSE(j["io"].contains("flush_after_writes")) << j["io"];

  // The block this record describes, found by its offset and date line.
  const std::string dat = run.tmp.read("timed.dat");
  ASSERT_TRUE(rec.timed_dat.written);
  const auto offset = static_cast<std::size_t>(rec.timed_dat.offset);
  EXPECT_EQ(dat.compare(offset, 4, "\r\n\r\n"), 0);
  EXPECT_EQ(dat.compare(offset + 4, rec.timed_dat.date_line.size(), rec.timed_dat.date_line), 0);
  const std::vector<std::string> figures = testing::block_figures(dat, offset);
  ASSERT_EQ(figures.size(), 12u) << dat;

  ASSERT_EQ(rec.measurements.size(), 12u);
  for (std::size_t i = 0; i < 12; ++i) {
    const results::Measurement& m = rec.measurements[i];
    SCOPED_TRACE(std::to_string(m.block) + " " + std::string(results::operation_name(m.operation)));
    EXPECT_EQ(m.mbit_shown, figures[i]);
    EXPECT_LE(std::fabs(static_cast<double>(m.elapsed_ns) / 1e6 - m.elapsed_ms), 1.0);
    EXPECT_EQ(m.bytes, 1048576);
    EXPECT_EQ(m.transfers, 1048576 / m.block);
    const bool random = m.operation == results::Operation::random_read ||
                        m.operation == results::Operation::random_write;
    ASSERT_EQ(m.coverage.has_value(), random);
    if (random) {
      EXPECT_EQ(m.coverage->file_blocks, 1048576 / m.block);
      EXPECT_GT(m.coverage->distinct_blocks, 0);
      EXPECT_LT(m.coverage->distinct_blocks, m.coverage->file_blocks);
    }
  }

  // Texts of any bytes read back to the same bytes.
  EXPECT_EQ(rec.settings.evaluator, kEvaluator);
  EXPECT_EQ(rec.settings.lan, kLan);
  EXPECT_EQ(rec.comment, "quote \" and \\");
  EXPECT_EQ(j["settings"]["lan"], "LAN \u00e9\u00df\u00a0\u2502");
  EXPECT_EQ(rec.station, 4);
  EXPECT_EQ(rec.file_size_bytes, 1048576);
  EXPECT_TRUE(rec.outcome.complete);
  EXPECT_EQ(rec.start_local, rec.timed_dat.date_line);
  ASSERT_TRUE(rec.flags.srt_server_utc && rec.flags.fin_server_utc);
  EXPECT_LE(*rec.flags.srt_server_utc, *rec.flags.fin_server_utc);
  EXPECT_LE(rec.start_utc, rec.end_utc);
  EXPECT_EQ(rec.test_file, run.tmp.file("root/2"));

  // The title: each measurement before its start, the verdicts at the end.
  ASSERT_EQ(run.con.titles.size(), 13u);
  EXPECT_EQ(run.con.titles[0], "karvold: station 4: 1/12 Sequential Write, 512 B, 0:00");
  EXPECT_EQ(run.con.titles[11].substr(0, 47), "karvold: station 4: 12/12 Random Write, 16384 B");
  EXPECT_EQ(run.con.titles[12], "karvold: station 4: " + std::to_string(rec.verdicts.size()) +
                                    " verdicts in timed.jsonl");
}

// Where the record cannot be appended the test still shows its figures and
// writes its block; the reason stands on the screen before the final key and
// nothing is written through a link.
TEST(TestRecord, RecordFileThatCannotTakeTheLine) {
  struct Case {
    const char* name;
    void (*make)(const std::string& path);
    const char* reason;
  } cases[] = {
      {"symbolic link",
       [](const std::string& p) { ASSERT_EQ(::symlink((p + ".target").c_str(), p.c_str()), 0); },
       "timed.jsonl: is a symbolic link (not followed)"},
      {"FIFO", [](const std::string& p) { ASSERT_EQ(::mkfifo(p.c_str(), 0644), 0); },
       "timed.jsonl: is not a regular file"},
      {"directory", [](const std::string& p) { ASSERT_EQ(::mkdir(p.c_str(), 0755), 0); },
       "timed.jsonl: Is a directory"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    StationRun run;
    run.settings_file(run.tmp.path());
    c.make(run.tmp.file("timed.jsonl"));
    run.run_test("x");
    // In the wind-up notice, with the reason.
    EXPECT_NE(run.notice().find(std::string("Record not written to ") + c.reason),
              std::string::npos)
        << run.screen_text();
    EXPECT_NE(run.screen_text().find("Press a key."), std::string::npos);
    EXPECT_TRUE(run.tmp.has("timed.dat"));
    EXPECT_FALSE(run.tmp.has("timed.jsonl.target"));
    EXPECT_NE(run.con.row_text(4).find("Read  Average"), std::string::npos);
    EXPECT_EQ(run.con.keys_left(), 0u);
    EXPECT_EQ(run.con.titles.back().find("record not written") != std::string::npos, true);
  }
}

// In a child with a mount namespace of its own (the bind mounts `make` may
// add stay in it): the shared directory `dir`, prepared by `make`. The child's
// exit status says what it found; 77: no namespace can be made here.
int in_namespace(const std::string& dir, void (*make)(const std::string& dir),
                 const std::string& reason) {
  const pid_t pid = ::fork();
  if (pid < 0) return -1;
  if (pid == 0) {
    if (::unshare(CLONE_NEWNS) != 0 ||
        ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0)
      ::_exit(77);
    StationRun::settings_file(dir);
    make(dir);
    bool shown = false;
    {  // the station's temporary directory removed before _exit
      StationRun run{files::SharedDir(::open(dir.c_str(), O_RDONLY | O_DIRECTORY))};
      run.run_test("x");
      shown = run.notice().find("Record not written to " + reason) != std::string::npos;
    }
    struct stat sb {};
    const bool empty = ::stat((dir + "/timed.jsonl").c_str(), &sb) != 0 || sb.st_size == 0;
    ::_exit(shown && empty ? 0 : 1);
  }
  int status = 0;
  ::waitpid(pid, &status, 0);
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// A read-only record file (a read-only bind mount of it, so that root too is
// refused) and a full disk: nothing of the line stays, the reason is shown.
TEST(TestRecord, ReadOnlyRecordFileAndFullDisk) {
  struct Case {
    const char* name;
    void (*make)(const std::string& dir);
    const char* reason;
  } cases[] = {
      {"read-only file",
       [](const std::string& dir) {
         const std::string f = dir + "/timed.jsonl";
         std::fclose(std::fopen(f.c_str(), "w"));
         if (::mount(f.c_str(), f.c_str(), nullptr, MS_BIND, nullptr) != 0 ||
             ::mount(nullptr, f.c_str(), nullptr, MS_REMOUNT | MS_BIND | MS_RDONLY, nullptr) != 0)
           ::_exit(77);
       },
       "timed.jsonl: Read-only file system"},
      {"full disk",
       [](const std::string& dir) {
         // Fill the disk to its last byte.
         FILE* f = std::fopen((dir + "/filler").c_str(), "wb");
         const std::string chunk(512, 'x');
         while (std::fwrite(chunk.data(), 1, chunk.size(), f) == chunk.size() &&
                std::fflush(f) == 0) {
         }
         std::fclose(f);
         f = std::fopen((dir + "/filler2").c_str(), "wb");
         while (std::fputc('x', f) != EOF && std::fflush(f) == 0) {
         }
         std::fclose(f);
       },
       "timed.jsonl: No space left on device"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::string why;
    const auto fs = testing::MountedFs::make(testing::MountedFs::Kind::tmpfs, 1, why);
    if (!fs) GTEST_SKIP() << why;
    const int status = in_namespace(fs->path(), c.make, c.reason);
    if (status == 77) GTEST_SKIP() << "no mount namespace here";
    EXPECT_EQ(status, 0);
  }
}

// The mount verdicts and the clock verdicts of whole tests on real local file
// systems: tmpfs (data in memory) and an ext4 file system on a loop device,
// which takes direct I/O.
std::string record_on(const std::string& dir) {
  StationRun run{files::SharedDir(::open(dir.c_str(), O_RDONLY | O_DIRECTORY))};
  run.ev.test_root = dir;
  run.settings_file(dir);
  run.run_test("x");
  std::ifstream in(dir + "/timed.jsonl");
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

TEST(TestRecord, VerdictsOfLocalFileSystems) {
  struct Case {
    const char* name;
    testing::MountedFs::Kind kind;
    std::size_t megabytes;
    const char* type;
    const char* io;
  } cases[] = {
      {"tmpfs", testing::MountedFs::Kind::tmpfs, 8, "tmpfs", nullptr},
      {"ext4 on a loop device", testing::MountedFs::Kind::ext4, 32, "ext4", "direct"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::string why;
    const auto fs = testing::MountedFs::make(c.kind, c.megabytes, why);
    if (!fs) GTEST_SKIP() << why;
    const std::string mnt = fs->path();
    const std::string line = record_on(mnt);
    ASSERT_FALSE(line.empty());
    const auto rec = nlohmann::json::parse(line);
    EXPECT_EQ(rec["filesystem"]["type"], c.type);
    EXPECT_EQ(rec["filesystem"]["mount_point"], mnt);
    EXPECT_FALSE(rec["filesystem"]["network"].get<bool>());
    if (c.io) {
      EXPECT_EQ(rec["io"]["mode"], c.io);
    }
    std::multiset<std::string> codes;
    for (const auto& v : rec["verdicts"]) codes.insert(v["code"].get<std::string>());
    // A local disk is a try-out; no client caching to judge, no link.
    EXPECT_EQ(codes.count("not-network"), 1u);
    EXPECT_EQ(codes.count("client-caching"), 0u);
    EXPECT_EQ(codes.count("client-caching-unknown"), 0u);
    EXPECT_EQ(codes.count("faster-than-link"), 0u);
    EXPECT_EQ(codes.count("failed-transfer"), 0u);
    EXPECT_EQ(codes.count("no-load"), 0u);  // load stations do not wait ("N")
    EXPECT_EQ(codes.count("buffered-io"), rec["io"]["mode"] == "buffered" ? 1u : 0u);
    // Each pass of a 1 MB test: under 1 ms the clock's ceiling, under 200 ms
    // too short, never both.
    std::size_t ceiling = 0, short_ = 0;
    for (const auto& m : rec["measurements"]) {
      const double ms = m["elapsed_ms"].get<double>();
      ceiling += ms < 1 ? 1 : 0;
      short_ += ms >= 1 && ms < 200 ? 1 : 0;
    }
    EXPECT_EQ(codes.count("clock-ceiling"), ceiling);
    EXPECT_EQ(codes.count("too-short"), short_);
  }
}

// The interactive station keeps its passes unflushed; its record carries the
// write-behind finding of the latest check of its mount from check.jsonl (a
// check of another mount is passed over).
TEST(TestRecord, CarriesTheWriteBehindFindingOfTheLatestCheckOfItsMount) {
  StationRun run;
  run.settings_file(run.tmp.path());
  const auto m = files::mount_facts(run.tmp.file("root"));
  ASSERT_TRUE(m);
  const auto check = [&](const std::string& mount_point, double commit_ms, int late) {
    results::CheckRecord c;
    c.host = files::host_facts().host;
    c.time = results::system_real_clock();
    c.mount = {m->source, m->type, mount_point};
    c.result = "warning";
    c.caching_measured = true;
    c.findings = {{"peer.write_behind",
                   late ? "warning" : "ok",
                   "write-behind: ...",
                   {{"peer_saw_at_once", true},
                    {"peer_lag_ms", nullptr},
                    {"samples", 64},
                    {"samples_late", late},
                    {"commit_ms", commit_ms}}}};
    return results::to_line(c);
  };
  run.tmp.write("check.jsonl", check(m->mount_point, 1.95, 18) + check("/elsewhere", 7.5, 0));
  run.run_test("x");
  const auto rec = nlohmann::json::parse(run.tmp.read("timed.jsonl"));
  ASSERT_TRUE(rec.contains("write_behind_probe")) << rec.dump();
  EXPECT_EQ(rec["write_behind_probe"]["peer_saw_at_once"], false);
  EXPECT_EQ(rec["write_behind_probe"]["commit_ms"], 1.95);
  EXPECT_EQ(rec["check"]["record"], "check.jsonl");
  for (const auto& mm : rec["measurements"]) EXPECT_FALSE(mm.contains("flush_ns")) << mm.dump();
  EXPECT_FALSE(rec["io"].contains("flush_after_writes"));
}

// A station that died while appending left half a line: the next record
// starts on a line of its own, so every complete line stays valid JSON.
TEST(TestRecord, DamagedLastLineIsFollowedByAWholeOne) {
  StationRun run;
  run.settings_file(run.tmp.path());
  run.tmp.write("timed.jsonl", "{\"schema\":1,\"kind\":\"test\",\"meas");
  run.run_test("x");
  const results::JsonLines lines = results::parse_json_lines(run.tmp.read("timed.jsonl"));
  ASSERT_EQ(lines.values.size(), 1u);
  EXPECT_EQ(lines.values[0]["kind"], "test");
  ASSERT_EQ(lines.skipped.size(), 1u);
  EXPECT_EQ(lines.skipped[0].line, 1u);
}

}  // namespace
}  // namespace karvold::evaluation
