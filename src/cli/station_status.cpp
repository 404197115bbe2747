// cli/station_status.cpp - `karvold status` and the wait of `karvold test
// --expect-loads`: the shared directory's flags, claim files and last test.
#include "cli/station_status.hpp"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <thread>

#include "cli/output_streams.hpp"
#include "cli/station_presence.hpp"
#include "files/clock.hpp"
#include "files/temp_files.hpp"
#include "report/test_marks.hpp"
#include "results/json_lines.hpp"
#include "settings/coordination.hpp"

namespace karvold::cli {

namespace {

using nlohmann::json;

// Takes a snapshot of the shared directory and turns it into text lines, a JSON object or a list
// of waiting stations. read_shared_state does the reading; status_lines, status_json and
// waiting_loads work from the SharedState it returns, so the parts of one output agree on a single
// "now". Ages are now_ns minus a file's mtime, which is why the time comes from the server's clock
// where it can. run_status_command prints one snapshot or redraws new ones, and await_loads
// repeats the snapshot until enough stations wait or the time is up.
constexpr std::size_t kColumns = 80;
constexpr std::int64_t kNsPerS = 1'000'000'000;

// Now by the server's clock: the mtime of a file written here and removed at
// once (a signal meanwhile removes it too). nullopt where none can be made.
std::optional<std::int64_t> server_now(const files::SharedDir& dir) {
  char name[128];
  std::snprintf(name, sizeof name, "clock.%ld.%s.tmp", static_cast<long>(::getpid()),
                this_claim_host().c_str());
  // O_EXCL refuses a name that already exists, so no other file is written to or removed below;
  // read_shared_state then falls back to this machine's clock.
  const int fd = ::openat(dir.fd(), name, O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
  if (fd < 0) return std::nullopt;
  const int slot = files::hold_temp_file(dir.fd(), name, fd);
  // Stays empty unless the write, the fsync and the fstat succeed, in that order: fsync sends the
  // byte out before the mtime is read. The file is closed and removed in either case.
  std::optional<std::int64_t> now;
  struct stat sb {};
  // A byte written makes the server stamp the file by its own clock.
  if (::write(fd, "", 1) == 1 && ::fsync(fd) == 0 && ::fstat(fd, &sb) == 0)
    now = std::int64_t{sb.st_mtim.tv_sec} * kNsPerS + sb.st_mtim.tv_nsec;
  ::close(fd);
  ::unlinkat(dir.fd(), name, 0);
  // Released after the unlink: the other way round, a signal between the two would leave the file
  // behind.
  files::release_temp_file(slot);
  return now;
}

// Any failure of fstatat counts as an absent flag, with mtime_ns left at 0, so callers must look
// at present first. A symbolic link is taken for itself, not for its target.
FlagState flag_state(const files::SharedDir& dir, const char* name) {
  struct stat sb {};
  FlagState f;
  if (::fstatat(dir.fd(), name, &sb, AT_SYMLINK_NOFOLLOW) != 0) return f;
  f.present = true;
  f.mtime_ns = std::int64_t{sb.st_mtim.tv_sec} * kNsPerS + sb.st_mtim.tv_nsec;
  return f;
}

// The smaller unit is cut, not rounded: 125 s gives "2 min 5 s", 3725 s "1 h 02 min", 90000 s "1 d
// 1 h". A negative age, as of a file stamped after now was read, counts as 0.
std::string age_text(std::int64_t ns) {
  const long s = static_cast<long>(std::max<std::int64_t>(ns, 0) / kNsPerS);
  char t[48];
  if (s < 60)
    std::snprintf(t, sizeof t, "%ld s", s);
  else if (s < 3600)
    std::snprintf(t, sizeof t, "%ld min %ld s", s / 60, s % 60);
  else if (s < 86400)
    std::snprintf(t, sizeof t, "%ld h %02ld min", s / 3600, s % 3600 / 60);
  else
    std::snprintf(t, sizeof t, "%ld d %ld h", s / 86400, s % 86400 / 3600);
  return t;
}

// A station's start by its own clock, in this machine's local time.
std::string local_time(std::int64_t utc_ns) {
  if (utc_ns <= 0) return "-";
  const std::time_t t = static_cast<std::time_t>(utc_ns / kNsPerS);
  std::tm tm{};
  if (::localtime_r(&t, &tm) == nullptr) return "-";
  // The text is 14 characters, as wide as the "Since" column of status_lines.
  char text[32];
  std::strftime(text, sizeof text, "%m-%d %H:%M:%S", &tm);
  return text;
}

std::string fit(std::string s, std::size_t width) {
  if (s.size() > width) s.resize(width);
  return s;
}

// Staleness goes before the state the claim itself gives, and a claim without content counts as
// claiming. status_lines counts its stations by these words, so a changed word must be changed
// there too.
std::string state_word(const StationSeen& s) {
  if (s.stale != settings::Staleness::live) return "stale";
  return std::string(settings::state_name(s.claim.content ? s.claim.content->state
                                                          : settings::ClaimState::claiming));
}

std::vector<std::string> wrap(const std::string& text, const std::string& indent) {
  std::vector<std::string> out;
  std::string line;
  std::size_t start = 0;
  while (start < text.size()) {
    std::size_t end = text.find(' ', start);
    if (end == std::string::npos) end = text.size();
    const std::string word = text.substr(start, end - start);
    // The 1 is the joining space: after 75 characters a word of 4 fills the row to 80, while one
    // of 5 would make 81 and starts a new row.
    if (!line.empty() && line.size() + 1 + word.size() > kColumns) {
      out.push_back(line);
      line = indent;
    }
    line += (line.empty() || line == indent ? "" : " ") + word;
    start = end + 1;
  }
  if (!line.empty()) out.push_back(fit(line, kColumns));
  return out;
}

// The handler does no more than store the signal's number, in a type that may be written from a
// handler; the watch loop ends on it and the exit status is made from it.
volatile sig_atomic_t g_watch_stop = 0;
extern "C" void on_watch_signal(int sig) {
  g_watch_stop = sig;
}

}  // namespace

SharedState read_shared_state(const files::SharedDir& dir) {
  SharedState s;
  s.directory = files::directory_path(dir.fd());
  if (const auto now = server_now(dir)) {
    s.now_ns = *now;
    s.server_clock = true;
  } else {
    s.now_ns = files::read_realtime_ns();
  }
  s.srt = flag_state(dir, settings::kStartFlag);
  s.fin = flag_state(dir, settings::kFinishFlag);
  files::PosixShare share(dir);
  std::vector<settings::ClaimSeen> claims;
  // An error is kept and the reading goes on: the last test is still looked up, and
  // run_status_command turns the error into its exit status.
  s.error = settings::list_claims(share, claims);
  std::sort(claims.begin(), claims.end(),
            [](const auto& a, const auto& b) { return settings::claimed_before(a, b); });
  const std::string host = this_claim_host();
  // A test's own claim: its liveness needs no test in progress.
  for (const settings::ClaimSeen& c : claims)
    if (c.content && c.content->role == settings::ClaimRole::test)
      s.tests.push_back({c, settings::claim_staleness(c, s.now_ns, true, host, process_alive)});
  // The tests had to be judged before this and the loads come after it, because their staleness is
  // worked out with test_in_progress. With no flag, a live test claim makes it true and a stale
  // one does not.
  s.test_in_progress = s.srt.present || s.fin.present ||
                       std::any_of(s.tests.begin(), s.tests.end(), [](const StationSeen& t) {
                         return t.stale == settings::Staleness::live;
                       });
  // A claim without content does not tell its role, so it is listed as a load station.
  for (const settings::ClaimSeen& c : claims)
    if (!c.content || c.content->role == settings::ClaimRole::load)
      s.loads.push_back(
          {c, settings::claim_staleness(c, s.now_ns, s.test_in_progress, host, process_alive)});
  (void)results::read_json_lines_backward(dir, results::kTestRecordFile, [&s](json&& j) {
    // True goes on to the next older record, false ends the reading, so last_test comes from the
    // newest record of the test kind.
    if (results::kind_of(j) != results::kTestKind) return true;
    results::ReadNotes notes;
    s.last_test = results::read_test_record(j, notes);
    return false;
  });
  return s;
}

// A station whose claim has no content yet is left out here, although status_lines counts it as
// waiting. The sort is needed because s.loads stands in claim order.
std::vector<int> waiting_loads(const SharedState& s) {
  std::vector<int> out;
  for (const StationSeen& l : s.loads)
    if (l.stale == settings::Staleness::live && l.claim.content &&
        l.claim.content->state == settings::ClaimState::waiting)
      out.push_back(l.claim.id.number);
  std::sort(out.begin(), out.end());
  return out;
}

std::vector<std::string> status_lines(const SharedState& s) {
  std::vector<std::string> out;
  // For prose; the station rows bypass it, since wrapping would break their columns, and are cut
  // by fit instead.
  const auto add = [&out](const std::string& text, const std::string& indent = "  ") {
    for (std::string& l : wrap(text, indent)) out.push_back(std::move(l));
  };
  char when[64] = "-";
  const std::time_t now = static_cast<std::time_t>(s.now_ns / kNsPerS);
  std::tm tm{};
  if (::gmtime_r(&now, &tm) != nullptr)
    std::strftime(when, sizeof when, "%Y-%m-%d %H:%M:%S UTC", &tm);
  add("karvold status of " + (s.directory.empty() ? std::string(".") : s.directory));
  add(std::string(s.server_clock ? "Server time "
                                 : "This machine's time (no file can be made here "
                                   "to read the server's) ") +
      when);
  if (s.error != 0) add(std::string("The directory cannot be listed: ") + std::strerror(s.error));
  std::string test = "Test in progress: ";
  // No flag text can be added to this sentence, because a present flag makes test_in_progress
  // true.
  if (!s.test_in_progress) test = "No test in progress (no flag.srt, no flag.fin)";
  if (s.srt.present) test += "flag.srt " + age_text(s.now_ns - s.srt.mtime_ns) + " old";
  if (s.fin.present)
    test += std::string(s.srt.present ? ", " : "") + "flag.fin " +
            age_text(s.now_ns - s.fin.mtime_ns) + " old (loads told to stop)";
  if (s.test_in_progress && !s.srt.present && !s.fin.present) test += "no flag yet";
  add(test);
  for (const StationSeen& t : s.tests) {
    // Dereferenced without a check: read_shared_state puts a claim in tests only if it has
    // content, and a state built elsewhere must do the same.
    const settings::ClaimContent& c = *t.claim.content;
    std::string line = "karvold test on " + c.id.host + ", pid " + std::to_string(c.id.pid) + ", " +
                       std::to_string(c.size_mb) + " MB, since " + local_time(c.since_utc_ns);
    if (t.stale != settings::Staleness::live)
      line += ": stale (" + std::string(settings::staleness_text(t.stale)) + ")";
    add(line, "    ");
  }
  int waiting = 0, running = 0, stale = 0;
  for (const StationSeen& l : s.loads) {
    const std::string w = state_word(l);
    waiting += w == "waiting" || w == "claiming";
    running += w == "running";
    stale += w == "stale";
  }
  add("Batch load stations: " + std::to_string(waiting) + " waiting, " + std::to_string(running) +
      " running" + (stale > 0 ? ", " + std::to_string(stale) + " stale" : std::string()));
  if (!s.loads.empty()) {
    char head[96];
    // The widths are those of the row format below and must change with it; they take 61 columns,
    // which leaves 19 for the age.
    std::snprintf(head, sizeof head, "  %4s %-18s %-9s %-9s %-14s %s", "No.", "Host", "Load",
                  "State", "Since", "Claim age");
    out.push_back(head);
  }
  for (const StationSeen& l : s.loads) {
    // Null for a claim without content: the row then shows "?" as load and "-" as start, while
    // number, host and age are still known.
    const settings::ClaimContent* c = l.claim.content ? &*l.claim.content : nullptr;
    char row[160];
    std::snprintf(row, sizeof row, "  %4d %-18s %-9s %-9s %-14s %s", l.claim.id.number,
                  fit(l.claim.id.host, 18).c_str(), fit(c ? c->load : "?", 9).c_str(),
                  state_word(l).c_str(), c ? local_time(c->since_utc_ns).c_str() : "-",
                  age_text(s.now_ns - l.claim.mtime_ns).c_str());
    out.push_back(fit(row, kColumns));
    if (l.stale != settings::Staleness::live)
      out.push_back(fit("       stale: " + std::string(settings::staleness_text(l.stale)) +
                            " (claim.* left by a station that no longer runs: remove it)",
                        kColumns));
  }
  add("Interactive stations write no claim file: status cannot see them.");
  if (!s.last_test) {
    add("Last test: none in timed.jsonl");
  } else {
    const results::TestRecord& r = *s.last_test;
    std::string line = "Last test: " + results::format_utc(r.start_utc) + ", " +
                       std::to_string(r.file_size_bytes / 1048576) + " MB, " +
                       (r.outcome.complete ? "complete" : "failed") + ", " +
                       std::to_string(r.loads.size()) + " load" + (r.loads.size() == 1 ? "" : "s");
    const std::vector<report::TestMark> marks = report::test_marks(r);
    if (marks.empty()) {
      line += "; no verdict";
    } else {
      line += "; verdicts:";
      for (std::size_t i = 0; i < marks.size(); ++i)
        line += std::string(i == 0 ? " " : ", ") + marks[i].mark + ": " + marks[i].code;
    }
    add(line);
  }
  return out;
}

// Unlike the text, ages here keep fractions of a second and are not raised to 0, and "state" stays
// what the claim says even when the station is stale; "stale" holds the reason, or null for a live
// one.
json status_json(const SharedState& s) {
  json j;
  j["directory"] = s.directory;
  j["now_utc"] = results::format_utc(s.now_ns);
  j["clock"] = s.server_clock ? "server" : "local";
  // An absent flag keeps both keys, with a null age, so a reader finds the same members in either
  // case.
  const auto flag = [&s](const FlagState& f) {
    return f.present ? json{{"present", true},
                            {"age_s", static_cast<double>(s.now_ns - f.mtime_ns) / 1e9}}
                     : json{{"present", false}, {"age_s", nullptr}};
  };
  j["flags"] = {{"srt", flag(s.srt)}, {"fin", flag(s.fin)}};
  j["test_in_progress"] = s.test_in_progress;
  const auto station = [&s](const StationSeen& x) {
    const settings::ClaimContent* c = x.claim.content ? &*x.claim.content : nullptr;
    json e{{"number", x.claim.id.number},
           {"host", x.claim.id.host},
           {"pid", x.claim.id.pid},
           {"file", settings::claim_file_name(x.claim.id)},
           {"state", c ? std::string(settings::state_name(c->state)) : std::string("claiming")},
           {"since_utc",
            c && c->since_utc_ns > 0 ? json(results::format_utc(c->since_utc_ns)) : json(nullptr)},
           {"claim_age_s", static_cast<double>(s.now_ns - x.claim.mtime_ns) / 1e9},
           {"stale", x.stale == settings::Staleness::live
                         ? json(nullptr)
                         : json(std::string(settings::staleness_text(x.stale)))}};
    if (c && c->role == settings::ClaimRole::load) e["load"] = c->load;
    if (c && c->role == settings::ClaimRole::test) e["size_mb"] = c->size_mb;
    return e;
  };
  // Set as an array first, so that no stations give [] and not null.
  j["tests"] = json::array();
  for (const StationSeen& t : s.tests) j["tests"].push_back(station(t));
  j["loads"] = json::array();
  for (const StationSeen& l : s.loads) j["loads"].push_back(station(l));
  j["interactive_stations"] = "not seen: they write no claim file";
  if (s.last_test) {
    const results::TestRecord& r = *s.last_test;
    json letters = json::array();
    for (const report::TestMark& m : report::test_marks(r))
      letters.push_back({{"letter", m.mark}, {"code", m.code}});
    j["last_test"] = {{"start_utc", results::format_utc(r.start_utc)},
                      {"size_mb", r.file_size_bytes / 1048576},
                      {"complete", r.outcome.complete},
                      {"loads", r.loads.size()},
                      {"verdicts", letters}};
  } else {
    j["last_test"] = nullptr;
  }
  return j;
}

int run_status_command(const StatusOptions& options) {
  const files::SharedDir dir;  // the current directory
  if (!options.watch) {
    const SharedState s = read_shared_state(dir);
    if (options.json) {
      std::printf("%s\n", status_json(s).dump().c_str());
    } else {
      for (const std::string& l : status_lines(s)) std::printf("%s\n", l.c_str());
    }
    flush_stdout();  // a failed write is said by the command's end, with its reason
    return s.error == 0 ? kExitOk : kExitFailure;
  }
  // --watch: redrawn every second; a key (on a terminal) or a signal ends it
  // and the terminal is left as it was found.
  struct sigaction sa {};
  // From here these signals set g_watch_stop and no longer end the process, so a snapshot in
  // progress still removes its clock file and the terminal is put back below.
  sa.sa_handler = on_watch_signal;
  sigemptyset(&sa.sa_mask);
  for (int sig : {SIGINT, SIGTERM, SIGHUP}) ::sigaction(sig, &sa, nullptr);
  const bool keys = ::isatty(STDIN_FILENO) == 1;
  termios saved{};
  const bool raw = keys && ::tcgetattr(STDIN_FILENO, &saved) == 0;
  if (raw) {
    termios t = saved;
    // Without ICANON a key arrives before Enter, without ECHO it is not shown. ISIG is left alone,
    // so Ctrl-C still raises SIGINT.
    t.c_lflag &= static_cast<tcflag_t>(~(ICANON | ECHO));
    t.c_cc[VMIN] = 0;
    t.c_cc[VTIME] = 0;
    ::tcsetattr(STDIN_FILENO, TCSANOW, &t);
  }
  const bool tty = ::isatty(STDOUT_FILENO) == 1;
  if (tty) std::fputs("\033[?25l", stdout);
  while (g_watch_stop == 0) {
    const SharedState s = read_shared_state(dir);
    std::string screen = tty ? "\033[H\033[2J" : "";
    for (const std::string& l : status_lines(s)) screen += l + "\n";
    screen += keys ? "(redrawn every second; any key ends)\n" : "\n";
    std::fputs(screen.c_str(), stdout);
    // Breaks rather than returns, so that the terminal is restored below.
    if (std::fflush(stdout) != 0) break;
    pollfd p{STDIN_FILENO, POLLIN, 0};
    // When standard input is not a terminal, 0 descriptors are watched and poll is just a pause of
    // 1000 ms, so a pipe at its end does not stop the watch. A signal makes it return -1, and the
    // loop's condition then ends it.
    const int ready = ::poll(&p, keys ? 1 : 0, 1000);
    if (ready > 0) {
      char c;
      (void)!::read(STDIN_FILENO, &c, 1);
      break;
    }
  }
  if (raw) ::tcsetattr(STDIN_FILENO, TCSANOW, &saved);
  if (tty) std::fputs("\033[?25h", stdout);
  std::fflush(stdout);
  return g_watch_stop != 0 ? exit_status_for_signal(g_watch_stop) : kExitOk;
}

// The directory is read at least once, even with 0 seconds, and the deadline is tested after the
// reading, so the result is that of the last one. The steady clock keeps a changed system time
// from altering the wait.
LoadsAwaited await_loads(const files::SharedDir& dir, int expected, int seconds) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
  const bool tty = ::isatty(STDERR_FILENO) == 1;
  LoadsAwaited out;
  std::string told;
  for (;;) {
    const SharedState s = read_shared_state(dir);
    out.waiting = waiting_loads(s);
    out.ready = static_cast<int>(out.waiting.size()) >= expected;
    std::string numbers;
    for (const int n : out.waiting) numbers += (numbers.empty() ? "" : ", ") + std::to_string(n);
    const std::string line = "karvold test: " + std::to_string(out.waiting.size()) + " of " +
                             std::to_string(expected) + " batch load stations waiting" +
                             (numbers.empty() ? "" : " (" + numbers + ")");
    // Said when the text changes, not at every reading. On a terminal the line is rewritten in
    // place; elsewhere a change is a line of its own.
    if (line != told) {
      std::fprintf(stderr, tty ? "\r\033[K%s" : "%s\n", line.c_str());
      std::fflush(stderr);
      told = line;
    }
    if (out.ready || std::chrono::steady_clock::now() >= deadline) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(250));
  }
  // Ends the line that was rewritten in place without a line feed.
  if (tty) std::fputs("\n", stderr);
  return out;
}

}  // namespace karvold::cli
