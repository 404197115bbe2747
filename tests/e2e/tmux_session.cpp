// e2e/tmux_session.cpp - the tmux driver and the parser of captured panes.
#include "e2e/tmux_session.hpp"

#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <thread>

// Drives a program inside a detached tmux server and reads its screen back through tmux commands,
// each run as a child process. The constructor writes a config and starts a shell that leaves the
// program's pid and exit status as files in a state directory; pid(), signal() and wait_exit()
// poll those files. Screen queries capture the pane afresh, either as plain text or, through
// PaneCapture::parse, as cells with colours. The wait methods repeat such a query until it
// succeeds or time runs out. The destructor kills the server before removing the files.
extern char** environ;

namespace karvold::e2e {

namespace {

// Swaps bits 0 and 2, since ANSI keeps red in bit 0 and DOS keeps blue there: ANSI 1 (red) becomes
// 4, 3 becomes 6, while 2 and 5 stay.
constexpr int kAnsiToDos[8] = {0, 4, 2, 6, 1, 5, 3, 7};

// The environment of every tmux command: a UTF-8 locale, and no TMUX, so a
// test run inside someone's tmux still talks to its own server.
std::vector<std::string> tmux_environment() {
  std::vector<std::string> env;
  for (char** e = environ; *e != nullptr; ++e) {
    std::string_view v(*e);
    if (v.starts_with("TMUX=") || v.starts_with("LC_ALL=") || v.starts_with("TMUX_PANE=")) continue;
    env.emplace_back(v);
  }
  env.emplace_back("LC_ALL=C.UTF-8");
  return env;
}

// The result points into the strings of v, so v must outlive it and stay unchanged. The closing
// null ends the array as exec expects.
std::vector<char*> c_strings(std::vector<std::string>& v) {
  std::vector<char*> out;
  for (auto& s : v) out.push_back(s.data());
  out.push_back(nullptr);
  return out;
}

// Spawns argv with the given descriptors for stdin/stdout/stderr (-1: inherit)
// and collects stdout and stderr until both close.
ProcessResult spawn_collect(std::vector<std::string> argv, const std::string& dir, bool stdin_null,
                            std::vector<std::string> env) {
  int out[2], err[2];
  // Close-on-exec keeps these ends out of children started at the same time by other threads; a
  // stray copy of a write end would delay end of file. The dup2 copies made for the child lose the
  // flag and survive.
  if (pipe2(out, O_CLOEXEC) != 0 || pipe2(err, O_CLOEXEC) != 0)
    throw std::runtime_error("pipe failed");
  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  if (stdin_null) posix_spawn_file_actions_addopen(&fa, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_adddup2(&fa, out[1], 1);
  posix_spawn_file_actions_adddup2(&fa, err[1], 2);
  if (!dir.empty()) posix_spawn_file_actions_addchdir_np(&fa, dir.c_str());
  auto args = c_strings(argv);
  auto envp = c_strings(env);
  pid_t pid;
  const int rc = posix_spawnp(&pid, args[0], &fa, nullptr, args.data(), envp.data());
  posix_spawn_file_actions_destroy(&fa);
  // The parent must drop its own write ends, or read() would not report end of file after the
  // child exits.
  close(out[1]);
  close(err[1]);
  ProcessResult result;
  if (rc != 0) {
    close(out[0]);
    close(err[0]);
    throw std::runtime_error("cannot start " + argv[0] + ": " + std::strerror(rc));
  }
  pollfd fds[2] = {{out[0], POLLIN, 0}, {err[0], POLLIN, 0}};
  int open_fds = 2;
  while (open_fds > 0) {
    // A hung child: give up after two minutes without output. A test over a
    // slow share may print nothing for one whole pass (tens of seconds).
    if (poll(fds, 2, 120000) <= 0) break;
    for (int i = 0; i < 2; ++i) {
      if (fds[i].fd < 0 || fds[i].revents == 0) continue;
      char buf[4096];
      ssize_t n = read(fds[i].fd, buf, sizeof buf);
      if (n <= 0) {
        close(fds[i].fd);
        // poll() ignores a negative descriptor, so the other stream can go on alone until open_fds
        // reaches 0.
        fds[i].fd = -1;
        --open_fds;
        continue;
      }
      (i == 0 ? result.out : result.err).append(buf, static_cast<std::size_t>(n));
    }
  }
  for (auto& f : fds)
    if (f.fd >= 0) close(f.fd);
  int status = 0;
  waitpid(pid, &status, 0);
  // Death by signal is reported the way a shell does it: SIGTERM (15) gives 143.
  result.status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  return result;
}

// A file that cannot be opened reads as an empty string, which the polling callers take as "not
// there yet".
std::string read_file(const std::string& path) {
  std::ifstream f(path);
  std::stringstream ss;
  ss << f.rdbuf();
  return ss.str();
}

bool poll_until(const std::function<bool()>& done, std::chrono::milliseconds timeout) {
  const auto end = std::chrono::steady_clock::now() + timeout;
  for (;;) {
    // The test comes before the deadline check, so done() runs at least once, even with a zero
    // timeout.
    if (done()) return true;
    if (std::chrono::steady_clock::now() >= end) return false;
    std::this_thread::sleep_for(20ms);
  }
}

// Bright colours keep their offset of 8: ANSI 9 is 1 + 8 and gives 4 + 8 = 12. The default (-1)
// and palette numbers from 16 up give -1.
int dos_of_ansi(int ansi) {
  if (ansi >= 0 && ansi < 8) return kAnsiToDos[ansi];
  if (ansi >= 8 && ansi < 16) return kAnsiToDos[ansi - 8] + 8;
  return -1;
}

}  // namespace

// Compares whole words, so "echoe" does not count as "echo". A mode that is missing from the
// output counts as off.
bool tty_mode_on(const std::string& stty, const std::string& mode) {
  std::istringstream in(stty);
  std::string word;
  bool on = false;
  while (in >> word) {
    if (word == mode) on = true;
    if (word == "-" + mode) return false;
  }
  return on;
}

// A single quote cannot stand inside single quotes, so the quoting is closed, an escaped quote
// added and the quoting reopened: it's becomes 'it'\''s'. An empty word becomes '' and remains an
// argument.
std::string shell_quote(std::string_view word) {
  std::string q = "'";
  for (char c : word) {
    if (c == '\'')
      q += "'\\''";
    else
      q += c;
  }
  return q + "'";
}

// The default foreground counts as light grey 7, or 15 when bold. Bold red is ANSI 1, DOS 4, then
// 12; a colour already bright is not raised again.
int dos_fg(const PaneCell& c) {
  if (c.fg < 0) return c.bold ? 15 : 7;
  const int d = dos_of_ansi(c.fg);
  return (d >= 0 && d < 8 && c.bold) ? d + 8 : d;
}

int dos_bg(const PaneCell& c) {
  return c.bg < 0 ? 0 : dos_of_ansi(c.bg);
}

std::string PaneCapture::text(int row, int from, int to) const {
  if (to < 0) to = cols_;
  std::string s;
  for (int col = from; col <= to; ++col) s += at(row, col).ch;
  return s;
}

PaneCapture PaneCapture::parse(std::string_view in, int rows, int cols) {
  PaneCapture cap(rows, cols);
  // The attributes in force, carried across cells and line ends until an SGR sequence changes
  // them.
  PaneCell pen;
  int row = 1, col = 1;
  std::size_t i = 0;
  auto sgr = [&pen](const std::vector<int>& p) {
    if (p.empty()) {
      pen = PaneCell{};
      return;
    }
    for (std::size_t k = 0; k < p.size(); ++k) {
      const int v = p[k];
      if (v == 0)
        pen = PaneCell{};
      else if (v == 1)
        pen.bold = true;
      else if (v == 22)
        pen.bold = false;
      else if (v == 5)
        pen.blink = true;
      else if (v == 25)
        pen.blink = false;
      else if (v == 7)
        pen.reverse = true;
      else if (v == 27)
        pen.reverse = false;
      else if (v >= 30 && v <= 37)
        pen.fg = v - 30;
      else if (v == 39)
        pen.fg = -1;
      else if (v >= 40 && v <= 47)
        pen.bg = v - 40;
      else if (v == 49)
        pen.bg = -1;
      else if (v >= 90 && v <= 97)
        pen.fg = v - 90 + 8;
      else if (v >= 100 && v <= 107)
        pen.bg = v - 100 + 8;
      else if ((v == 38 || v == 48) && k + 1 < p.size()) {
        // Extended colours take their arguments from the same list. For 38;5;208 the target
        // becomes 208 and k moves past both arguments; otherwise the 5 would be read as blink.
        int& target = v == 38 ? pen.fg : pen.bg;
        if (p[k + 1] == 5 && k + 2 < p.size()) {
          target = p[k + 2];
          k += 2;
        } else if (p[k + 1] == 2) {
          target = 256;  // a direct colour: no palette number
          k += 4;
        }
      }
    }
  };
  while (i < in.size()) {
    const unsigned char c = static_cast<unsigned char>(in[i]);
    if (c == 0x1B) {
      if (i + 1 < in.size() && in[i + 1] == '[') {
        // Parameter and intermediate bytes are skipped up to the final byte. A sequence ending in
        // anything but 'm' is passed over without effect.
        std::size_t j = i + 2;
        while (j < in.size() && static_cast<unsigned char>(in[j]) >= 0x20 &&
               static_cast<unsigned char>(in[j]) <= 0x3F)
          ++j;
        if (j < in.size() && in[j] == 'm') {
          std::vector<int> params;
          int v = 0;
          bool any = false;
          for (std::size_t k = i + 2; k < j; ++k) {
            if (in[k] == ';' || in[k] == ':') {
              params.push_back(v);
              v = 0;
              any = false;
            } else if (in[k] >= '0' && in[k] <= '9') {
              v = v * 10 + (in[k] - '0');
              any = true;
            }
          }
          // The last number has no separator after it: "1;31" stores 1 in the loop and 31 here. A
          // bare ESC[m leaves the list empty, which sgr() treats as a reset.
          if (any || !params.empty()) params.push_back(v);
          sgr(params);
        }
        i = j + 1;
      } else if (i + 1 < in.size() && in[i + 1] == ']') {  // OSC: skip to BEL or ST
        std::size_t j = i + 2;
        while (j < in.size() && in[j] != '\a' && !(in[j] == 0x1B && j + 1 < in.size())) ++j;
        i = j + (j < in.size() && in[j] == 0x1B ? 2 : 1);
      } else {
        i += 2;
      }
      continue;
    }
    if (c == '\n') {
      ++row;
      col = 1;
      ++i;
      continue;
    }
    std::size_t len = 1;
    if (c >= 0xF0)
      len = 4;
    else if (c >= 0xE0)
      len = 3;
    else if (c >= 0xC0)
      len = 2;
    // Glyphs outside the given size are dropped, though col still advances. Cells that are not
    // reached keep the default blank.
    if (row >= 1 && row <= rows && col >= 1 && col <= cols) {
      PaneCell& cell = cap.at(row, col);
      // Copying the pen also copies its blank glyph, so the real one must be stored afterwards.
      cell = pen;
      cell.ch = std::string(in.substr(i, len));
    }
    ++col;
    i += len;
  }
  return cap;
}

TmuxSession::TmuxSession(std::vector<std::string> argv, std::string dir, SessionOptions options)
    : cols_(options.cols), rows_(options.rows) {
  static std::atomic<int> counter{0};
  // The pid separates test processes and the counter separates sessions within one process, so
  // parallel sessions get different servers.
  socket_ = "karvold-e2e-" + std::to_string(getpid()) + "-" + std::to_string(counter++);
  char tmpl[] = "/tmp/karvold-e2e-XXXXXX";
  if (mkdtemp(tmpl) == nullptr) throw std::runtime_error("mkdtemp failed");
  state_dir_ = tmpl;
  target_ = socket_ + ":0.0";

  {
    // The enclosing block closes the stream, so the config is on disk before tmux reads it. With
    // the status line off, the pane gets all the rows asked for.
    std::ofstream conf(state_dir_ + "/tmux.conf");
    conf << "set -g status off\n"
         << "set -g remain-on-exit on\n"
         << "set -g escape-time 0\n"
         << "set -g history-limit 100\n";
    if (!options.term.empty()) conf << "set -g default-terminal " << options.term << "\n";
  }

  // The program writes its pid first (exec keeps it), the shell then records
  // the exit status and shows the terminal's modes.
  std::string cmd = "cd " + shell_quote(dir) + " && env";
  for (const auto& [k, v] : options.env) cmd += " " + shell_quote(k + "=" + v);
  // The inner shell receives the state directory as $0 and the program with its arguments as "$@",
  // so argv needs quoting just once, for the outer shell.
  cmd += " sh -c 'echo $$ >\"$0/pid\"; exec \"$@\"' " + shell_quote(state_dir_);
  for (const auto& a : argv) cmd += " " + shell_quote(a);
  // The status is written under another name and then renamed, so wait_exit() cannot see a
  // half-written number.
  cmd += "; s=$?; echo $s >" + shell_quote(state_dir_ + "/exit.tmp") + " && mv " +
         shell_quote(state_dir_ + "/exit.tmp") + " " + shell_quote(state_dir_ + "/exit") +
         "; printf '\\n[exited %d]\\n' $s; stty -a; exec sleep 600";
  int status = 0;
  std::string out = tmux({"-f", state_dir_ + "/tmux.conf", "new-session", "-d", "-s", socket_, "-x",
                          std::to_string(cols_), "-y", std::to_string(rows_), "-c", dir, cmd},
                         &status);
  if (status != 0) throw std::runtime_error("tmux new-session failed: " + out);
  // Asked for now because the destructor needs the path once the server is gone.
  socket_path_ = format("#{socket_path}");
}

TmuxSession::~TmuxSession() {
  tmux({"kill-server"});
  // The server leaves its socket behind when killed.
  if (socket_path_.find("/karvold-e2e-") != std::string::npos) unlink(socket_path_.c_str());
  for (const char* f : {"/pid", "/exit", "/exit.tmp", "/tmux.conf"})
    unlink((state_dir_ + f).c_str());
  rmdir(state_dir_.c_str());
}

// Error text is joined to the normal output, so a caller that must detect failure has to pass
// status.
std::string TmuxSession::tmux(const std::vector<std::string>& args, int* status) const {
  std::vector<std::string> argv{"tmux", "-L", socket_};
  argv.insert(argv.end(), args.begin(), args.end());
  ProcessResult r = spawn_collect(argv, "", true, tmux_environment());
  if (status) *status = r.status;
  return r.out + r.err;
}

void TmuxSession::type(std::string_view text) {
  // With -l the word "Enter" is typed as five letters; key() leaves it out so that names are
  // looked up as keys.
  tmux({"send-keys", "-t", target_, "-l", std::string(text)});
}

void TmuxSession::key(std::string_view name) {
  tmux({"send-keys", "-t", target_, std::string(name)});
}

void TmuxSession::resize(int cols, int rows) {
  tmux({"resize-window", "-t", target_, "-x", std::to_string(cols), "-y", std::to_string(rows)});
  // cells() parses with these sizes, so they must follow the new pane size.
  cols_ = cols;
  rows_ = rows;
}

// Blank rows are kept as empty strings, and the final newline adds no extra row: "a\n\nb\n" gives
// three lines.
std::vector<std::string> TmuxSession::lines() const {
  std::string out = tmux({"capture-pane", "-p", "-N", "-t", target_});
  std::vector<std::string> v;
  std::size_t start = 0;
  while (start < out.size()) {
    std::size_t nl = out.find('\n', start);
    if (nl == std::string::npos) nl = out.size();
    v.push_back(out.substr(start, nl - start));
    start = nl + 1;
  }
  return v;
}

std::string TmuxSession::text() const {
  std::string s;
  for (const auto& l : lines()) s += l + "\n";
  return s;
}

std::string TmuxSession::escaped() const {
  return tmux({"capture-pane", "-p", "-e", "-N", "-t", target_});
}

PaneCapture TmuxSession::cells() const {
  return PaneCapture::parse(escaped(), rows_, cols_);
}

bool TmuxSession::wait_for(std::string_view text, std::chrono::milliseconds timeout) const {
  // Rows are separated by newlines here, so text that wraps onto a second row is not found as one
  // string.
  return poll_until([&] { return this->text().find(text) != std::string::npos; }, timeout);
}

bool TmuxSession::wait_until(const std::function<bool(const PaneCapture&)>& pred,
                             std::chrono::milliseconds timeout) const {
  return poll_until([&] { return pred(cells()); }, timeout);
}

std::string TmuxSession::format(std::string_view fmt) const {
  std::string out = tmux({"display-message", "-p", "-t", target_, std::string(fmt)});
  while (!out.empty() && out.back() == '\n') out.pop_back();
  return out;
}

int TmuxSession::pid() const {
  std::string s;
  poll_until(
      [&] {
        s = read_file(state_dir_ + "/pid");
        // The newline is written last, so its presence shows that the number is complete.
        return !s.empty() && s.back() == '\n';
      },
      5s);
  return s.empty() ? -1 : std::atoi(s.c_str());
}

void TmuxSession::signal(int sig) const {
  const int p = pid();
  // The check matters because kill() with -1, the value for an unknown pid, would signal every
  // process the user may signal.
  if (p > 0) kill(p, sig);
}

std::optional<int> TmuxSession::wait_exit(std::chrono::milliseconds timeout) const {
  std::string s;
  if (!poll_until(
          [&] {
            s = read_file(state_dir_ + "/exit");
            return !s.empty();
          },
          timeout))
    return std::nullopt;
  return std::atoi(s.c_str());
}

// Unlike the tmux commands, the program gets the test's environment unchanged.
ProcessResult run_without_terminal(const std::vector<std::string>& argv, const std::string& dir) {
  std::vector<std::string> env;
  for (char** e = environ; *e != nullptr; ++e) env.emplace_back(*e);
  return spawn_collect(argv, dir, true, env);
}

}  // namespace karvold::e2e
