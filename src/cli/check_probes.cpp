// cli/check_probes.cpp - the probes of `karvold check`, in the order they run.
#include "cli/check_probes.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <optional>
#include <thread>

#include "files/dos_files.hpp"
#include "files/drive_root.hpp"
#include "files/server_io.hpp"
#include "results/plan.hpp"
#include "results/test_file_size.hpp"
#include "results/verdicts.hpp"
#include "settings/settings_record.hpp"

namespace karvold::cli {

using nlohmann::json;

namespace {

using Clock = std::chrono::steady_clock;

constexpr double kVisibleOkMs = 100;  // a flag seen later starts loads late

// Clock is steady_clock, so setting the system time during a probe cannot bend a measured delay.
double ms_since(Clock::time_point t0) {
  return std::chrono::duration<double, std::milli>(Clock::now() - t0).count();
}

// Asks the kernel for the path behind an open descriptor, so messages name the directory really in
// use. readlink adds no terminating zero, hence the string is built from the returned length; a
// failure gives an empty string.
std::string fd_path(int fd) {
  char buf[4096];
  const std::string link = "/proc/self/fd/" + std::to_string(fd);
  const ssize_t n = ::readlink(link.c_str(), buf, sizeof buf - 1);
  return n > 0 ? std::string(buf, static_cast<std::size_t>(n)) : std::string();
}

// ENOENT alone counts as absent. A look-up that fails for another reason, such as a refused
// permission, counts as present. With AT_SYMLINK_NOFOLLOW a dangling link is present too.
bool absent(int dirfd, const char* name) {
  struct stat st;
  return ::fstatat(dirfd, name, &st, AT_SYMLINK_NOFOLLOW) != 0 && errno == ENOENT;
}

// Polls `dirfd` for `name` until it is present (want_present) or absent;
// milliseconds until then, or nullopt when the limit passed.
std::optional<double> wait_visible(int dirfd, const char* name, bool want_present,
                                   std::chrono::milliseconds limit) {
  // The clock starts here, so a caller must make its change first and call at once; whatever it
  // does in between is missing from the figure.
  const auto t0 = Clock::now();
  for (;;) {
    // The look comes before the limit is tested, so even a limit of zero gets one look. The 1 ms
    // sleep below is also the grain of the result: a change is noticed up to about that much late.
    if (absent(dirfd, name) != want_present) return ms_since(t0);
    if (Clock::now() - t0 > limit) return std::nullopt;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
}

// One exclusive create of `name` through each view at the same moment.
int race_one(int dirfd, const std::string& name, int go) {
  // The parent gets the child's pid back at once and does not wait; probe_peer_race collects the
  // status. The child goes on alone below and must end in _exit, or it would run the parent's code
  // a second time.
  const pid_t pid = ::fork();
  if (pid != 0) return pid;
  char c;
  // Holds the child until the parent writes to the pipe. One byte is taken per child, so two
  // children need two bytes to start together.
  while (::read(go, &c, 1) < 0 && errno == EINTR) {
  }
  // O_EXCL makes this the contest itself: the create succeeds for whoever made the name and fails
  // with EEXIST for the other. The exit status carries the outcome: 0 won, 1 the name existed, 2
  // some other error.
  const int fd = ::openat(dirfd, name.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW, 0666);
  ::_exit(fd >= 0 ? 0 : errno == EEXIST ? 1 : 2);
}

}  // namespace

// Takes its argument by value because it sorts it. An odd count gives the middle value, an even
// one the mean of the two middle ones: {3, 1, 2} gives 2 and {1, 2, 3, 4} gives 2.5. An empty list
// gives 0.
double median(std::vector<double> v) {
  if (v.empty()) return 0;
  std::sort(v.begin(), v.end());
  const std::size_t n = v.size();
  return n % 2 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2;
}

// Turns one block size's sample into its share of the whole test, in seconds, and files the rates
// under the block size. Index 0 of `moved` and `secs` is the write, index 1 the read. Example:
// 1,000,000 bytes written in 0.1 s is 10,000,000 bytes/s, reported as 80 Mbit/s; a file of
// 50,000,000 bytes then adds 5 s per writing operation.
double add_block_sample(std::size_t block, double size, const std::size_t moved[2],
                        const double secs[2], json& rates) {
  // The floor of one microsecond keeps a sample too quick for the clock from dividing by zero.
  const double w = static_cast<double>(moved[0]) / std::max(secs[0], 1e-6);
  const double r = static_cast<double>(moved[1]) / std::max(secs[1], 1e-6);
  rates[std::to_string(block)] = {{"write_mbit_s", round2(w * 8 / 1e6)},
                                  {"read_mbit_s", round2(r * 8 / 1e6)},
                                  {"sample_bytes", moved[0]}};
  // Per block size the test moves the whole file once per operation.
  return static_cast<double>(results::kWritingOperations) * size / w +
         static_cast<double>(results::kReadingOperations) * size / r;
}

// Keeps two decimals for the figures: 12.3456 becomes 12.35. Verdicts are taken on the unrounded
// values.
double round2(double v) {
  return std::round(v * 100.0) / 100.0;
}
// `f` must hold exactly one conversion for a double; text beyond 63 characters is cut off.
std::string fmt(const char* f, double v) {
  char b[64];
  std::snprintf(b, sizeof b, f, v);
  return b;
}

// The common shape of a probe's answer. The level is stored as the enum's integer, 0 ok, 1
// warning, 2 problem, so reordering Level changes what these objects mean.
json finding(Level level, std::string sentence, json figures) {
  return {{"level", static_cast<int>(level)},
          {"sentence", std::move(sentence)},
          {"figures", std::move(figures)}};
}

// The process id keeps two checks running on one machine from picking the same name, and the tag
// keeps one check's files apart. The creates use O_EXCL, so a name already taken makes a probe
// fail instead of reusing the file.
std::string check_name(const char* tag) {
  return ".karvold-check." + std::to_string(::getpid()) + "." + tag;
}

// strerror's buffer may be reused by a later call, so the text is copied into a string here.
std::string errno_text(int e) {
  return std::strerror(e);
}

// The unit is chosen on the rounded seconds, so the short form never reads "60.0 s": 59.6 becomes
// "1 min 0 s", while 59.4 stays "59.4 s". 3725 gives "1 h 2 min", its 5 seconds dropped.
std::string duration_text(double seconds) {
  const long s = std::lround(seconds);
  char b[64];
  if (s >= 3600)
    std::snprintf(b, sizeof b, "%ld h %ld min", s / 3600, (s % 3600) / 60);
  else if (s >= 60)
    std::snprintf(b, sizeof b, "%ld min %ld s", s / 60, s % 60);
  else
    std::snprintf(b, sizeof b, "%.1f s", seconds);
  return b;
}

// Success carries no sentence, just the path as resolved from the open descriptor.
json probe_drive_root() {
  files::Fd root = files::open_drive_root(files::SharedDir{});
  if (root.get() < 0)
    return finding(Level::kProblem, "the shared directory cannot be opened: " + errno_text(errno));
  return finding(Level::kOk, "", {{"path", fd_path(root.get())}});
}

// Passes no judgement: a "file.ini" that cannot be opened is still kOk, with a null size, so a
// reader of this finding must test the figure and not the level.
json probe_settings_size() {
  files::Fd fd = files::open_read(files::SharedDir{}, "file.ini");
  if (fd.get() < 0) return finding(Level::kOk, "", {{"size", nullptr}});
  settings::SettingsRecord rec;
  files::text_read(fd.get(), rec.bytes.data(), rec.bytes.size());
  return finding(Level::kOk, "", {{"size", rec.number(settings::timed_file_size)}});
}

// The finding of a probe that needs the drive root when it cannot be opened.
json drive_root_not_run(int error) {
  // Probes that depend on the drive root share this wording, so one cause reads the same under
  // each of their names.
  return finding(Level::kProblem, "not run: the drive root cannot be opened: " + errno_text(error));
}

// Works in two steps: a plain create shows that the drive root takes new files at all, then each
// transfer size is tried by itself. Without the first step a read-only directory would look like
// one that refuses direct I/O.
json probe_direct_io() {
  files::Fd root = files::open_drive_root(files::SharedDir{});
  if (root.get() < 0) return drive_root_not_run(errno);
  // Wraps the descriptor that `root` holds, so `root` has to stay open for as long as `dir` is
  // used.
  const files::SharedDir dir(root.get());
  // A drive root that takes no new file cannot say what it would take.
  const std::string trial = check_name("dio");
  // O_EXCL and O_NOFOLLOW together mean that the trial either makes a new file or fails; an
  // existing file or link of that name is left untouched.
  const int fd = ::openat(root.get(), trial.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW, 0666);
  if (fd < 0)
    return finding(Level::kProblem, "cannot create a file in the drive root " +
                                        fd_path(root.get()) +
                                        " to probe direct I/O: " + errno_text(errno));
  ::close(fd);
  ::unlinkat(root.get(), trial.c_str(), 0);
  json sizes = json::object();
  // Two comma-separated lists built in step with the loop: a size goes to one or the other, with
  // the separator added once the list has something in it.
  std::string taken, refused;
  results::PerBlock<std::optional<bool>> by_block{};
  for (std::size_t b = 0; b < results::kBlockCount; ++b) {
    const std::size_t bs = results::kTransferSizes[b];
    const std::string name = check_name(("dio" + std::to_string(bs)).c_str());
    // A list of one size is passed so that the answer belongs to that size alone; a refusal at a
    // small block says nothing about a larger one.
    const bool ok = files::direct_io_available(dir, name.c_str(), {bs});
    sizes[std::to_string(bs)] = ok;
    by_block[b] = ok;
    (ok ? taken : refused) +=
        (ok ? taken : refused).empty() ? std::to_string(bs) : ", " + std::to_string(bs);
  }
  // The test decides each block size alone, as here; the words are the
  // buffered-io verdict's.
  const std::string plan = "the test runs " + results::passes_io_text(by_block);
  // One refused size is enough for a warning. The sentence then lists the refused sizes, while the
  // figures keep the answer for every size tried.
  if (refused.empty())
    return finding(Level::kOk, "the drive root takes direct I/O at " + taken + " bytes: " + plan,
                   {{"direct", sizes}, {"plan", plan}});
  return finding(Level::kWarning,
                 "the drive root refuses direct I/O at " + refused + " bytes: " + plan +
                     "; the buffered passes may measure this station's cache",
                 {{"direct", sizes}, {"plan", plan}});
}

// Goes through what the test file will need, in order: create, write, close, delete, then room.
// Free space is looked at last because it means little where writing fails.
json probe_access(int size_mb) {
  files::Fd root = files::open_drive_root(files::SharedDir{});
  if (root.get() < 0) return drive_root_not_run(errno);
  const std::string where = fd_path(root.get());
  const std::string name = check_name("access");
  const int fd = ::openat(root.get(), name.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW, 0666);
  if (fd < 0)
    return finding(Level::kProblem, "cannot create a file in the drive root " + where + ": " +
                                        errno_text(errno) + " (the test file goes there)");
  // One block of the largest transfer size, so the write tried is as big as any single one in the
  // list of sizes.
  std::vector<char> block(static_cast<std::size_t>(results::kLargestBlock), 'k');
  const bool wrote =
      ::pwrite(fd, block.data(), block.size(), 0) == static_cast<ssize_t>(block.size());
  // Saved here because the close and the unlink that follow may overwrite errno.
  const int write_errno = errno;
  // The close counts as part of the write: a network file system may hold data back and report its
  // failure only now.
  const bool closed = ::close(fd) == 0;
  // Deleted before any result is judged, so a failed write does not leave the file behind as well.
  const bool deleted = ::unlinkat(root.get(), name.c_str(), 0) == 0;
  if (!wrote || !closed)
    return finding(Level::kProblem,
                   "cannot write in the drive root " + where + ": " + errno_text(write_errno));
  if (!deleted)
    return finding(Level::kProblem, "cannot delete in the drive root " + where + ": " +
                                        errno_text(errno) + " (" + name + " is left there)");
  struct statvfs sv;
  json figures = {{"drive_root", where}};
  if (::fstatvfs(root.get(), &sv) != 0)
    return finding(Level::kWarning,
                   "may create, write and delete in " + where + "; free space unknown", figures);
  // A client that reports no size at all (smbnetfs: every count 0) says
  // nothing of the free space; 0 MB free would be a wrong problem.
  if (sv.f_blocks == 0)
    return finding(Level::kWarning,
                   "may create, write and delete in " + where +
                       "; free space unknown (the file system reports no size)",
                   figures);
  // f_bavail counts the blocks open to ordinary users, without the reserve for root, in units of
  // f_frsize. Example: 2,621,440 blocks of 4096 bytes are 10240 MB, the point from which the text
  // switches to "10.0 GB".
  const double free_mb =
      static_cast<double>(sv.f_bavail) * static_cast<double>(sv.f_frsize) / (1024.0 * 1024.0);
  figures["free_mb"] = round2(free_mb);
  const std::string free_text =
      free_mb >= 10240 ? fmt("%.1f GB", free_mb / 1024) : fmt("%.0f MB", free_mb);
  // Compares the unrounded value; exactly as much room as the test file needs still passes.
  if (free_mb < size_mb)
    return finding(Level::kProblem,
                   "may create, write and delete in " + where + ", but only " + free_text +
                       " is free for a " + std::to_string(size_mb) + " MB test file",
                   figures);
  return finding(Level::kOk,
                 "may create, write and delete in " + where + "; " + free_text + " free for a " +
                     std::to_string(size_mb) + " MB test file",
                 figures);
}

// Times three operations per round in the current directory and reports medians, so one slow
// answer does not set the figure: with 7 repeats it is the fourth smallest. The first failed
// create or delete ends the probe, since no timing would mean anything after it.
json probe_round_trips(int repeats) {
  std::vector<double> lookup, create, remove;
  const std::string name = check_name("trip");
  for (int i = 0; i < repeats; ++i) {
    // Each of the three steps restarts the clock, so none carries the time of the one before.
    auto t0 = Clock::now();
    struct stat st;
    (void)::fstatat(AT_FDCWD, "zxqwwqxz.kjv", &st, AT_SYMLINK_NOFOLLOW);
    // The look-up's result is ignored; its duration is what counts.
    lookup.push_back(ms_since(t0));
    t0 = Clock::now();
    const int fd = ::openat(AT_FDCWD, name.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW, 0666);
    if (fd < 0)
      return finding(Level::kProblem,
                     "cannot create a file in the shared directory: " + errno_text(errno) +
                         " (the stations' flags and locks are made there)");
    ::close(fd);
    // Taken after the close, so the create figure covers open and close together, the full price
    // of making an empty flag file.
    create.push_back(ms_since(t0));
    t0 = Clock::now();
    if (::unlinkat(AT_FDCWD, name.c_str(), 0) != 0)
      return finding(Level::kProblem,
                     "cannot delete in the shared directory: " + errno_text(errno));
    remove.push_back(ms_since(t0));
  }
  const double l = median(lookup), c = median(create), d = median(remove);
  return finding(Level::kOk,
                 "round trips in the shared directory (median of " + std::to_string(repeats) +
                     "): look-up " + fmt("%.2f", l) + " ms, create " + fmt("%.2f", c) +
                     " ms, delete " + fmt("%.2f", d) + " ms",
                 {{"lookup_ms", round2(l)},
                  {"create_ms", round2(c)},
                  {"delete_ms", round2(d)},
                  {"repeats", repeats}});
}

// Writes and reads a short sample at each block size and scales it to the whole test file. The
// total is the sum over the block sizes, because the test makes its passes at each of them in
// turn.
json probe_estimate(int size_mb) {
  files::Fd root = files::open_drive_root(files::SharedDir{});
  if (root.get() < 0) return drive_root_not_run(errno);
  const std::string name = check_name("sample");
  // Opened for the whole list of sizes at once; f.direct is the answer for the list, while `modes`
  // below holds the answer size by size.
  files::ServerFile f = files::open_server_file(files::SharedDir(root.get()), name.c_str(),
                                                results::kTransferSizes, O_EXCL);
  if (f.fd.get() < 0)
    return finding(Level::kProblem, "cannot create the sample file: " + errno_text(errno));
  void* buf = files::alloc_transfer_buffer(static_cast<std::size_t>(results::kLargestBlock));
  const double size = static_cast<double>(results::test_file_bytes(size_mb));
  double total = 0;
  json rates = json::object();
  std::string failure;
  // Each block size in the mode the test will use for it.
  const auto modes = files::direct_by_size(f.fd.get(), results::kTransferSizes);
  results::PerBlock<std::optional<bool>> by_block{};
  for (std::size_t b = 0; b < results::kBlockCount; ++b) by_block[b] = modes[b].direct;
  files::PosixShare mount(files::SharedDir(root.get()));
  const int fd = f.fd.get();
  for (std::size_t b = 0; b < results::kBlockCount; ++b) {
    const std::size_t bs = results::kTransferSizes[b];
    // A file already opened direct needs no switching. Otherwise the mode is set before each
    // sample, so that a size is timed as the test will run it and not in the mode left by the size
    // before.
    if (!f.direct) files::set_direct_io(fd, modes[b].direct);
    // The flush's result is not asked: the estimate times it, as a test's
    // write pass is followed by none.
    const BlockSample s = sample_block(mount, fd, buf, bs, size, [fd] {
      ::fsync(fd);
      return 0;
    });
    // failed_dir is negative when nothing failed, 0 for the write and otherwise the read. A
    // negative `got` is a negated errno; any other value here means that fewer bytes moved than
    // asked.
    if (s.failed_dir >= 0) {
      failure =
          std::string(s.failed_dir == 0 ? "a write" : "a read") + " of " + std::to_string(bs) +
          " bytes failed: " + (s.got < 0 ? errno_text(static_cast<int>(-s.got)) : "short transfer");
      // Leaves the loop instead of returning, so that the buffer is freed and the sample file
      // removed below before the problem is reported.
      break;
    }
    total += add_block_sample(bs, size, s.moved, s.secs, rates);
  }
  files::free_transfer_buffer(buf);
  // Closed before the unlink: deleting a file that is still open can leave a renamed remainder on
  // NFS until the last handle goes.
  f.fd.close();
  ::unlinkat(root.get(), name.c_str(), 0);
  if (!failure.empty()) return finding(Level::kProblem, "timed sample: " + failure);
  std::string sentence = "a " + std::to_string(size_mb) + " MB test takes about " +
                         duration_text(total) + " (from a timed sample at each block size";
  // Three wordings: direct throughout, buffered throughout, or a mix, which is spelled out by the
  // plan. The fully buffered case is recognised by comparing with the text for all sizes refused.
  const std::string plan = results::passes_io_text(by_block);
  if (f.direct)
    sentence += ", direct I/O)";
  else if (plan == results::passes_io_text({false, false, false}))
    sentence += ", buffered I/O: reads may come from this machine's cache)";
  else
    sentence += ", " + plan + ")";
  return finding(
      Level::kOk, sentence,
      {{"estimate_s", round2(total)}, {"direct", f.direct}, {"plan", plan}, {"rates", rates}});
}

// `peer` is a directory descriptor for the other view of the share; AT_FDCWD is this one. The file
// stays in place on purpose: probe_peer_delete, given the same name, measures its removal and so
// has to come after.
json probe_peer_create(int peer, const std::string& name, std::chrono::milliseconds limit) {
  (void)absent(peer, name.c_str());  // as a waiting station does: the peer has looked first
  // Made and closed before the wait begins, so the delay counts from the moment the create had
  // returned here.
  const int fd = ::openat(AT_FDCWD, name.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW, 0666);
  if (fd < 0) return finding(Level::kProblem, "cannot create a file here: " + errno_text(errno));
  ::close(fd);
  const auto seen = wait_visible(peer, name.c_str(), true, limit);
  if (!seen)
    return finding(Level::kProblem,
                   "a file created here was not seen through the peer within " +
                       duration_text(static_cast<double>(limit.count()) / 1000) +
                       ": not the same share, or a cache hides it (load stations would miss "
                       "the start flag)",
                   {{"seen_ms", nullptr}});
  // The bound is inclusive: 100.0 ms is still ok, 100.1 ms a warning.
  const Level l = *seen <= kVisibleOkMs ? Level::kOk : Level::kWarning;
  return finding(l,
                 "a file created here was seen through the peer after " + fmt("%.1f", *seen) +
                     " ms" + (l == Level::kOk ? "" : ": load stations start that much late"),
                 {{"seen_ms", round2(*seen)}});
}

json probe_peer_delete(int peer, const std::string& name, std::chrono::milliseconds limit) {
  // Asked before the delete. A file the peer never saw would be absent at the first look and pass
  // for a very quick removal.
  const bool was_seen = !absent(peer, name.c_str());
  // Runs even when the peer saw nothing, so the file left by the create probe is removed in either
  // case.
  if (::unlinkat(AT_FDCWD, name.c_str(), 0) != 0)
    return finding(Level::kProblem, "cannot delete here: " + errno_text(errno));
  if (!was_seen) return finding(Level::kProblem, "not measured: the peer never saw the file");
  const auto gone = wait_visible(peer, name.c_str(), false, limit);
  if (!gone)
    return finding(Level::kProblem,
                   "a file deleted here still showed through the peer after " +
                       duration_text(static_cast<double>(limit.count()) / 1000) +
                       " (a finished test's flag would stop later loads at once)",
                   {{"gone_ms", nullptr}});
  const Level l = *gone <= kVisibleOkMs ? Level::kOk : Level::kWarning;
  return finding(l,
                 "a file deleted here was gone through the peer after " + fmt("%.1f", *gone) +
                     " ms" +
                     (l == Level::kOk ? "" : ": a removed flag still shows that long on the peer"),
                 {{"gone_ms", round2(*gone)}});
}

// Two stages under one name: new data read through the peer, then a rewrite of the same bytes. The
// first shows that both views reach one file, the second whether the peer holds on to pages it has
// already read.
json probe_peer_data(int peer, const std::string& name, std::chrono::milliseconds limit) {
  const int fd = ::openat(AT_FDCWD, name.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW, 0666);
  if (fd < 0) return finding(Level::kProblem, "cannot create a file here: " + errno_text(errno));
  std::vector<char> a(4096), b(4096), got(4096);
  // The patterns differ at every position, so old and new data cannot be mistaken for each other:
  // byte 27 is 'b' in the first and 'B' in the second.
  for (std::size_t i = 0; i < a.size(); ++i) {
    a[i] = static_cast<char>('a' + i % 26);
    b[i] = static_cast<char>('A' + i % 26);
  }
  auto cleanup = [&] { ::unlinkat(AT_FDCWD, name.c_str(), 0); };
  // Reads the peer's view of the file, opened anew as a station would.
  auto peer_reads = [&](const std::vector<char>& want) {
    // Opening anew matters: NFS clients check a file for changes at open, so a handle kept from
    // earlier could show older data than a station would get.
    const int p = ::openat(peer, name.c_str(), O_RDONLY | O_NOFOLLOW);
    if (p < 0) return false;
    // A short read counts as not yet there, so a file that is visible but still empty does not
    // pass.
    const bool same =
        ::pread(p, got.data(), got.size(), 0) == static_cast<ssize_t>(got.size()) && got == want;
    ::close(p);
    return same;
  };
  bool ok = ::pwrite(fd, a.data(), a.size(), 0) == static_cast<ssize_t>(a.size());
  ::close(fd);
  if (!ok) {
    cleanup();
    return finding(Level::kProblem, "cannot write here: " + errno_text(errno));
  }
  const auto t0 = Clock::now();
  // One read is made whatever the limit. The loop that follows repeats without a pause, the round
  // trips themselves setting its pace.
  bool first = peer_reads(a);
  while (!first && Clock::now() - t0 < limit) first = peer_reads(a);
  // The second write over the same bytes shows a peer that keeps file pages;
  // a peer that never showed the first is not watched for it (another
  // directory, or a cache that hides the file, is told by the first alone).
  if (!first) {
    cleanup();
    return finding(Level::kProblem, "data written here was not read back through the peer",
                   {{"first_read_back", false},
                    {"rewrite_read_at_once", false},
                    {"rewrite_seen_ms", nullptr}});
  }
  // Opened without O_TRUNC and rewritten to the same length, so the size cannot give the change
  // away; a peer has to notice it by other means.
  const int fd2 = ::openat(AT_FDCWD, name.c_str(), O_RDWR | O_NOFOLLOW);
  ok = fd2 >= 0 && ::pwrite(fd2, b.data(), b.size(), 0) == static_cast<ssize_t>(b.size());
  if (fd2 >= 0) ::close(fd2);
  const auto t1 = Clock::now();
  // Kept apart from `second`, because the verdict separates a rewrite read at the first try from
  // one read only after retries.
  const bool second_at_once = ok && peer_reads(b);
  bool second = second_at_once;
  while (ok && !second && Clock::now() - t1 < limit) second = peer_reads(b);
  // Counts from the close of the rewrite to the end of the last read, so it includes the peer's
  // own open and read.
  const double second_ms = ms_since(t1);
  cleanup();
  json fig = {{"first_read_back", first},
              {"rewrite_read_at_once", second_at_once},
              {"rewrite_seen_ms", second ? json(round2(second_ms)) : json(nullptr)}};
  if (second_at_once)
    return finding(Level::kOk, "data written here was read back through the peer, a rewrite too",
                   fig);
  if (second)
    return finding(Level::kWarning,
                   "the peer read the old data after a rewrite, the new after " +
                       fmt("%.1f", second_ms) + " ms: it caches file pages",
                   fig);
  return finding(Level::kProblem, "the peer kept reading the old data after a rewrite", fig);
}

namespace {

// A block of the burst, told apart from every other block and from zeroes.
void stamp_block(std::vector<char>& b, std::size_t index) {
  // A letter pattern shifted by 7 from one index to the next, so neighbouring blocks differ, and
  // as letters are never zero a hole in the file cannot match. The burst passes round * 16777216
  // plus the block number: block 0 starts with 'u' in round 1, 'o' in round 2 and 'i' in round 3,
  // so bytes left from the previous round do not match either.
  for (std::size_t i = 0; i < b.size(); ++i) b[i] = static_cast<char>('a' + (index * 7 + i) % 26);
}

// The time of one flush after one direct write (where direct I/O is taken;
// buffered otherwise) of the largest block, through this view alone: the
// server's cost of a commit. Negative when it could not be made.
double commit_ms(const std::string& name) {
  // Uses a file of its own with a single write in it, so the flush has no burst queued ahead of
  // it.
  files::ServerFile f = files::open_server_file(files::SharedDir{}, name.c_str(),
                                                {results::kTransferSizes.back()}, O_EXCL);
  if (f.fd.get() < 0) return -1;
  void* buf = files::alloc_transfer_buffer(results::kTransferSizes.back());
  double ms = -1;
  if (buf && ::pwrite(f.fd.get(), buf, results::kTransferSizes.back(), 0) ==
                 static_cast<ssize_t>(results::kTransferSizes.back())) {
    // Started after the write has returned, so the figure is the flush alone. A failed write or
    // flush leaves `ms` at -1, which the caller reports as not timed.
    const auto t0 = Clock::now();
    if (::fsync(f.fd.get()) == 0) ms = ms_since(t0);
  }
  files::free_transfer_buffer(buf);
  f.fd.close();
  ::unlinkat(AT_FDCWD, name.c_str(), 0);
  return ms;
}

}  // namespace

// Looks for writes that return here before the server has them. It writes a burst, samples blocks
// through the peer during it, then watches the burst's last block. Both handles stay open across
// the rounds, so what is compared is data and not the visibility of a name.
json probe_peer_write_behind(int peer, const std::string& name, std::chrono::milliseconds limit) {
  // A burst as long as a test's pass of a small file: shorter ones leave a
  // client's queue empty again before the peer can look.
  constexpr std::size_t kBurstBytes = 16 << 20;
  // Ends a burst early on a slow share; the blocks written by then are judged in the same way.
  constexpr double kBurstSeconds = 2;
  const std::size_t bs = results::kTransferSizes.back();
  // The test's own handle: direct where the file system takes the size.
  files::ServerFile f = files::open_server_file(files::SharedDir{}, name.c_str(), {bs}, O_EXCL);
  if (f.fd.get() < 0)
    return finding(Level::kProblem, "cannot create a file here: " + errno_text(errno));
  auto cleanup = [&] { ::unlinkat(AT_FDCWD, name.c_str(), 0); };
  // The peer's handle is open before the burst, so that its look-up and open
  // do not give the client time to catch up.
  int p = -1;
  // Retries until the peer shows the new name, within the limit. Without this wait a slow look-up
  // would be taken for data held back.
  for (const auto t = Clock::now(); p < 0 && Clock::now() - t < limit;) {
    p = ::openat(peer, name.c_str(), O_RDONLY | O_NOFOLLOW);
    if (p < 0) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  if (p < 0) {
    f.fd.close();
    cleanup();
    return finding(Level::kProblem, "not measured: the peer never showed the file");
  }
  // `block` is the expected content and stays comparable after the write; `buf` is the transfer
  // buffer that the direct handle writes from.
  std::vector<char> block(bs), got(bs);
  void* buf = files::alloc_transfer_buffer(bs);
  // Up to kRounds bursts over the same bytes, each of its own content: a
  // client's queue may drain before the peer looks, so one burst that shows
  // a lag is enough, and the rounds stop there.
  constexpr int kRounds = 3;
  constexpr std::size_t kSampleEvery = 16;
  int rounds = 0, samples = 0, late = 0;
  std::size_t written = 0;
  double burst_ms = 0, lag_ms = 0, burst_flush_ms = 0;
  // at_once starts true so that the first round is entered; a missing buffer clears `ok` and skips
  // the rounds altogether.
  bool at_once = true, seen = true, flushed = true, ok = buf != nullptr;
  while (ok && rounds < kRounds && at_once && late == 0) {
    ++rounds;
    written = 0;
    const auto t0 = Clock::now();
    while (ok && written < kBurstBytes && ms_since(t0) < kBurstSeconds * 1000) {
      // Stamped anew for each write, so after the loop `block` still holds the last block written.
      // peer_has_it relies on that.
      stamp_block(block, static_cast<std::size_t>(rounds) * kBurstBytes + written / bs);
      std::memcpy(buf, block.data(), bs);
      const auto at = static_cast<off_t>(written);
      ok = ::pwrite(f.fd.get(), buf, bs, at) == static_cast<ssize_t>(bs);
      if (ok) written += bs;
      // Every kSampleEvery-th block read back through the peer as soon as
      // its write returned: a write that returned before the server had it
      // is not there yet.
      if (ok && (written / bs) % kSampleEvery == 0) {
        // Every 16th block is sampled, a compromise: a read after each write would slow the burst
        // and give the client's queue time to empty.
        ++samples;
        if (::pread(p, got.data(), bs, at) != static_cast<ssize_t>(bs) || got != block) ++late;
      }
    }
    burst_ms = ms_since(t0);
    if (!ok || written == 0) break;
    // The burst's last block, read through the peer at once and then until
    // it shows: a client that holds writes back has not sent it yet.
    const off_t last = static_cast<off_t>(written - bs);
    // Starts right after the last write returned. No flush may come before this look, as it would
    // push out the very data whose delay is being measured.
    const auto t1 = Clock::now();
    auto peer_has_it = [&] {
      return ::pread(p, got.data(), bs, last) == static_cast<ssize_t>(bs) && got == block;
    };
    at_once = peer_has_it();
    seen = at_once;
    while (!seen && Clock::now() - t1 < limit) {
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
      seen = peer_has_it();
    }
    lag_ms = ms_since(t1);
    const auto t2 = Clock::now();
    // Comes after the peer's look and empties the queue before another round. A failed flush only
    // turns its figure into null; the verdict does not depend on it.
    flushed = ::fsync(f.fd.get()) == 0;
    burst_flush_ms = ms_since(t2);
  }
  files::free_transfer_buffer(buf);
  ::close(p);
  if (!ok || written == 0) {
    f.fd.close();
    cleanup();
    return finding(Level::kProblem, "cannot write here: " + errno_text(errno));
  }
  // The burst file is closed and removed before commit_ms runs, which makes its own file under
  // this name with "c" added.
  f.fd.close();
  cleanup();
  const double commit = commit_ms(name + "c");
  const std::string mode = f.direct ? "direct" : "buffered";
  // The lag is given only when the last block was late and did arrive; peer_never_saw tells the
  // two null cases apart.
  json fig = {{"peer_saw_at_once", at_once},
              {"peer_lag_ms", at_once ? json(nullptr)
                              : seen  ? json(round2(lag_ms))
                                      : json(nullptr)},
              {"peer_never_saw", !seen},
              {"commit_ms", commit >= 0 ? json(round2(commit)) : json(nullptr)},
              {"burst_bytes", written},
              {"burst_ms", round2(burst_ms)},
              {"burst_flush_ms", flushed ? json(round2(burst_flush_ms)) : json(nullptr)},
              {"rounds", rounds},
              {"samples", samples},
              {"samples_late", late},
              {"io_mode", mode}};
  const std::string burst =
      std::to_string(written / 1024) + " KB of " + std::to_string(bs) + "-byte " + mode + " writes";
  const std::string commit_text = commit >= 0
                                      ? "; one direct write's flush took " + fmt("%.1f", commit) +
                                            " ms here (the server's commit)"
                                      : "; the flush of one direct write could not be timed";
  // Tested first, because a sampled block may be late although the burst's last one was there at
  // once: with 3 of 16 samples late the finding is a warning even if peer_saw_at_once is true.
  if (late > 0)
    return finding(Level::kWarning,
                   "write-behind: this client holds writes back (" + std::to_string(late) + " of " +
                       std::to_string(samples) + " blocks of " + burst +
                       " here, read through the peer as soon as their write returned, were not "
                       "there yet); the test's write figures include writes not yet on the "
                       "server" +
                       commit_text,
                   fig);
  if (at_once)
    return finding(Level::kOk,
                   "write-behind: not shown at the peer (" + std::to_string(samples) +
                       " blocks of " + std::to_string(rounds) + " bursts of " + burst +
                       " here, and each burst's last, were read through it as soon as their "
                       "write returned)" +
                       commit_text,
                   fig);
  // Reached when the samples were on time and just the last block lagged, so the sentence gives
  // that block's delay.
  if (seen)
    return finding(Level::kWarning,
                   "write-behind: this client holds writes back (the last block of " + burst +
                       " here was read through the peer only after " + fmt("%.1f", lag_ms) +
                       " ms); the test's write figures include writes not yet on the server" +
                       commit_text,
                   fig);
  return finding(Level::kProblem,
                 "write-behind: the last block of " + burst +
                     " here never showed through the peer in " +
                     duration_text(static_cast<double>(limit.count()) / 1000) + commit_text,
                 fig);
}

// Each round forks one child per view, lets both go together and counts who created the name. A
// new name per round keeps a leftover or a cached look-up of the last round out of the next.
json probe_peer_race(int peer, const std::string& base, int rounds) {
  int both = 0, neither = 0, here_won = 0, peer_won = 0;
  for (int i = 0; i < rounds; ++i) {
    const std::string name = base + std::to_string(i);
    int go[2];
    if (::pipe(go) != 0) return finding(Level::kProblem, "cannot make a pipe");
    // Both children are forked, and wait on the same pipe, before anything is written to it; the
    // time a fork takes therefore gives neither a head start.
    const int a = race_one(AT_FDCWD, name, go[0]);
    const int b = race_one(peer, name, go[0]);
    ::close(go[0]);
    // Two bytes, one for each child's read. Releasing them with a single write keeps their starts
    // close together.
    if (::write(go[1], "xy", 2) != 2) {
    }
    ::close(go[1]);
    int sa = 0, sb = 0;
    ::waitpid(a, &sa, 0);
    ::waitpid(b, &sb, 0);
    // Only a normal exit with status 0 is a win; a child ended by a signal, or one whose create
    // failed for any reason, counts as not having won.
    const bool wa = WIFEXITED(sa) && WEXITSTATUS(sa) == 0;
    const bool wb = WIFEXITED(sb) && WEXITSTATUS(sb) == 0;
    here_won += wa;
    peer_won += wb;
    // The counts hang together: wins here plus wins through the peer equal rounds plus `both`
    // minus `neither`. 23 and 17 in 40 rounds, with none shared, is a clean split.
    both += wa && wb;
    neither += !wa && !wb;
    // The winner through the peer may not show here at once: removed through both.
    ::unlinkat(AT_FDCWD, name.c_str(), 0);
    ::unlinkat(peer, name.c_str(), 0);
  }
  json fig = {{"rounds", rounds},
              {"both_won", both},
              {"none_won", neither},
              {"won_here", here_won},
              {"won_through_peer", peer_won}};
  const std::string r = std::to_string(rounds);
  // A double win is reported ahead of a round without a winner, since the finding has room for one
  // sentence; the figures carry both counts.
  if (both > 0)
    return finding(Level::kProblem,
                   "an exclusive create of one name through both views let both win in " +
                       std::to_string(both) + " of " + r +
                       " rounds: two stations may take one number, two FILE dialogs may open "
                       "at once",
                   fig);
  if (neither > 0)
    return finding(Level::kProblem,
                   "an exclusive create through both views let neither win in " +
                       std::to_string(neither) + " of " + r +
                       " rounds: stations would start without a number",
                   fig);
  // With both counts at zero each round had one winner, so the two numbers in the sentence add up
  // to the rounds. An uneven split is no fault: it shows which view answered sooner.
  return finding(Level::kOk,
                 "an exclusive create of one name through both views let exactly one win in "
                 "each of " +
                     r + " rounds (" + std::to_string(here_won) + " here, " +
                     std::to_string(peer_won) + " through the peer)",
                 fig);
}

}  // namespace karvold::cli
