// The twelve-transfer engine behind a recording presenter: what it is told and
// when, what the result carries, and that the marks enclose only the transfers.
#include "evaluation/transfer_engine.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdarg>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <new>
#include <string>
#include <vector>

#include "evaluation_station.hpp"
#include "screen/scripted/scripted_console.hpp"
#include "support/child_process.hpp"
#include "support/mounted_fs.hpp"
#include "support/record.hpp"
#include "support/temp_dir.hpp"

// Network clients that report an exclusive create of an existing name with
// another errno (sshfs maps the server's generic failure to EPERM): while
// `g_exists_as` is set, every exclusive create this binary makes that finds
// the name fails with it, and while `g_refuse` is set, every exclusive
// create fails with it and makes nothing.
namespace {
int g_exists_as = 0;
int g_refuse = 0;
// While set, every allocation of at least this many bytes fails; counted.
std::size_t g_fail_from = 0;
int g_failed_allocations = 0;
}  // namespace

void* operator new(std::size_t size) {
  if (g_fail_from != 0 && size >= g_fail_from) {
    ++g_failed_allocations;
    throw std::bad_alloc();
  }
  if (void* p = std::malloc(size == 0 ? 1 : size)) return p;
  throw std::bad_alloc();
}

extern "C" int openat(int dirfd, const char* path, int flags, ...) {
  mode_t mode = 0;
  if (flags & (O_CREAT | O_TMPFILE)) {
    va_list ap;
    va_start(ap, flags);
    mode = static_cast<mode_t>(va_arg(ap, int));
    va_end(ap);
  }
  const bool exclusive = (flags & (O_CREAT | O_EXCL)) == (O_CREAT | O_EXCL);
  if (exclusive && g_refuse) {
    errno = g_refuse;
    return -1;
  }
  const int fd = static_cast<int>(::syscall(SYS_openat, dirfd, path, flags, mode));
  if (fd < 0 && errno == EEXIST && exclusive && g_exists_as) errno = g_exists_as;
  return fd;
}

namespace karvold::evaluation {
namespace {

// Records every call; at each one notes which flags exist and the timer's marks.
struct Recorder : TransferPresenter {
  const testing::TempDir& tmp;
  const measure::IntervalTimer& timer;
  const Evaluation& ev;
  std::vector<std::string> calls;
  std::vector<Step> steps;
  std::vector<timespec> start_before;  // the start mark as before_start found it
  Recorder(const testing::TempDir& t, const measure::IntervalTimer& tm, const Evaluation& e)
      : tmp(t), timer(tm), ev(e) {}
  std::string flags() const {
    return std::string(tmp.has("flag.srt") ? "srt" : "") + (tmp.has("flag.fin") ? "fin" : "");
  }
  void before_start(const Step& s) override {
    steps.push_back(s);
    start_before.push_back(timer.start_raw);
    calls.push_back("start " + std::to_string(s.index) + " " + flags());
  }
  void after_stop(const PassResult& m) override {
    // The matrices hold the measurement already; the stop mark is this one's.
    EXPECT_EQ(ev.time_matrix[m.block_index][results::operation_index(m.op)], m.elapsed_ms);
    EXPECT_NE(timer.start_raw.tv_nsec + timer.start_raw.tv_sec * 1'000'000'000L,
              start_before.back().tv_nsec + start_before.back().tv_sec * 1'000'000'000L);
    calls.push_back("stop " + std::to_string(m.index));
  }
  void failed(const TransferResult&) override { calls.push_back("failed " + flags()); }
  void completed(const TransferResult&) override {
    calls.push_back("completed " + flags() + (tmp.has("timed.dat") ? " report" : ""));
  }
  void acknowledge() override {
    calls.push_back("ack " + flags() + (tmp.has("timed.dat") ? " report" : ""));
  }
};

struct Engine : ::testing::Test, testing::EvaluationStation {
  Recorder show{tmp, timer, ev};

