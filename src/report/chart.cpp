// report/chart.cpp - the gnuplot script and the child that draws it.
#include "report/chart.hpp"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <stdio.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <optional>
#include <set>
#include <thread>

#include "files/dos_files.hpp"
#include "files/signal_handlers.hpp"
#include "report/outputs.hpp"
#include "report/text.hpp"
#include "results/exit_status.hpp"

extern char** environ;

namespace karvold::report {

std::string_view chart_terminal(std::string_view path) {
  struct Format {
    std::string_view ext, terminal;
  };
  constexpr Format kFormats[] = {
      {".svg", "svg size 960,600 dynamic font 'sans,12' background rgb 'white'"},
      {".png", "pngcairo size 960,600 font 'sans,10' background rgb 'white'"},
      {".pdf", "pdfcairo size 10in,6.25in font 'sans,10'"},
  };
  std::string lower = ascii_lower(path);
  for (const Format& f : kFormats)
    if (lower.size() > f.ext.size() && lower.substr(lower.size() - f.ext.size()) == f.ext)
      return f.terminal;
  return {};
}

// A gnuplot string that is only ever text: single-quoted pieces take no
// escapes, each quote of the text stands alone as "'" joined on with '.'
// (gnuplot's doubled quote ends the string early where two meet), and
// printable() has removed the line ends.
std::string gnuplot_quoted(std::string_view text) {
  std::string q = "'";
  for (char c : printable(text)) {
    if (c == '\'')
      q += "'.\"'\".'";
    else
      q += c;
  }
  return q + "'";
}

namespace {

constexpr const char* kColours[] = {"#1f77b4", "#d62728", "#2ca02c", "#9467bd",
                                    "#ff7f0e", "#8c564b", "#e377c2", "#17becf"};
// A dash style and a point shape per operation of the plan.
constexpr int kDash[] = {1, 2, 3, 4};
constexpr int kPoint[] = {7, 5, 9, 13};
static_assert(std::size(kDash) == kOperations.size() && std::size(kPoint) == kOperations.size());

// The x axis: the plan's block sizes as its tics, a margin either side on the
// log scale.
std::string block_axis() {
  std::string s = "set xrange [" + std::to_string(kBlocks.front() * 25 / 32) + ":" +
                  std::to_string(kBlocks.back() * 128 / 100) + "]\nset xtics (";
  for (std::size_t b = 0; b < kBlocks.size(); ++b) {
    const std::string n = std::to_string(kBlocks[b]);
    s += (b ? ", '" : "'") + n + "' " + n;
  }
  return s + ")\n";
}

std::string short_date(const Test& t) {
  const std::string iso = iso_local(t);
  return t.date_key >= 0 ? iso.substr(0, 16) : iso;
}

std::string test_title(const Test& t, std::size_t index) {
  std::string s = "#" + std::to_string(t.number ? t.number : index + 1) + " " + short_date(t);
  if (!t.comment.empty()) s += " " + t.comment;
  return s;
}

// "4.1943" is plotted as it stands; the stand-in and zero are not.
bool plottable(const std::string& figure, bool log_y) {
  if (figure.empty() || figure.back() == '*') return false;
  return !log_y || figure.find_first_not_of("0.") != std::string::npos;
}

}  // namespace

std::string chart_script(const std::vector<const Test*>& tests, std::string_view terminal,
                         std::size_t& left_out) {
  const bool text = terminal.substr(0, 4) == "dumb";
  double low = 0, high = 0;
  for (const Test* t : tests)
    for (const auto& row : t->mbit)
      for (const std::string& f : row)
        if (plottable(f, true)) {
          const double v = std::strtod(f.c_str(), nullptr);
          low = low == 0 ? v : std::min(low, v);
          high = std::max(high, v);
        }
  // A logarithmic axis where the figures span more than a decade.
  const bool log_y = low > 0 && high / low > 10;

  std::string s;
  s += "set terminal " + std::string(terminal) + "\n";
  s += "set encoding utf8\n";
  std::set<std::string> servers;
  for (const Test* t : tests) servers.insert(t->lan.empty() ? "(no LAN description)" : t->lan);
  std::string server = servers.size() == 1 ? "server: " : "servers: ";
  for (auto it = servers.begin(); it != servers.end(); ++it)
    server += (it == servers.begin() ? "" : ", ") + *it;
  std::string test_line;
  if (tests.size() == 1)
    test_line = "test " + test_title(*tests[0], 0);
  else if (!tests.empty())
    test_line = std::to_string(tests.size()) + " tests, " + short_date(*tests.front()) + " to " +
                short_date(*tests.back());
  s += "set title " + gnuplot_quoted("Bandwidth by block size, " + server) + ".\"\\n\"." +
       gnuplot_quoted(test_line) + " noenhanced\n";
  s += "set xlabel 'Block size (bytes)'\n";
  // Text has no rotated labels: the unit stands beside the axis.
  s +=
      text ? "set ylabel 'Mbit/s' norotate\nset lmargin 14\n" : "set ylabel 'Bandwidth (Mbit/s)'\n";
  s += "set logscale x 2\n" + block_axis();
  if (log_y)
    s += "set logscale y 10\nset format y '%g'\n";
  else
    s += "set yrange [0:*]\n";
  if (!text)
    s += "set grid\nset key outside right top vertical noenhanced\n";
  else
    s += "set key below Left reverse noenhanced\n";

  // The data: one block per test and operation, and one of the figures that
  // carry a verdict.
  std::string marks;
  std::vector<std::string> plots;
  const bool one = tests.size() == 1;
  for (std::size_t i = 0; i < tests.size(); ++i) {
    const Test& t = *tests[i];
    for (std::size_t op = 0; op < kOperations.size(); ++op) {
      std::string data;
      for (std::size_t b = 0; b < kBlocks.size(); ++b) {
        const std::string& f = figure(t, b, op);  // by the nanosecond clock where known
        if (f.empty()) continue;
        if (!plottable(f, log_y)) {
          ++left_out;
          continue;
        }
        data += std::to_string(kBlocks[b]) + " " + f + "\n";
        if (has_verdict(t, b, op)) marks += std::to_string(kBlocks[b]) + " " + f + "\n";
      }
      if (data.empty()) continue;
      const std::string name = "$t" + std::to_string(i) + "o" + std::to_string(op);
      s += name + " << EOD\n" + data + "EOD\n";
      const char* colour = kColours[(one ? op : i) % std::size(kColours)];
      std::string p = name + " with linespoints lw 2 lc rgb '" + colour + "' dt " +
                      std::to_string(kDash[op]) + " pt ";
      if (text) {
        // No colours or dashes in text: every line its own point letter.
        p += std::to_string(i * kOperations.size() + op + 1) + " title " +
             gnuplot_quoted((one ? " " : " #" + std::to_string(t.number ? t.number : i + 1) + " ") +
                            std::string(kOperations[op].label));
      } else {
        p += std::to_string(kPoint[op]) + " ps 1.2";
        p += one ? " title " + gnuplot_quoted(std::string(kOperations[op].label)) : " notitle";
      }
      plots.push_back(p);
    }
  }
  if (!one && !text) {
    // The legend of several tests: a colour per test, a dash style per operation.
    for (std::size_t i = 0; i < tests.size(); ++i)
      plots.push_back(std::string("NaN with lines lw 3 lc rgb '") +
                      kColours[i % std::size(kColours)] + "' title " +
                      gnuplot_quoted(test_title(*tests[i], i)));
    for (std::size_t op = 0; op < kOperations.size(); ++op)
      plots.push_back("NaN with linespoints lw 2 lc rgb 'black' dt " + std::to_string(kDash[op]) +
                      " pt " + std::to_string(kPoint[op]) + " title " +
                      gnuplot_quoted(std::string(kOperations[op].label)));
  }
  if (!marks.empty()) {
    s += "$verdicts << EOD\n" + marks + "EOD\n";
    // Rings on a picture; in text an 'o', as the point letters name the lines.
    plots.push_back(std::string("$verdicts with points ") + (text ? "pt 'o' ps 1" : "pt 6 ps 3") +
                    " lw 2 lc rgb 'black' title '" + (text ? " " : "") +
                    "has a verdict (see the table)'");
  }
  if (plots.empty()) {
    s += "set label 1 'no figure to draw' at graph 0.5, 0.5 center\n";
    plots.push_back("NaN notitle");
    s += "set yrange [1:10]\n";
  }
  s += "plot ";
  for (std::size_t i = 0; i < plots.size(); ++i) s += (i ? ", \\\n     " : "") + plots[i];
  s += "\n";
  return s;
}

// ---------------------------------------------------------------------------
// The child.

namespace {

using files::Fd;

// `fd` moved above the standard three. Run with standard input (or output)
// closed, as from cron, a new descriptor takes the free number, and the child's
// dup2 onto 0, 1 and 2 would then overwrite one channel with another.
bool above_standard(Fd& fd) {
  if (fd.get() > 2) return true;
  const int moved = ::fcntl(fd.get(), F_DUPFD_CLOEXEC, 3);
  if (moved < 0) return false;
  fd = Fd(moved);
  return true;
}

bool channel(Fd& parent, Fd& child, bool socket) {
  int fds[2];
  if (socket) {
    // Standard input as a socket: a send to a gnuplot that has already
    // exited fails with EPIPE instead of raising SIGPIPE in the report.
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds) != 0) return false;
    ::shutdown(fds[0], SHUT_RD);
    parent = Fd(fds[0]);
    child = Fd(fds[1]);
  } else {
    if (::pipe2(fds, O_CLOEXEC) != 0) return false;
    parent = Fd(fds[0]);
    child = Fd(fds[1]);
  }
  return above_standard(parent) && above_standard(child);
}

