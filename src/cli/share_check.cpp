// cli/share_check.cpp - `karvold check --share URL`: the check through the
// protocol's client library. What a mount check reads from the mount table
// (the mount's options, direct I/O, client write-behind) has no meaning here
// and is said once; the rest runs as requests of the protocol, each bounded
// by the library's time-out: the server reached, access and free space,
// round trips, the exclusive create raced by two connections of separate
// processes, the server's clock, and the timed sample.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <vector>

#include "cli/check.hpp"
#include "cli/check_probes.hpp"
#include "cli/share_station.hpp"
#include "cli/size_choice.hpp"
#include "evaluation/share_engine.hpp"
#include "files/clock.hpp"
#include "files/host_facts.hpp"
#include "files/share_url.hpp"
#include "results/check_record.hpp"
#include "results/plan.hpp"
#include "results/test_file_size.hpp"
#include "settings/coordination.hpp"

namespace karvold::cli {

namespace {

using nlohmann::json;
using Clock = std::chrono::steady_clock;

// A racer is this program started again as `karvold check --share URL ...`
// with this variable set: "RESULT_FD GO_FD NAME ROUNDS".
constexpr const char* kRacerRequest = "KARVOLD_SHARE_RACER";
// The racers' schedule and the parent's deadline are both worked out from this.
constexpr int kRaceSpacingMs = 50;  // between rounds
// The offset that is still accepted, after the uncertainty of the measurement is taken off.
constexpr double kClockOkSeconds = 1.0;

// Measured on the steady clock, so that setting the system's time during a probe does not distort
// it.
double ms_since(Clock::time_point t0) {
  return std::chrono::duration<double, std::milli>(Clock::now() - t0).count();
}

// Errors after which the server is taken to have stopped answering: the
// later probes are not started.
bool no_answer(int e) {
  // An error such as EACCES or ENOSPC is not in the list: it is an answer, and the later probes
  // still run after it.
  return e == ETIMEDOUT || e == EINTR || e == ECONNRESET || e == ECONNREFUSED || e == EPIPE ||
         e == ENOTCONN || e == EHOSTUNREACH;
}

// A finding of a failed request; `no_answer` set where the server stopped.
template <class B>
Finding failed(const B& share, const std::string& probe, const std::string& what, int e) {
  // The mark travels in the figures because a Finding is all a probe returns; the command's `run`
  // reads it there to skip the probes that follow.
  json figures = json::object();
  if (no_answer(e)) figures["no_answer"] = true;
  return {probe, Level::kProblem, what + ": " + share.error_text(e), figures};
}

// The reason an exclusive create did not create: the name is there, or
// the server's answer to a look-up of it (a server that stopped answering
// says so there), or else a refusal.
template <class B>
int create_error(B& share, files::Exclusive e, const std::string& name) {
  // A look-up that finds the name, or answers ENOENT, does not explain the refusal, so both become
  // EACCES; another error, such as ETIMEDOUT, is passed on as it is.
  if (e == files::Exclusive::present) return EEXIST;
  files::ShareStat st;
  const int looked = share.stat(name.c_str(), st);
  return looked != 0 && looked != ENOENT ? looked : EACCES;
}

// Goes through what a test needs of the directory: an exclusive create, a write of one largest
// block, a close and a delete. Only when these have worked is the free space compared with the
// test's size.
template <class B>
Finding probe_access(B& share, const std::string& where, int size_mb) {
  const std::string name = check_name("access");
  // Nothing was created by this probe where this fails, so there is no file to remove on the way
  // out.
  if (files::Exclusive e = share.create_exclusive(name.c_str()); e != files::Exclusive::created)
    return failed(share, "access", "cannot create a file in " + where,
                  create_error(share, e, name));
  typename B::File f;
  std::vector<char> block(static_cast<std::size_t>(results::kLargestBlock), 'k');
  int err = share.open(name.c_str(), files::ShareOpen::read_write_create, f);
  if (err == 0) {
    const std::int64_t n = share.write_at(f, block.data(), block.size(), 0);
    // A negative count is an errno with its sign turned; a count short of the block carries no
    // errno and is reported as EIO.
    err = n < 0 ? static_cast<int>(-n) : n != static_cast<std::int64_t>(block.size()) ? EIO : 0;
    // The file is closed whatever the write gave, but the close's error counts only where the
    // write had none, so the first cause is the one reported.
    if (const int c = share.close(f); err == 0) err = c;
  }
  // Deleted before the write's error is looked at, so that a failed write does not leave the file
  // behind.
  const int deleted = share.unlink(name.c_str());
  if (err != 0) return failed(share, "access", "cannot write in " + where, err);
  if (deleted != 0)
    return failed(share, "access", "cannot delete in " + where + " (" + name + " is left there)",
                  deleted);
  json figures = {{"directory", where}};
  std::int64_t free_bytes = 0;
  const int fs = share.free_space(free_bytes);
  // Only a warning, since the create, write and delete above have already worked. The figure is
  // kept as null, so a reader of the JSON finds the key either way.
  if (fs != 0) {
    figures["free_mb"] = nullptr;
    return {"access", Level::kWarning,
            "may create, write and delete in " + where + "; free space not known (" +
                (fs == ENOTSUP ? std::string("the server states no size")
                               : "the server did not say: " + share.error_text(fs)) +
                ")",
            figures};
  }
  const double free_mb = static_cast<double>(free_bytes) / (1024.0 * 1024.0);
  figures["free_mb"] = round2(free_mb);
  // Changes unit at 10240 MB: 10239 is told as "10239 MB", 10240 as "10.0 GB".
  const std::string free_text =
      free_mb >= 10240 ? fmt("%.1f GB", free_mb / 1024) : fmt("%.0f MB", free_mb);
  const std::string done = "may create, write and delete in " + where;
  // Compares the unrounded figure, so 99.9 MB free is too little for a 100 MB test even though the
  // text rounds it to 100 MB.
  if (free_mb < size_mb)
    return {"access", Level::kProblem,
            done + ", but only " + free_text + " is free for a " + std::to_string(size_mb) +
                " MB test file",
            figures};
  return {"access", Level::kOk,
          done + "; " + free_text + " free for a " + std::to_string(size_mb) + " MB test file",
          figures};
}

// Times a look-up, a create and a delete one after another in each repeat. The median is told
// rather than the mean, so that a single slow request does not set the figure.
template <class B>
Finding probe_round_trips(B& share, int repeats) {
  std::vector<double> lookup, create, remove;
  const std::string name = check_name("trip");
  for (int i = 0; i < repeats; ++i) {
    auto t0 = Clock::now();
    // The look-up's result is dropped, as only its time counts here; the create right after it
    // reports a server that fails.
    files::ShareStat st;
    (void)share.stat("zxqwwqxz.kjv", st);
    lookup.push_back(ms_since(t0));
    t0 = Clock::now();
    const files::Exclusive e = share.create_exclusive(name.c_str());
    create.push_back(ms_since(t0));
    if (e != files::Exclusive::created)
      return failed(share, "round_trips", "cannot create a file in the shared directory",
                    create_error(share, e, name));
    t0 = Clock::now();
    // The delete is part of the measurement and also frees the name: the next repeat creates the
    // same one exclusively and would otherwise find it present.
    if (const int err = share.unlink(name.c_str()); err != 0)
      return failed(share, "round_trips", "cannot delete in the shared directory", err);
    remove.push_back(ms_since(t0));
  }
  const double l = median(lookup), c = median(create), d = median(remove);
  return {"round_trips",
          Level::kOk,
          "round trips to the server (median of " + std::to_string(repeats) + "): look-up " +
              fmt("%.2f", l) + " ms, create " + fmt("%.2f", c) + " ms, delete " + fmt("%.2f", d) +
              " ms",
          {{"lookup_ms", round2(l)},
           {"create_ms", round2(c)},
           {"delete_ms", round2(d)},
           {"repeats", repeats}}};
}

// The server's clock against this machine's: a file written, its time
// stamp read back; the stamp fell between the two readings of this clock.
template <class B>
Finding probe_clock(B& share) {
  // With readings of 100.000 s and 100.040 s and a stamp of 102.020 s, the offset is taken from
  // the middle, 100.020 s: the server is 2 s ahead, give or take 0.020 s.
  const std::string name = check_name("clock");
  typename B::File f;
  // Read before the open, and `after` only once the stamp is back, so that the two readings
  // enclose the moment the server stamped the file.
  const std::int64_t before = files::read_realtime_ns();
  int err = share.open(name.c_str(), files::ShareOpen::read_write_create, f);
  if (err == 0) {
    const char byte = 'k';
    const std::int64_t n = share.write_at(f, &byte, 1, 0);
    err = n < 0 ? static_cast<int>(-n) : 0;
    if (const int c = share.close(f); err == 0) err = c;
  }
  files::ShareStat st;
  // Asked after the close, so that the stamp covers the finished write.
  if (err == 0) err = share.stat(name.c_str(), st);
  // Read before the unlink: the delete's round trip would only widen the interval and with it the
  // uncertainty.
  const std::int64_t after = files::read_realtime_ns();
  (void)share.unlink(name.c_str());
  if (err != 0) return failed(share, "clock", "cannot stamp a file on the server", err);
  // Worked out in whole nanoseconds and divided last. The sum of two present-day readings, about
  // 3.5e18, still fits the 64-bit range of 9.2e18.
  const double offset_s = static_cast<double>(st.mtime_ns - (before + after) / 2) / 1e9;
  // Half the interval: 2e9 halves it and turns nanoseconds into seconds in one step.
  const double within_s = static_cast<double>(after - before) / 2e9;
  const std::string ahead = offset_s >= 0 ? "ahead of" : "behind";
  const double gap = std::abs(offset_s);
  // Below one second the gap is told in milliseconds, 0.25 s as "250.0 ms"; the sign is left to
  // "ahead of" or "behind".
  const std::string by = gap < 1 ? fmt("%.1f ms", gap * 1000) : duration_text(gap);
  json figures = {{"offset_s", std::round(offset_s * 1e6) / 1e6},
                  {"uncertainty_s", std::round(within_s * 1e6) / 1e6}};
  const std::string told = "the server's clock is " + by + " " + ahead +
                           " this machine's (within " + fmt("%.1f", within_s * 1000) +
                           " ms, from a file's time stamp on the server)";
  // Warns only where even the smallest offset the measurement allows is too large: 1.3 s within
  // 0.4 s leaves 0.9 s and passes, 1.5 s within 0.4 s leaves 1.1 s and does not.
  if (std::abs(offset_s) - within_s > kClockOkSeconds)
    return {"clock", Level::kWarning,
            told +
                ": the flags' and the records' times on the server's clock differ from "
                "this station's by as much",
            figures};
  return {"clock", Level::kOk, told, figures};
}

// A timed sample at each block size of the plan, scaled to a test of size_mb.
template <class B>
Finding probe_estimate(B& share, int size_mb, std::string_view backend) {
  // One sample file serves all the block sizes. The time each size would need for the full test is
  // summed, so the estimate covers the whole plan and not only the sample.
  const std::string name = check_name("sample");
  typename B::File f;
  if (const int e = share.open(name.c_str(), files::ShareOpen::read_write_create, f); e != 0)
    return failed(share, "estimate", "cannot create the sample file", e);
  // Shared by the samples of all sizes, so no entry of kTransferSizes may be larger than
  // kLargestBlock.
  std::vector<char> buf(static_cast<std::size_t>(results::kLargestBlock), 's');
  const double size = static_cast<double>(results::test_file_bytes(size_mb));
  double total = 0;
  json rates = json::object();
  int err = 0;
  std::string what;
  for (std::size_t b = 0; b < results::kBlockCount && err == 0; ++b) {
    const std::size_t bs = results::kTransferSizes[b];
    // The commit is handed in as a function, so that the sampler can flush the file without
    // knowing which library is behind it.
    const BlockSample s =
        sample_block(share, &f, buf.data(), bs, size, [&share, &f] { return share.commit(f); });
    // A negative `failed_dir` means that no transfer failed; 0 is a write, anything else a read.
    // As in the access probe, a negative count carries the errno and a short one becomes EIO.
    if (s.failed_dir >= 0) {
      err = s.got < 0 ? static_cast<int>(-s.got) : EIO;
      what = std::string(s.failed_dir == 0 ? "a write" : "a read") + " of " + std::to_string(bs) +
             " bytes failed";
      break;
    }
    // Leaves `what` empty, which the message below turns into "commit".
    err = s.flush_error;
    if (err != 0) break;
    total += add_block_sample(bs, size, s.moved, s.secs, rates);
  }
  // Reached after a failure as well: the loop is left with `break` rather than a return, so the
  // sample file is closed and removed in either case.
  share.close(f);
  (void)share.unlink(name.c_str());
  if (err != 0)
    return failed(share, "estimate", "timed sample: " + (what.empty() ? "commit" : what), err);
  return {"estimate",
          Level::kOk,
          "a " + std::to_string(size_mb) + " MB test takes about " + duration_text(total) +
              " (from a timed sample at each block size through " + std::string(backend) + ")",
          {{"estimate_s", round2(total)}, {"rates", rates}}};
}

// Reads one byte from `fd` until `deadline`; false on its end or the deadline.
bool read_byte(int fd, char& c, Clock::time_point deadline) {
  // The time left is worked out anew on each pass, so that signals interrupting the wait cannot
  // stretch it past the deadline.
  for (;;) {
    // The cast cuts off fractions: with less than a millisecond left the count is 0, which is
    // taken as the deadline reached.
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
    if (left.count() <= 0) return false;
    pollfd p{fd, POLLIN, 0};
    const int n = ::poll(&p, 1, static_cast<int>(left.count()));
    if (n < 0 && errno == EINTR) continue;
    // 0 is the time-out; a negative result is an error other than an interruption.
    if (n <= 0) return false;
    // Gives 0 once the racer has exited and its end of the pipe is closed, so a dead racer is
    // noticed at once rather than at the deadline.
    const ssize_t got = ::read(fd, &c, 1);
    if (got < 0 && errno == EINTR) continue;
    return got == 1;
  }
}

// The parent's view of one racer. It owns the process and both descriptors until end_racer; -1
// marks what is not held.
struct Racer {
  pid_t pid = -1;
  int results = -1;  // C, P or F per round, after R once connected
  int go = -1;       // the start time, ms of the real-time clock
};

// This program again, as a racer of its own process image (no client
// library state shared with this process or the other racer, as two
// stations share none); its output goes nowhere.
Racer start_racer(const CheckOptions& o, const std::string& base, int rounds) {
  // Two pipes join parent and racer: one brings its result bytes, the other carries the start time
  // to it. On failure the Racer returned has no positive pid, which probe_race reports and
  // end_racer passes over.
  Racer r;
  int res[2], go[2];
  // Close-on-exec keeps the second racer from holding on to the first one's pipe. The first would
  // otherwise not see its end while the second lives.
  if (::pipe2(res, O_CLOEXEC) != 0) return r;
  if (::pipe2(go, O_CLOEXEC) != 0) {
    ::close(res[0]);
    ::close(res[1]);
    return r;
  }
  r.pid = ::fork();
  if (r.pid == 0) {
    // dup clears the close-on-exec mark on the copies, so of the two pipes only these two
    // descriptors reach the new program.
    const int out = ::dup(res[1]), in = ::dup(go[0]);  // without close-on-exec
    // With descriptors 7 and 8 and 20 rounds this reads "7 8 NAME 20". run_racer takes it apart at
    // the blanks, so the base name may hold none and no more than 255 characters.
    const std::string request =
        std::to_string(out) + " " + std::to_string(in) + " " + base + " " + std::to_string(rounds);
    ::setenv(kRacerRequest, request.c_str(), 1);
    // Put over the three standard streams, so that nothing a racer prints can mix with the
    // parent's report or its JSON.
    const int devnull = ::open("/dev/null", O_RDWR);
    if (devnull >= 0) {
      ::dup2(devnull, 0);
      ::dup2(devnull, 1);
      ::dup2(devnull, 2);
    }
    std::vector<std::string> args = {"karvold", "check", "--share", *o.share};
    if (o.credentials) args.insert(args.end(), {"--credentials", *o.credentials});
    // Points into the strings of `args`, which must therefore not be changed or moved before the
    // exec.
    std::vector<char*> argv;
    for (std::string& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    ::execv("/proc/self/exe", argv.data());
    ::_exit(127);
  }
  ::close(res[1]);
  ::close(go[0]);
  // The parent has closed its copies of the racer's ends by now; were it to keep the writing one,
  // a racer that died would never show as the end of the results.
  r.results = res[0];
  r.go = go[1];
  // The fork failed: the ends kept are closed here, since end_racer does nothing without a valid
  // pid.
  if (r.pid < 0) {
    ::close(r.results);
    ::close(r.go);
    r.results = r.go = -1;
  }
  return r;
}

// Closes the parent's ends and collects the process, so that no zombie is left. A second call
// finds the pid at -1 and does nothing.
void end_racer(Racer& r, bool kill) {
  if (r.pid <= 0) return;
  // After a fault the racer may be stuck in a request, and the wait below would last as long.
  // After a full race it has sent its last byte and ends by itself.
  if (kill) ::kill(r.pid, SIGKILL);
  ::close(r.results);
  ::close(r.go);
  int st = 0;
  while (::waitpid(r.pid, &st, 0) < 0 && errno == EINTR) {
  }
  r.pid = -1;
}

// Both racers build a round's name here, so that they compete for the same one. The clean-up in
// probe_race looks for the same base and dot.
std::string round_name(const std::string& base, int round) {
  return base + "." + std::to_string(round);
}

// Two connections of separate processes create one name exclusively at the
// same moment, `rounds` times: exactly one must win each time.
template <class B>
Finding probe_race(B& share, const CheckOptions& o, int rounds, std::chrono::milliseconds limit,
                   std::string_view backend) {
  // Drawn once and handed to both racers; with a name each they would never meet.
  const std::string base = check_name("race");
  // A racer that ends early must not end this process with its pipe.
  struct sigaction ignore {
  }, before{};
  ignore.sa_handler = SIG_IGN;
  ::sigaction(SIGPIPE, &ignore, &before);
  Racer racers[2] = {start_racer(o, base, rounds), start_racer(o, base, rounds)};
  // Each racer's connection and each create are bounded by the library's
  // time-out (`limit`); a few seconds more for starting the processes.
  auto deadline = Clock::now() + limit + std::chrono::seconds(5);
  // Both the reason and the signal to stop: each later step runs only while this is empty.
  std::string fault;
  // Waits until both racers have said R, so that the time for starting and connecting stays out of
  // the race. Both waits share one deadline.
  for (Racer& r : racers) {
    char c = 0;
    if (r.pid <= 0)
      fault = "a racer could not be started";
    else if (!read_byte(r.results, c, deadline) || c != 'R')
      fault = "a racer could not connect";
  }
  int one = 0, both = 0, none = 0, first = 0, second = 0;
  // The start lies 200 ms ahead, which gives both racers time to read it and go to sleep. Released
  // at 1,000,000 ms, they run round 0 at 1,000,200 and round 3 at 1,000,350.
  if (fault.empty()) {
    // Both released at one moment of this machine's clock, which both share.
    const long long start = files::read_realtime_ns() / 1'000'000 + 200;
    // Sent as the raw bytes of a long long; the racer is the same program and reads it back with
    // the same size and layout.
    for (Racer& r : racers)
      if (::write(r.go, &start, sizeof start) != static_cast<ssize_t>(sizeof start))
        fault = "a racer could not be released";
    // Covers the head start, all rounds at their spacing, one request that uses its whole time-out
    // and 2 s to spare: 20 rounds with a limit of 5 s give 0.2 + 1 + 5 + 2 = 8.2 s.
    deadline = Clock::now() + std::chrono::milliseconds(200 + rounds * kRaceSpacingMs) + limit +
               std::chrono::seconds(2);
  }
  // The racers do not wait for this loop. Each writes one byte per round in order, so the n-th
  // byte read from a pipe belongs to round n even where one racer is ahead.
  for (int round = 0; round < rounds && fault.empty(); ++round) {
    int created = 0;
    for (int k = 0; k < 2 && fault.empty(); ++k) {
      char c = 0;
      if (!read_byte(racers[k].results, c, deadline))
        fault = "a racer stopped in round " + std::to_string(round + 1);
      else if (c == 'F')
        fault = "a create failed in round " + std::to_string(round + 1);
      else if (c == 'C') {
        // P needs no branch: the racer found the name taken and adds nothing to the round's count.
        ++created;
        (k == 0 ? first : second) += 1;
      }
    }
    // A round cut short is left out of the three tallies, so that their sum is the number of
    // rounds completed.
    if (!fault.empty()) break;
    // `created` is 0, 1 or 2, so exactly one of the three comparisons adds 1.
    one += created == 1;
    both += created == 2;
    none += created == 0;
  }
  // Both racers are gone before the directory is listed; one still running could make another name
  // after the listing.
  for (Racer& r : racers) end_racer(r, !fault.empty());
  ::sigaction(SIGPIPE, &before, nullptr);
  // Every name a racer made is removed (a racer ended early may have made
  // some after the last round counted), unless the server stopped answering.
  std::vector<std::string> names;
  const int listed = share.list(names);
  bool answering = !no_answer(listed);
  for (const std::string& name : names) {
    // The directory also holds files of others, so only names that begin with this race's base and
    // dot are touched.
    if (!answering || !name.starts_with(base + ".")) continue;
    // A delete that is merely refused does not end the clean-up; only a server that no longer
    // answers does.
    answering = !no_answer(share.unlink(name.c_str()));
  }
  const int done = one + both + none;
  json fig = {{"rounds", rounds}, {"rounds_done", done}, {"one_won", one},      {"both_won", both},
              {"none_won", none}, {"won_first", first},  {"won_second", second}};
  // Set for a completed race too: the server may stop during the clean-up, and the later probes
  // must then be skipped.
  if (!answering) fig["no_answer"] = true;
  const std::string how = "two connections of separate processes through " + std::string(backend);
  if (!fault.empty())
    return {"exclusive_create", Level::kProblem,
            "the exclusive-create race was not completed (" + fault + ") after " +
                std::to_string(done) + " of " + std::to_string(rounds) + " rounds" +
                (answering ? std::string()
                           : ": the server stopped answering, and the race's files " + base +
                                 ".N may be left in the directory"),
            fig};
  const std::string r = std::to_string(rounds);
  // Tested before the rounds without a winner, so where both kinds occurred the finding tells of
  // the double win.
  if (both > 0)
    return {"exclusive_create", Level::kProblem,
            "an exclusive create of one name by " + how + " let both win in " +
                std::to_string(both) + " of " + r +
                " rounds: two stations may take one number, two FILE dialogs may open at once",
            fig};
  if (none > 0)
    return {"exclusive_create", Level::kProblem,
            "an exclusive create of one name by " + how + " let neither win in " +
                std::to_string(none) + " of " + r +
                " rounds: stations would start without a number",
            fig};
  return {"exclusive_create", Level::kOk,
          "an exclusive create of one name by " + how + " let exactly one win in each of " + r +
              " rounds (" + std::to_string(first) + " and " + std::to_string(second) + ")",
          fig};
}

// The racer's side: connects, says R, waits for the start time, then in
// round k at start + k * kRaceSpacingMs creates NAME.k and says C, P or F
// (and stops at F: the server refused or stopped answering).
[[noreturn]] void run_racer(const CheckOptions& o, const char* request) {
  // The other end of start_racer's request. Each way out is _exit, so control never returns to the
  // check this process was started as.
  int out = -1, in = -1, rounds = 0;
  char base[256] = {};
  // The field width of 255 leaves room in `base` for the terminating zero.
  if (std::sscanf(request, "%d %d %255s %d", &out, &in, base, &rounds) != 4 || rounds < 0)
    ::_exit(kExitUsage);
  ShareStation station;
  std::string error;
  const bool connected = connect_share(
      *o.share, o.credentials, static_cast<int>(CheckLimits{}.probe.count()), station, error);
  // X tells the parent of the failure at once, where silence would make it wait for its deadline.
  char c = connected ? 'R' : 'X';
  if (::write(out, &c, 1) != 1 || !connected) ::_exit(kExitFailure);
  long long start = 0;
  // Blocks until the parent releases the race. If the parent gives up and closes the pipe, the
  // read comes back short and the racer leaves without creating anything.
  if (::read(in, &start, sizeof start) != static_cast<ssize_t>(sizeof start)) ::_exit(kExitFailure);
  with_backend(station, [&](auto& share) {
    for (int k = 0; k < rounds; ++k) {
      // Counted from the common start and not from the round before, so one slow create does not
      // put the racers out of step for good. If round 0 takes 120 ms, rounds 1 and 2 (due at 50
      // and 100) follow at once and round 3 can be on time again at 150.
      const long long at_ms = start + static_cast<long long>(k) * kRaceSpacingMs;
      // Split into seconds and nanoseconds: 1,000,350 ms is 1000 s and 350,000,000 ns. The sleep
      // is absolute, so one interrupted by a signal is simply started again with the same value.
      timespec at{static_cast<time_t>(at_ms / 1000), static_cast<long>(at_ms % 1000) * 1'000'000};
      while (::clock_nanosleep(CLOCK_REALTIME, TIMER_ABSTIME, &at, nullptr) == EINTR) {
      }
      const files::Exclusive e = share.create_exclusive(round_name(base, k).c_str());
      c = e == files::Exclusive::created ? 'C' : e == files::Exclusive::present ? 'P' : 'F';
      // The parent ends the race at the first F as well, so further rounds would only leave more
      // names to remove.
      if (::write(out, &c, 1) != 1 || c == 'F') break;
    }
    return 0;
  });
  ::_exit(kExitOk);
}

// With `replace`, bytes that are not valid UTF-8, as a server's names or messages may hold, are
// substituted; by default the JSON library throws on them.
void print(const CheckResult& r, const CheckOptions& o) {
  if (o.json)
    std::fputs((check_json(r).dump(2, ' ', false, json::error_handler_t::replace) + "\n").c_str(),
               stdout);
  else
    std::fputs(check_text(r).c_str(), stdout);
}

}  // namespace

// Needs `o.share` to be set. Findings are gathered in `r` in the order they are printed: the URL,
// the connection, then the probes and, where the record could not be written, a warning about it.
int run_share_check_command(const CheckOptions& o, const CheckLimits& limits) {
  // Has to come first: a racer is started with the same arguments and would otherwise run the
  // whole check, starting racers of its own.
  if (const char* request = std::getenv(kRacerRequest)) run_racer(o, request);
  if (const std::string problem = share_usage_problem(*o.share, o.credentials); !problem.empty()) {
    std::fprintf(stderr, "karvold check: %s\n", problem.c_str());
    return kExitUsage;
  }
  if (o.peer) {
    std::fprintf(stderr,
                 "karvold check: --peer: not with --share (the race between two connections "
                 "stands in for it); nothing was checked\n");
    return kExitUsage;
  }
  // The dereference needs a URL that parses, so the usage check has to stay ahead of it.
  const files::ShareUrl url = *files::parse_share_url(*o.share).url;
  CheckResult r;
  r.directory = url.text();
  const bool smb = url.scheme == files::ShareScheme::smb;
  const std::string lib = smb ? "libsmbclient" : "libnfs";
  // Directories "a" and "b" give "/a/b"; a URL that names none gives an empty text, told as "/"
  // below.
  std::string dir_text;
  for (const std::string& d : url.dirs) dir_text += "/" + d;
  // Added before connecting, so that a report of a failed connection still shows how the URL was
  // understood.
  r.findings.push_back({"url",
                        Level::kOk,
                        std::string(smb ? "an SMB" : "an NFSv4") + " share: server " + url.host +
                            " port " + std::to_string(url.effective_port()) + ", " +
                            (smb ? "share " : "export ") + url.share + ", directory " +
                            (dir_text.empty() ? "/" : dir_text),
                        {{"scheme", smb ? "smb" : "nfs"},
                         {"host", url.host},
                         {"port", url.effective_port()},
                         {"share", url.share},
                         {"directory", dir_text.empty() ? "/" : dir_text}}});

  ShareStation station;
  std::string error;
  const auto t0 = Clock::now();
  const int timeout_ms = static_cast<int>(limits.probe.count());
  if (!connect_share(*o.share, o.credentials, timeout_ms, station, error)) {
    // A size given is the size; file.ini on the share could not be read.
    if (o.size_mb) {
      r.size_mb = *o.size_mb;
      r.size_from = "--size";
    } else {
      r.size_from = "not read";
    }
    // Parts a server that answered but whose share or directory could not be used from one that
    // was not reached. Only the first gets a good "server" finding, with the error under
    // "directory".
    if (station.server_answered) {
      r.findings.push_back(
          {"server",
           Level::kOk,
           "reached server " + url.host + " port " + std::to_string(url.effective_port()) +
               " through " + lib + ": it answered",
           {{"backend", lib}, {"limit_s", static_cast<double>(timeout_ms) / 1000}}});
      r.findings.push_back({"directory", Level::kProblem, error, json::object()});
    } else {
      r.findings.push_back({"server",
                            Level::kProblem,
                            "not reached: " + error,
                            {{"limit_s", static_cast<double>(timeout_ms) / 1000}}});
    }
    r.findings.push_back({"record", Level::kWarning,
                          std::string(results::kCheckRecordFile) + " not written: " +
                              (station.server_answered ? "the directory cannot be used"
                                                       : "the share was not reached") +
                              " (nothing was created)",
                          json::object()});
    print(r, o);
    // Fails with or without --strict, as none of the probes could run.
    return kExitFailure;
  }
  const double connect_ms = ms_since(t0);
  r.findings.push_back({"server",
                        Level::kOk,
                        "reached server " + url.host + " port " +
                            std::to_string(url.effective_port()) + " through " + lib + " in " +
                            fmt("%.1f", connect_ms) + " ms (connection, log-on and the directory)",
                        {{"connect_ms", round2(connect_ms)},
                         {"backend", lib},
                         {"limit_s", static_cast<double>(timeout_ms) / 1000}}});

  return with_backend(station, [&](auto& share) -> int {
    std::optional<int> saved;
    // The settings file on the share is read only where no --size was given and the file exists;
    // otherwise `saved` stays empty and choose_test_size decides without it.
    if (!o.size_mb && share.exists(settings::kSettingsFile)) {
      settings::SettingsRecord rec;
      evaluation::load_share_settings(share, rec);
      saved = rec.number(settings::timed_file_size);
    }
    const TestSize size = choose_test_size(o.size_mb, saved);
    // Leaves before any probe has created a file; the findings gathered so far are not printed.
    if (!size.taken()) {
      std::fprintf(stderr, "karvold check: %s\n", size.refusal.c_str());
      return kExitUsage;
    }
    r.size_mb = size.mb;
    r.size_from = size.from;

    r.findings.push_back({"not_applicable",
                          Level::kOk,
                          "no mount: the mount-table, direct-I/O and write-behind probes do not "
                          "apply (the share is reached through " +
                              lib + ")",
                          {{"probes", json::array({"mount.shared", "mount.drive_root", "direct_io",
                                                   "peer.write_behind"})}}});
    r.findings.push_back(link_finding(station.facts.as_mount, o.link_mbit));
    r.findings.push_back({"direct_io",
                          Level::kOk,
                          "no direct I/O question (no client cache between the station and the "
                          "server): every transfer is a request of the protocol",
                          {{"mode", "protocol"}}});
    // Once the server stops answering, the later probes are not started.
    std::string stopped;
    // Runs one probe and keeps its finding. Once `stopped` names a probe, the bodies of later ones
    // are not called, and each gets a finding that says why, so the report still lists them.
    const auto run = [&](const char* probe, auto&& body) {
      if (!stopped.empty()) {
        r.findings.push_back({probe, Level::kProblem,
                              "not run: the server stopped answering in the " + stopped + " probe",
                              json::object()});
        return;
      }
      r.findings.push_back(body());
      // `value` falls back to false where the key is absent, but throws on anything that is not a
      // JSON object, so a probe's figures must be one.
      if (r.findings.back().figures.value("no_answer", false)) stopped = probe;
    };
    run("access", [&] { return probe_access(share, r.directory, r.size_mb); });
    run("round_trips", [&] { return probe_round_trips(share, limits.round_trip_repeats); });
    run("exclusive_create",
        [&] { return probe_race(share, o, limits.race_rounds, limits.probe, lib); });
    run("clock", [&] { return probe_clock(share); });
    run("estimate", [&] { return probe_estimate(share, r.size_mb, lib); });

    // Made from the findings so far; a warning that the record itself could not be written comes
    // later and reaches only the printed report.
    results::CheckRecord rec = check_record(r, o.strict);
    rec.share_url = station.facts.share.url;
    rec.share_backend = lib;
    // The append would be one more request to a server that has stopped answering, so it is not
    // tried.
    if (!stopped.empty()) {
      r.findings.push_back(
          {"record", Level::kWarning,
           std::string(results::kCheckRecordFile) + " not written: the server stopped answering",
           json::object()});
    } else if (const int e =
                   share.append_line(results::kCheckRecordFile, results::to_line(rec).c_str());
               e != 0) {
      r.findings.push_back(
          {"record", Level::kWarning,
           std::string(results::kCheckRecordFile) + " not written: " + share.error_text(e),
           json::object()});
    }
    // Printed after the attempt to append, so that the report can say when the record was not
    // written.
    print(r, o);
    return check_status(r, o.strict);
  });
}

}  // namespace karvold::cli