  void SetUp() override { testing::set_field(st.settings, settings::timed_file_size, "1"); }
};

TEST_F(Engine, TellsThePresenterBeforeEachStartAndAfterEachStop) {
  const TransferResult r = run_transfers(st, ev, show);
  ASSERT_EQ(r.status, TransferStatus::complete);
  std::vector<std::string> expected;
  for (int i = 1; i <= 12; ++i) {
    expected.push_back("start " + std::to_string(i) + " srt");
    expected.push_back("stop " + std::to_string(i));
  }
  expected.push_back("completed fin");
  expected.push_back("ack fin report");
  EXPECT_EQ(show.calls, expected);
  EXPECT_FALSE(tmp.has("flag.fin"));  // deleted after the acknowledgement
  ASSERT_EQ(show.steps.size(), 12u);
  for (std::size_t i = 0; i < 12; ++i) {
    EXPECT_EQ(show.steps[i].block, results::kBlockSizes[i / 4]);
    EXPECT_EQ(show.steps[i].op, static_cast<Operation>(i % 4));
  }
}

TEST_F(Engine, ResultCarriesEachMeasurementFromTheSameTwoMarks) {
  const TransferResult r = run_transfers(st, ev, show);
  ASSERT_EQ(r.status, TransferStatus::complete);
  ASSERT_EQ(r.made, 12u);
  EXPECT_EQ(r.file_size, 1048576);
  EXPECT_EQ(r.test_file, tmp.file("root") + "/2");
  for (const PassResult& m : r.measurements) {
    SCOPED_TRACE(m.index);
    EXPECT_EQ(m.transfers, 1048576 / m.block);
    EXPECT_EQ(m.bytes, 1048576);
    EXPECT_EQ(m.elapsed_ms, ev.time_matrix[m.block_index][results::operation_index(m.op)]);
    EXPECT_EQ(m.rate, ev.rate_matrix[m.block_index][results::operation_index(m.op)]);
    EXPECT_EQ(m.seconds, m.elapsed_ms * 0.001f);
    EXPECT_GE(m.elapsed_ns, 0);
    // Whole milliseconds of two truncated stamps against the exact difference.
    EXPECT_NEAR(static_cast<double>(m.elapsed_ns) / 1e6, m.elapsed_ms, 1.0);
  }
  // Either mode is told in full.
  if (r.io.direct) {
    EXPECT_GT(r.io.alignment, 0u);
    EXPECT_EQ(r.io.refused, files::DirectRefusal::none);
  } else {
    EXPECT_NE(r.io.refused, files::DirectRefusal::none);
    EXPECT_STRNE(files::refusal_text(r.io.refused), "");
  }
}

// Memory that runs out while the wind-up gathers the load records (a load
// line of megabytes read when every large allocation fails) costs the loads
// only: the test's own record is appended and "flag.fin" removed.
TEST_F(Engine, AnAllocationFailureInTheWindUpKeepsTheRecordAndRemovesTheFinishFlag) {
  struct Starved : Recorder {
    using Recorder::Recorder;
    void finish(RecordSink& sink, const TransferResult& r) override {
      g_fail_from = 1u << 20;
      sink.append();
      g_fail_from = 0;
      calls.push_back("appended " + std::to_string(sink.error()));
      acknowledge();
      (void)r;
    }
  } starved{tmp, timer, ev};
  tmp.write("load2.jsonl", "{\"kind\":\"load\",\"host\":\"" + std::string(3u << 20, 'x') + "\"}\n");
  g_failed_allocations = 0;
  const TransferResult r = run_transfers(st, ev, starved);
  ASSERT_EQ(r.status, TransferStatus::complete);
  EXPECT_GT(g_failed_allocations, 0);  // the failure did strike the wind-up
  ASSERT_GE(starved.calls.size(), 2u);
  EXPECT_EQ(starved.calls[starved.calls.size() - 2], "appended 0");
  EXPECT_FALSE(tmp.has("flag.fin"));
  const std::string line = tmp.read("timed.jsonl");
  ASSERT_FALSE(line.empty());
  const nlohmann::json rec = nlohmann::json::parse(line);
  EXPECT_EQ(rec["kind"], "test");
  EXPECT_EQ(rec["measurements"].size(), 12u);
}

TEST_F(Engine, SetUpFailuresAreToldOnceWithoutFlags) {
  ev.alloc_buffer = [](std::size_t) -> void* { return nullptr; };
  EXPECT_EQ(run_transfers(st, ev, show).status, TransferStatus::no_memory);
  ev.alloc_buffer = files::alloc_transfer_buffer;
  ev.test_root = tmp.file("absent");
  const TransferResult r = run_transfers(st, ev, show);
  EXPECT_EQ(r.status, TransferStatus::open_failed);
  EXPECT_EQ(r.open_error, ENOENT);
  EXPECT_EQ(show.calls, (std::vector<std::string>{"failed ", "ack ", "failed ", "ack "}));
  EXPECT_EQ(tmp.names(), (std::vector<std::string>{"root"}));
}

// A name that exists after its exclusive create failed was taken by another
// station, whatever errno the client gave: the test takes the next number.
TEST_F(Engine, ATestFileNameTakenMeanwhileMovesOnWhateverTheClientSays) {
  struct Case {
    const char* name;
    int exists_as, refuse;
    TransferStatus status;
    std::string test_file;
    int open_error;
  };
  const Case cases[] = {
      {"exists as EEXIST", 0, 0, TransferStatus::complete, "4", 0},
      {"exists as EPERM (sshfs)", EPERM, 0, TransferStatus::complete, "4", 0},
      {"exists as EACCES", EACCES, 0, TransferStatus::complete, "4", 0},
      {"exists as EIO", EIO, 0, TransferStatus::complete, "4", 0},
      {"refused with EPERM", 0, EPERM, TransferStatus::open_failed, "", EPERM},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    for (const char* taken : {"2", "3"}) tmp.write(std::string("root/") + taken, "");
    ev.next_test_number = 2;
    g_exists_as = c.exists_as;
    g_refuse = c.refuse;
    const TransferResult r = run_transfers(st, ev, show);
    g_exists_as = g_refuse = 0;
    EXPECT_EQ(r.status, c.status);
    EXPECT_EQ(r.open_error, c.open_error);
    if (!c.test_file.empty()) {
      EXPECT_EQ(r.test_file, tmp.file("root") + "/" + c.test_file);
    }
    EXPECT_FALSE(tmp.has("root/4"));
  }
}

TEST_F(Engine, AShortTransferIsTheFailureOfItsMeasurement) {
  // In a child with a file size limit inside the 1172nd block of the first pass.
  const std::string out = testing::run_in_child(
      [&] {
        ::signal(SIGXFSZ, SIG_IGN);
        rlimit lim{600000, 600000};
        ::setrlimit(RLIMIT_FSIZE, &lim);
        const TransferResult r = run_transfers(st, ev, show);
        return std::to_string(static_cast<int>(r.status)) + " " + std::to_string(r.failure.index) +
               " " + std::to_string(r.failure.block) + " " + std::to_string(r.failure.got) + " " +
               std::to_string(r.failure.offset) + " " + std::to_string(r.made) + " " +
               show.calls.back() + (tmp.has("flag.fin") ? " fin" : "");
      },
      60);
  // transfer_failed, measurement 1, 512-byte blocks, 448 bytes moved at
  // offset 1171 x 512, none made; acknowledged before "flag.fin" went.
  EXPECT_EQ(out, std::to_string(static_cast<int>(TransferStatus::transfer_failed)) +
                     " 1 512 448 599552 0 ack fin");
  EXPECT_FALSE(tmp.has("flag.fin"));
  EXPECT_TRUE(std::filesystem::is_empty(tmp.file("root")));
}

// What a pass starts from: the test file's handle in direct I/O or not, and
// how many of its pages are in this machine's page cache.
struct PassStart {
  bool direct = false;
  std::size_t cached_pages = 0;
};

PassStart pass_start(const std::string& path) {
  PassStart out;
  for (const auto& e : std::filesystem::directory_iterator("/proc/self/fd")) {
    std::error_code ec;
    if (std::filesystem::read_symlink(e.path(), ec) != path) continue;
    std::ifstream info("/proc/self/fdinfo/" + e.path().filename().string());
    for (std::string key; info >> key;)
      if (key == "flags:") {
        std::string octal;
        info >> octal;
        out.direct = (std::stoul(octal, nullptr, 8) & O_DIRECT) != 0;
      }
  }
  const int fd = ::open(path.c_str(), O_RDONLY);
  struct stat sb {};
  if (fd >= 0 && ::fstat(fd, &sb) == 0 && sb.st_size > 0) {
    const auto len = static_cast<std::size_t>(sb.st_size);
    void* map = ::mmap(nullptr, len, PROT_READ, MAP_SHARED, fd, 0);
    const std::size_t page = static_cast<std::size_t>(::sysconf(_SC_PAGESIZE));
    std::vector<unsigned char> resident((len + page - 1) / page);
    if (map != MAP_FAILED && ::mincore(map, len, resident.data()) == 0)
      out.cached_pages = static_cast<std::size_t>(
          std::count_if(resident.begin(), resident.end(), [](unsigned char c) { return c & 1; }));
    if (map != MAP_FAILED) ::munmap(map, len);
  }
  if (fd >= 0) ::close(fd);
  return out;
}

struct ModeRecorder : Recorder {
  std::string dir;
  std::vector<PassStart> starts;
  std::vector<PassResult> passes;
  ModeRecorder(const testing::TempDir& t, const measure::IntervalTimer& tm, const Evaluation& e,
               std::string d)
      : Recorder(t, tm, e), dir(std::move(d)) {}
  void before_start(const Step& s) override {
    starts.push_back(pass_start(dir + "/" + ev.last_test_file));
    Recorder::before_start(s);
  }
  void after_stop(const PassResult& m) override {
    passes.push_back(m);
    Recorder::after_stop(m);
  }
};

// On 4096-byte sectors 512-byte direct I/O is refused: those passes alone go
// through the page cache, the 4096- and 16384-byte ones stay direct, and the
// first direct pass finds nothing of the file cached.
TEST(EngineIoModes, EachBlockSizeDirectWhereTheFileSystemTakesIt) {
  std::string why;
  const auto fs = testing::MountedFs::make(testing::MountedFs::Kind::ext4_4k_sectors, 64, why);
  if (!fs) GTEST_SKIP() << why;
  testing::EvaluationStation station;
  testing::set_field(station.st.settings, settings::timed_file_size, "4");
  station.ev.test_root = fs->path();
  ModeRecorder show(station.tmp, station.timer, station.ev, fs->path());
  const TransferResult r = run_transfers(station.st, station.ev, show);
  ASSERT_EQ(r.status, TransferStatus::complete);
  EXPECT_FALSE(r.io.direct);
  ASSERT_EQ(show.starts.size(), 12u);
  ASSERT_EQ(show.passes.size(), 12u);
  for (std::size_t i = 0; i < 12; ++i) {
    SCOPED_TRACE(i + 1);
    const bool direct = results::kRunOrder[i].block != 512;
    EXPECT_EQ(r.io.by_block[results::kRunOrder[i].block_index].direct, direct);
    EXPECT_EQ(show.starts[i].direct, direct);
    EXPECT_EQ(show.passes[i].direct, direct);
    EXPECT_EQ(r.measurements[i].direct, direct);
    EXPECT_EQ(show.passes[i].flush_ns, -1);  // the interactive sequence: no flush
  }
  // The 512-byte passes filled the cache; it was written out and dropped
  // before the first 4096-byte pass.
  EXPECT_GT(show.starts[3].cached_pages, 0u);
  EXPECT_EQ(show.starts[4].cached_pages, 0u);
  EXPECT_EQ(r.io.by_block[0].refused, files::DirectRefusal::sizes_misaligned);
}

TEST_F(Engine, FlushAfterEachWritePassOnlyWhenAsked) {
  for (const bool flush : {false, true}) {
    SCOPED_TRACE(flush);
    ev.flush_after_writes = flush;
    const TransferResult r = run_transfers(st, ev, show);
    ASSERT_EQ(r.status, TransferStatus::complete);
    for (const PassResult& m : r.measurements) {
      SCOPED_TRACE(m.index);
      const bool flushed = flush && results::info(m.op).writes;
      EXPECT_EQ(m.flush_ns >= 0, flushed);
      EXPECT_EQ(m.idle_flush_ns >= 0, flushed);
      EXPECT_EQ(m.flush_error, 0);
    }
  }
}

}  // namespace
}  // namespace karvold::evaluation