// The temporary chart file while it exists and the child while it runs, so
// that a signal that ends the report (Ctrl-C while gnuplot draws, SIGTERM, a
// dropped session) removes the one and ends the other.
char g_temp[4096];
volatile sig_atomic_t g_child = 0;

extern "C" void remove_temp_and_end(int sig) {
  if (g_child > 0) ::kill(static_cast<pid_t>(g_child), SIGKILL);
  if (g_temp[0]) ::unlink(g_temp);
  ::signal(sig, SIG_DFL);
  ::raise(sig);
}

// files::kStoppingSignals blocked while in scope.
class Blocked {
 public:
  Blocked() {
    sigset_t block;
    sigemptyset(&block);
    for (int sig : files::kStoppingSignals) sigaddset(&block, sig);
    ::sigprocmask(SIG_BLOCK, &block, &before_);
  }
  ~Blocked() { ::sigprocmask(SIG_SETMASK, &before_, nullptr); }
  Blocked(const Blocked&) = delete;
  Blocked& operator=(const Blocked&) = delete;

 private:
  sigset_t before_;
};

// The running child: ended and reaped on every way out that has not reaped
// it; `g_child` names it to the handlers until then.
class Child {
 public:
  explicit Child(pid_t pid) : pid_(pid) { g_child = pid; }
  ~Child() {
    if (pid_ > 0) {
      ::kill(pid_, SIGKILL);
      wait();
    }
  }
  Child(const Child&) = delete;
  Child& operator=(const Child&) = delete;
  void kill() const { ::kill(pid_, SIGKILL); }
  // Exited by now, without reaping it.
  bool exited() const {
    siginfo_t info{};
    return ::waitid(P_PID, static_cast<id_t>(pid_), &info, WEXITED | WNOHANG | WNOWAIT) == 0 &&
           info.si_pid == pid_;
  }
  // Waits for its end, then reaps it; the handlers stop naming it first, as
  // its number is free again once reaped. Its exit status, -1 when signalled.
  int wait() {
    siginfo_t info{};
    while (::waitid(P_PID, static_cast<id_t>(pid_), &info, WEXITED | WNOWAIT) < 0 &&
           errno == EINTR) {
    }
    g_child = 0;
    int status = 0;
    while (::waitpid(pid_, &status, 0) < 0 && errno == EINTR) {
    }
    pid_ = -1;
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  }

