// e2e/tmux_session.hpp - runs a program in a real pseudo-terminal: a detached
// tmux session on a private socket, so nothing touches the user's own tmux.
// Keys go in as a terminal would send them; the screen comes back as text or
// as cells with colours. Several sessions may run at once.
#pragma once
#include <chrono>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace karvold::e2e {

using namespace std::chrono_literals;

struct SessionOptions {
  int cols = 80;
  int rows = 25;
  std::string term;  // TERM inside the pane; empty: tmux's default
  std::vector<std::pair<std::string, std::string>> env;  // set for the program
};

// One cell of a captured pane. Colours are the terminal's (ANSI) numbers:
// -1 the default, 0-7 the normal colours, 8-15 the bright ones, up to 255.
struct PaneCell {
  std::string ch = " ";  // the glyph as UTF-8
  int fg = -1, bg = -1;
  bool bold = false, blink = false, reverse = false;
};

// The captured screen, 1-based like the program's own rows and columns.
class PaneCapture {
 public:
  PaneCapture(int rows, int cols) : rows_(rows), cols_(cols), cells_(rows * cols) {}
  // Parses the output of capture-pane -p -e -N.
  static PaneCapture parse(std::string_view escaped, int rows, int cols);

  const PaneCell& at(int row, int col) const { return cells_[(row - 1) * cols_ + (col - 1)]; }
  PaneCell& at(int row, int col) { return cells_[(row - 1) * cols_ + (col - 1)]; }
  // Row text from column `from` to `to` (inclusive), as UTF-8.
  std::string text(int row, int from = 1, int to = -1) const;
  int rows() const { return rows_; }
  int cols() const { return cols_; }

 private:
  int rows_, cols_;
  std::vector<PaneCell> cells_;
};

// The DOS colour number (0-15) of a captured foreground / background: the
// ANSI order (red first) turned into the DOS order (blue first); a bold
// normal colour counts as its bright form, as on an 8-colour terminal.
int dos_fg(const PaneCell& c);
int dos_bg(const PaneCell& c);

// Quotes a word for the POSIX shell.
std::string shell_quote(std::string_view word);

// Whether `stty -a` output shows the mode switched on ("echo", not "-echo").
bool tty_mode_on(const std::string& stty, const std::string& mode);

class TmuxSession {
 public:
  // Starts `argv` (argv[0] a path) in `dir`. When the program ends, the pane
  // stays (for up to ten minutes), showing "[exited N]" and the output of
  // `stty -a`, so a test can check the state the program left the terminal in.
  TmuxSession(std::vector<std::string> argv, std::string dir, SessionOptions options = {});
  ~TmuxSession();
  TmuxSession(const TmuxSession&) = delete;
  TmuxSession& operator=(const TmuxSession&) = delete;

  // Literal text, typed as is (UTF-8 allowed).
  void type(std::string_view text);
  // Named keys as tmux names them: "Enter", "Escape", "Up", "Right", "F10",
  // "DC" (Delete), "BSpace", "C-c", ...
  void key(std::string_view name);
  void resize(int cols, int rows);

  // The visible pane as lines of text (trailing blanks kept).
  std::vector<std::string> lines() const;
  std::string text() const;     // lines joined by "\n"
  std::string escaped() const;  // capture-pane -e: text with SGR sequences
  PaneCapture cells() const;

  // Polls the pane until `text` shows (or `pred` holds); false on timeout.
  bool wait_for(std::string_view text, std::chrono::milliseconds timeout = 5s) const;
  bool wait_until(const std::function<bool(const PaneCapture&)>& pred,
                  std::chrono::milliseconds timeout = 5s) const;

  // A tmux format of the pane, e.g. "#{cursor_flag}", "#{alternate_on}".
  std::string format(std::string_view fmt) const;
  // The program's process id (it runs as the pane's foreground process).
  int pid() const;
  void signal(int sig) const;
  // The program's exit status once it has ended; nullopt on timeout.
  std::optional<int> wait_exit(std::chrono::milliseconds timeout = 5s) const;

  int cols() const { return cols_; }
  int rows() const { return rows_; }

 private:
  std::string tmux(const std::vector<std::string>& args, int* status = nullptr) const;

  std::string socket_;
  std::string socket_path_;
  std::string state_dir_;  // the pid and exit files of the program
  std::string target_;
  int cols_, rows_;
};

// Runs argv (no shell) with standard input from /dev/null; collects its
// standard output and standard error and its exit status.
struct ProcessResult {
  int status = -1;
  std::string out, err;
};
ProcessResult run_without_terminal(const std::vector<std::string>& argv, const std::string& dir);

}  // namespace karvold::e2e