 private:
  pid_t pid_;
};

}  // namespace

ChildResult run_child(const std::string& program, const std::string& script, int out_fd,
                      std::string* captured, int timeout_s) {
  ChildResult r;
  Fd in_parent, in_child, out_parent, out_child, err_parent, err_child, out_copy;
  if (out_fd >= 0 && out_fd <= 2) {
    // The caller's file on a standard number: a copy above them for the child.
    out_copy = Fd(::fcntl(out_fd, F_DUPFD_CLOEXEC, 3));
    out_fd = out_copy.get();
    if (out_fd < 0) {
      r.spawn_error = errno;
      return r;
    }
  }
  if (!channel(in_parent, in_child, true) || !channel(err_parent, err_child, false) ||
      (out_fd < 0 && !channel(out_parent, out_child, false))) {
    r.spawn_error = errno;
    return r;
  }
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, in_child.get(), 0);
  posix_spawn_file_actions_adddup2(&actions, out_fd >= 0 ? out_fd : out_child.get(), 1);
  posix_spawn_file_actions_adddup2(&actions, err_child.get(), 2);
  // The child starts with every signal at its default and none blocked: a
  // gnuplot that ignored SIGXFSZ as the report may would go on writing a
  // chart cut short by a file size limit.
  posix_spawnattr_t attr;
  posix_spawnattr_init(&attr);
  sigset_t all, none;
  sigfillset(&all);
  sigdelset(&all, SIGKILL);
  sigdelset(&all, SIGSTOP);
  sigemptyset(&none);
  posix_spawnattr_setsigdefault(&attr, &all);
  posix_spawnattr_setsigmask(&attr, &none);
  posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK);
  std::string arg0 = program;
  char* argv[] = {arg0.data(), nullptr};
  pid_t pid = -1;
  const files::StoppingHandlers handlers{remove_temp_and_end};
  std::optional<Child> child;
  int rc;
  {
    const Blocked blocked;  // no signal between the start and the handlers' knowing of it
    rc = ::posix_spawnp(&pid, program.c_str(), &actions, &attr, argv, environ);
    if (rc == 0) child.emplace(pid);
  }
  posix_spawn_file_actions_destroy(&actions);
  posix_spawnattr_destroy(&attr);
  if (rc != 0) {
    r.spawn_error = rc;
    return r;
  }
  in_child.close();
  out_child.close();
  err_child.close();
  ::fcntl(in_parent.get(), F_SETFL, O_NONBLOCK);

  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(timeout_s);
  std::size_t sent = 0;
  char buf[65536];
  while (err_parent.get() >= 0 || out_parent.get() >= 0) {
    pollfd fds[3];
    nfds_t n = 0;
    if (in_parent.get() >= 0) fds[n++] = {in_parent.get(), POLLOUT, 0};
    if (out_parent.get() >= 0) fds[n++] = {out_parent.get(), POLLIN, 0};
    if (err_parent.get() >= 0) fds[n++] = {err_parent.get(), POLLIN, 0};
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) {
      r.timed_out = true;
      child->kill();
      break;
    }
    const int ready = ::poll(fds, n, static_cast<int>(left.count()));
    if (ready < 0 && errno != EINTR) {
      child->kill();
      break;
    }
    if (ready <= 0) continue;
    for (nfds_t k = 0; k < n; ++k) {
      if (!fds[k].revents) continue;
      if (fds[k].fd == in_parent.get()) {
        const ssize_t w =
            ::send(in_parent.get(), script.data() + sent, script.size() - sent, MSG_NOSIGNAL);
        if (w > 0) sent += static_cast<std::size_t>(w);
        if ((w < 0 && errno != EAGAIN && errno != EINTR) || sent == script.size())
          in_parent.close();  // end of the script, or gnuplot stopped reading
      } else {
        const ssize_t got = ::read(fds[k].fd, buf, sizeof buf);
        if (got > 0) {
          std::string& into = fds[k].fd == err_parent.get() ? r.errors : *captured;
          if (into.size() < (64u << 20)) into.append(buf, static_cast<std::size_t>(got));
        } else if (got == 0 || (errno != EINTR && errno != EAGAIN)) {
          (fds[k].fd == err_parent.get() ? err_parent : out_parent).close();
        }
      }
    }
  }
  in_parent.close();
  // A child that closed its output but goes on running is bounded too.
  while (!r.timed_out && !child->exited()) {
    if (std::chrono::steady_clock::now() >= deadline) {
      r.timed_out = true;
      child->kill();
      break;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  const int status = child->wait();
  if (!r.timed_out) r.status = status;
  return r;
}

namespace {

// The text chart with each line made printable; gnuplot's form feed before
// the plot is dropped.
std::string printable_lines(const std::string& drawn) {
  std::string out;
  std::size_t from = 0;
  while (from < drawn.size()) {
    std::size_t nl = drawn.find('\n', from);
    if (nl == std::string::npos) nl = drawn.size();
    std::string line = drawn.substr(from, nl - from);
    line.erase(
        std::remove_if(line.begin(), line.end(), [](char c) { return c == '\f' || c == '\r'; }),
        line.end());
    line = printable(line);
    while (!line.empty() && line.back() == ' ') line.pop_back();
    if (!line.empty() || !out.empty()) out += line + "\n";
    from = nl + 1;
  }
  return out;
}

constexpr const char* kMissing =
    "karvold report: gnuplot is not installed; install it with: apt-get install gnuplot-nox";

// gnuplot's complaint in one line: its last non-empty line (the error
// itself, after the echo of the offending command).
std::string last_line(const std::string& text) {
  std::size_t end = text.find_last_not_of("\n\r ");
  if (end == std::string::npos) return "no message";
  const std::size_t begin = text.rfind('\n', end);
  return printable(text.substr(begin == std::string::npos ? 0 : begin + 1,
                               end + 1 - (begin == std::string::npos ? 0 : begin + 1)));
}

std::string failure_text(const ChildResult& r) {
  if (r.timed_out) return "gnuplot did not finish in time and was stopped";
  if (r.status < 0) return "gnuplot was ended by a signal";
  if (r.status > 0)
    return "gnuplot failed (exit status " + std::to_string(r.status) + "): " + last_line(r.errors);
  return {};
}

}  // namespace

namespace {

// Holds the handlers and names the temporary file to them for as long as it
// may exist.
class TempGuard {
 public:
  explicit TempGuard(const std::string& path) {
    if (path.size() >= sizeof g_temp) return;
    std::memcpy(g_temp, path.c_str(), path.size() + 1);
    handlers_.emplace(remove_temp_and_end);
  }
  ~TempGuard() {
    handlers_.reset();
    g_temp[0] = 0;
  }
  TempGuard(const TempGuard&) = delete;
  TempGuard& operator=(const TempGuard&) = delete;

 private:
  std::optional<files::StoppingHandlers> handlers_;
};

// The picture ends as its format ends (PNG: the IEND chunk; SVG: "</svg>";
// PDF: "%%EOF", white space after them allowed): gnuplot does not report
// its own write errors, so a chart cut short by a full disk or a file size
// limit shows here.
bool whole_picture(int fd, std::string_view path) {
  char tail[64];
  struct stat st {};
  if (::fstat(fd, &st) != 0) return false;
  const off_t from = std::max<off_t>(0, st.st_size - static_cast<off_t>(sizeof tail));
  const ssize_t got = ::pread(fd, tail, sizeof tail, from);
  if (got <= 0) return false;
  std::string_view end(tail, static_cast<std::size_t>(got));
  const std::string lower = ascii_lower(path);
  const auto ends = [](std::string_view s, std::string_view with) {
    return s.size() >= with.size() && s.substr(s.size() - with.size()) == with;
  };
  if (ends(lower, ".png")) return ends(end, std::string_view("\0\0\0\0IEND\xae\x42\x60\x82", 12));
  while (!end.empty() && std::strchr(" \t\r\n", end.back())) end.remove_suffix(1);
  if (ends(lower, ".svg")) return ends(end, "</svg>");
  if (ends(lower, ".pdf")) return ends(end, "%%EOF");
  return false;
}

}  // namespace

int draw_chart(const std::vector<const Test*>& tests, const std::string& path, bool force,
               const std::string& program, std::ostream& out, std::ostream& err) {
  // The text chart's key lists each test's lines (one per operation) below the plot: the
  // page grows by them, so the plot keeps the rows it has for one test.
  const int rows = 25 + 4 * static_cast<int>(tests.size() > 1 ? tests.size() - 1 : 0);
  const auto script = [&](std::string_view terminal) {
    std::size_t left_out = 0;
    std::string s = chart_script(tests, terminal, left_out);
    if (left_out)
      err << "karvold report: chart: " << left_out << " figure" << (left_out == 1 ? "" : "s")
          << " without a rate to draw (0.0000* or 0) left out\n";
    return s;
  };
  return draw_script(
      script, rows, path, force, program,
      "chart of " + std::to_string(tests.size()) + " test" + (tests.size() == 1 ? "" : "s"), out,
      err);
}

int draw_script(const std::function<std::string(std::string_view terminal)>& make_script,
                int text_rows, const std::string& path, bool force, const std::string& program,
                const std::string& what, std::ostream& out, std::ostream& err) {
  const bool text = path == "-";
  const std::string dumb = "dumb size 80," + std::to_string(text_rows) + " noenhanced";
  const std::string_view terminal = text ? std::string_view(dumb) : chart_terminal(path);
  if (terminal.empty()) {
    err << "karvold report: --chart " << printable(path)
        << ": the name must end in .svg, .png or .pdf (or be - for a text chart)\n";
    return results::kExitUsage;
  }
  const std::string script = make_script(terminal);

  if (text) {
    std::string drawn;
    const ChildResult r = run_child(program, script, -1, &drawn);
    if (r.spawn_error == ENOENT) {
      err << kMissing << '\n';
      return results::kExitUsage;
    }
    if (r.spawn_error) {
      err << "karvold report: cannot start gnuplot: " << std::strerror(r.spawn_error) << '\n';
      return results::kExitFailure;
    }
    if (const std::string why = failure_text(r); !why.empty() || drawn.empty()) {
      err << "karvold report: " << (why.empty() ? "gnuplot drew nothing" : why) << '\n';
      return results::kExitFailure;
    }
    out << printable_lines(drawn);
    return results::kExitOk;
  }

  struct stat st {};
  if (!force && ::lstat(path.c_str(), &st) == 0) {
    err << "karvold report: " << printable(path) << " exists; --force overwrites it\n";
    return results::kExitFailure;
  }
  const std::size_t slash = path.rfind('/');
  const std::string dir = slash == std::string::npos ? "." : path.substr(0, slash + 1);
  const std::string base = slash == std::string::npos ? path : path.substr(slash + 1);
  std::string temp = (slash == std::string::npos ? "" : dir) + "." + base + ".XXXXXX";
  // Blocked while the file is made and its name is held for the handler.
  sigset_t block, before;
  sigemptyset(&block);
  for (int sig : files::kStoppingSignals) sigaddset(&block, sig);
  ::sigprocmask(SIG_BLOCK, &block, &before);
  Fd fd(::mkostemp(temp.data(), O_CLOEXEC));
  const int made = errno;
  std::optional<TempGuard> guard;
  if (fd.get() >= 0) guard.emplace(temp);
  ::sigprocmask(SIG_SETMASK, &before, nullptr);
  errno = made;
  if (fd.get() < 0) {
    err << "karvold report: cannot write " << printable(path) << ": " << std::strerror(errno)
        << '\n';
    return results::kExitFailure;
  }
  auto fail = [&](const std::string& why) {
    ::unlink(temp.c_str());
    err << "karvold report: " << why << "; " << printable(path) << " not written\n";
    return results::kExitFailure;
  };
  const ChildResult r = run_child(program, script, fd.get(), nullptr);
  if (r.spawn_error == ENOENT) {
    ::unlink(temp.c_str());
    err << kMissing << '\n';
    return results::kExitUsage;
  }
  if (r.spawn_error)
    return fail(std::string("cannot start gnuplot: ") + std::strerror(r.spawn_error));
  if (const std::string why = failure_text(r); !why.empty()) return fail(why);
  if (::fstat(fd.get(), &st) != 0 || st.st_size == 0) return fail("gnuplot drew nothing");
  if (!whole_picture(fd.get(), path))
    return fail("the chart gnuplot wrote is incomplete (a full disk or a file size limit?)");
  const mode_t mask = ::umask(0);
  ::umask(mask);
  ::fchmod(fd.get(), 0666 & ~mask);
  if (::fsync(fd.get()) != 0 || ::close(fd.release()) != 0)
    return fail(std::string("cannot write: ") + std::strerror(errno));
  int moved;
  if (force) {
    moved = ::rename(temp.c_str(), path.c_str());
  } else {
    // Never over a file made meanwhile.
    moved = ::renameat2(AT_FDCWD, temp.c_str(), AT_FDCWD, path.c_str(), RENAME_NOREPLACE);
    if (moved != 0 && (errno == EINVAL || errno == ENOSYS)) {
      moved = ::link(temp.c_str(), path.c_str());
      if (moved == 0) ::unlink(temp.c_str());
    }
  }
  if (moved != 0) {
    const int e = errno;
    return fail(e == EEXIST ? std::string("the file was made meanwhile")
                            : std::string("cannot rename the finished chart: ") + std::strerror(e));
  }
  err << "karvold report: " << what << " written to " << printable(path) << '\n';
  return results::kExitOk;
}

}  // namespace karvold::report
