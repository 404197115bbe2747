// screen/terminal/terminal_console.cpp - the screen model on a real terminal.
// Output goes through ncursesw; input is read from the descriptor and decoded
// by KeyDecoder, so curses never reads (and never refreshes behind our back
// from a read) and no byte of the model reaches the terminal raw.
#include "screen/terminal/terminal_console.hpp"

#include <fcntl.h>
#include <langinfo.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <clocale>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <exception>
#include <string>

// curses last: its macros (erase, clear, move, ...) must not meet other headers.
#include <curses.h>
#include <term.h>

#include "files/clock.hpp"
#include "files/dos_files.hpp"
#include "files/owned_markers.hpp"
#include "files/pending_line.hpp"
#include "files/temp_files.hpp"
#include "screen/cp437.hpp"
#include "screen/title_text.hpp"

namespace karvold::screen::terminal {

namespace {

constexpr long kEscWaitNs = 25'000'000;  // a lone ESC is the ESC key after this
constexpr int kSignals[] = {SIGINT, SIGTERM, SIGHUP};

// State the signal handlers read. Written only while no handler can run.
volatile sig_atomic_t g_active = 0;
volatile sig_atomic_t g_resized = 0;
int g_in_fd = -1;
int g_out_fd = -1;
int g_wake[2] = {-1, -1};  // SIGWINCH -> a byte here, so a blocked poll wakes
termios g_saved{};
char g_restore[512];  // sgr0, op, cnorm, rmcup of this terminal, captured at start
std::size_t g_restore_len = 0;
struct sigaction g_old_actions[3];
struct sigaction g_old_winch;
struct sigaction g_old_tstp;

// SIGINT, SIGTERM, SIGHUP: only async-signal-safe calls.
extern "C" void on_fatal_signal(int sig) {
  files::append_pending_line();  // a test's record, before its file goes
  files::remove_held_temp_files();
  files::withdraw_owned_markers();
  if (g_active) {
    files::write_all(g_out_fd, g_restore, g_restore_len);
    ::tcsetattr(g_in_fd, TCSANOW, &g_saved);
  }
  ::_exit(128 + sig);
}

extern "C" void on_winch(int) {
  const int saved_errno = errno;
  g_resized = 1;
  const char b = 1;
  if (::write(g_wake[1], &b, 1) < 0) {
  }  // the pipe full already wakes the reader
  errno = saved_errno;
}

// Collects a terminfo string with its padding resolved, for the handler.
int restore_putc(int c) {
  if (g_restore_len < sizeof g_restore) g_restore[g_restore_len++] = static_cast<char>(c);
  return c;
}
void capture_restore(const char* cap) {
  char* s = tigetstr(const_cast<char*>(cap));
  if (s == nullptr || s == reinterpret_cast<char*>(-1)) return;
  tputs(s, 1, restore_putc);
}
const char* terminfo_string(const char* cap) {
  char* s = tigetstr(const_cast<char*>(cap));
  return s == nullptr || s == reinterpret_cast<char*>(-1) ? nullptr : s;
}

// The xterm title stack: push the title the terminal had, pop it on the way out.
constexpr char kPushTitle[] = "\033[22;0t";
constexpr char kPopTitle[] = "\033[23;0t";

bool before(const timespec& a, const timespec& b) {
  return a.tv_sec < b.tv_sec || (a.tv_sec == b.tv_sec && a.tv_nsec < b.tv_nsec);
}
timespec add_ns(timespec t, long ns) {
  t.tv_nsec += ns;
  while (t.tv_nsec >= 1'000'000'000) {
    t.tv_nsec -= 1'000'000'000;
    ++t.tv_sec;
  }
  return t;
}
timespec now_precise() {
  return files::read_monotonic();
}

// DOS colour numbers to curses colours (DOS 1 is blue, curses 1 is red).
constexpr short kCursesColour[8] = {COLOR_BLACK, COLOR_BLUE,    COLOR_GREEN,  COLOR_CYAN,
                                    COLOR_RED,   COLOR_MAGENTA, COLOR_YELLOW, COLOR_WHITE};

enum class ColourMode { kNone, kEight, kSixteen };

// Blocks the fatal signals while curses writes, so that a handler's restore
// sequence never lands inside a half-written escape sequence.
class SignalGuard {
 public:
  SignalGuard() {
    sigset_t set;
    sigemptyset(&set);
    for (int s : kSignals) sigaddset(&set, s);
    sigprocmask(SIG_BLOCK, &set, &old_);
  }
  ~SignalGuard() { sigprocmask(SIG_SETMASK, &old_, nullptr); }
  SignalGuard(const SignalGuard&) = delete;
  SignalGuard& operator=(const SignalGuard&) = delete;

 private:
  sigset_t old_;
};

// The locale decides how ncursesw encodes the glyphs; only the character type
// is taken from the environment, so number formatting stays "C" ("%.4f").
bool use_utf8_ctype() {
  if (std::setlocale(LC_CTYPE, "") && std::strcmp(nl_langinfo(CODESET), "UTF-8") == 0) return true;
  return std::setlocale(LC_CTYPE, "C.UTF-8") != nullptr &&
         std::strcmp(nl_langinfo(CODESET), "UTF-8") == 0;
}

}  // namespace

struct TerminalConsole::Impl {
  SCREEN* screen = nullptr;
  FILE* in = nullptr;
  FILE* out = nullptr;
  int in_fd = -1, out_fd = -1;
  ColourMode colours = ColourMode::kNone;
  int rows = 0, cols = 0;
  bool force = true;  // the next present() repaints everything
  bool small_shown = false;
  std::uint64_t drawn_generation = 0;
  int drawn_row = 0, drawn_col = 0;
  std::uint16_t drawn_shape = 0;
  int visibility = -1;  // what curs_set() was last given
  bool esc_waiting = false;
  timespec esc_deadline{};
  // The status line, where terminfo says there is one: to_status (tsl) and
  // from_status (fsl) around the text, at most title_width bytes.
  std::string to_status, from_status;
  std::size_t title_width = 0;
  std::string title_restore;  // the title stack's pop, or dsl

  bool too_small() const { return rows < kRows || cols < kCols; }
  void cell_style(const Cell& c, attr_t& attr, short& pair) const {
    attr = c.blink ? A_BLINK : A_NORMAL;
    pair = 0;
    const int fg = c.fg & 15, bg = c.bg & 7;
    switch (colours) {
      case ColourMode::kSixteen:
        pair = static_cast<short>(bg * 16 + fg);
        break;
      case ColourMode::kEight:
        pair = static_cast<short>(bg * 8 + (fg & 7));
        if (fg >= 8) attr |= A_BOLD;
        break;
      case ColourMode::kNone:
        if (fg >= 8) attr |= A_BOLD;
        if (bg == 7) attr |= A_REVERSE;
        break;
    }
  }
};

TerminalConsole::TerminalConsole(int in_fd, int out_fd) {
  if (g_active) {
    error_ = "a terminal console is already open";
    return;
  }
  if (!use_utf8_ctype()) {
    error_ = "no UTF-8 locale is available (C.UTF-8 is missing)";
    return;
  }
  auto impl = std::make_unique<Impl>();
  impl->in_fd = in_fd;
  impl->out_fd = out_fd;
  if (::tcgetattr(in_fd, &g_saved) != 0) {
    error_ = "standard input is not a terminal";
    return;
  }
  if (::pipe2(g_wake, O_CLOEXEC | O_NONBLOCK) != 0) {
    error_ = "cannot create a pipe";
    return;
  }
  g_in_fd = in_fd;
  g_out_fd = out_fd;

  // Our handlers go in before curses starts, so that it installs none of its own.
  struct sigaction sa {};
  sigemptyset(&sa.sa_mask);
  for (int s : kSignals) sigaddset(&sa.sa_mask, s);
  sa.sa_flags = SA_RESTART;
  sa.sa_handler = on_fatal_signal;
  for (int i = 0; i < 3; ++i) sigaction(kSignals[i], &sa, &g_old_actions[i]);
  struct sigaction wa {};
  sigemptyset(&wa.sa_mask);
  wa.sa_flags = SA_RESTART;
  wa.sa_handler = on_winch;
  sigaction(SIGWINCH, &wa, &g_old_winch);
  // In raw mode no key stops the program; a stop signal from outside is
  // ignored, since curses' own handler would repaint from inside a handler.
  struct sigaction ign {};
  sigemptyset(&ign.sa_mask);
  ign.sa_handler = SIG_IGN;
  sigaction(SIGTSTP, &ign, &g_old_tstp);

  impl->in = fdopen(::dup(in_fd), "r");
  impl->out = fdopen(::dup(out_fd), "w");
  if (impl->in) impl->screen = newterm(nullptr, impl->out, impl->in);
  if (impl->screen != nullptr) {
    // A terminal that cannot place the cursor (TERM=dumb) would show the
    // screen as one garbled line.
    set_term(impl->screen);
    char* cup = tigetstr(const_cast<char*>("cup"));
    if (cup == nullptr || cup == reinterpret_cast<char*>(-1)) {
      endwin();
      delscreen(impl->screen);
      impl->screen = nullptr;
      ::tcsetattr(in_fd, TCSANOW, &g_saved);
    }
  }
  if (impl->screen == nullptr) {
    if (impl->in) std::fclose(impl->in);
    if (impl->out) std::fclose(impl->out);
    for (int i = 0; i < 3; ++i) sigaction(kSignals[i], &g_old_actions[i], nullptr);
    sigaction(SIGWINCH, &g_old_winch, nullptr);
    sigaction(SIGTSTP, &g_old_tstp, nullptr);
    ::close(g_wake[0]);
    ::close(g_wake[1]);
    error_ = "this terminal type is not known or cannot place the cursor (check TERM)";
    return;
  }
  set_term(impl->screen);
  raw();  // Ctrl-C arrives as byte 3, the break key
  noecho();
  nonl();
  leaveok(stdscr, FALSE);

  if (has_colors() && start_color() == OK) {
    // Pair 0 is black on black, like every other (background, text) pair.
    assume_default_colors(COLOR_BLACK, COLOR_BLACK);
    if (COLORS >= 16 && COLOR_PAIRS >= 128) {
      impl->colours = ColourMode::kSixteen;
      for (int bg = 0; bg < 8; ++bg)
        for (int fg = 0; fg < 16; ++fg)
          if (bg * 16 + fg > 0)
            init_pair(static_cast<short>(bg * 16 + fg),
                      static_cast<short>(kCursesColour[fg & 7] + (fg >= 8 ? 8 : 0)),
                      kCursesColour[bg]);
    } else if (COLORS >= 8 && COLOR_PAIRS >= 64) {
      impl->colours = ColourMode::kEight;
      for (int bg = 0; bg < 8; ++bg)
        for (int fg = 0; fg < 8; ++fg)
          if (bg * 8 + fg > 0)
            init_pair(static_cast<short>(bg * 8 + fg), kCursesColour[fg], kCursesColour[bg]);
    }
  }

  g_restore_len = 0;
  capture_restore("sgr0");
  capture_restore("op");
  capture_restore("cnorm");
  capture_restore("rmcup");

  // A title only where terminfo says the terminal has a status line. One that
  // is an xterm-style title (an OSC string) is saved on the title stack now
  // and restored on every way out; another is cleared with dsl.
  const char* tsl = terminfo_string("tsl");
  const char* fsl = terminfo_string("fsl");
  if (tigetflag(const_cast<char*>("hs")) > 0 && tsl != nullptr && fsl != nullptr) {
    impl->to_status = tiparm(tsl, 0);
    impl->from_status = fsl;
    const int wsl = tigetnum(const_cast<char*>("wsl"));
    impl->title_width = wsl > 0 ? static_cast<std::size_t>(wsl) : 80;
    if (impl->to_status.rfind("\033]", 0) == 0) {
      files::write_all(out_fd, kPushTitle, sizeof kPushTitle - 1);
      impl->title_restore = kPopTitle;
    } else if (const char* dsl = terminfo_string("dsl")) {
      impl->title_restore = dsl;
    }
    for (char c : impl->title_restore) restore_putc(c);
  }

  impl->rows = LINES;
  impl->cols = COLS;
  impl_ = std::move(impl);
  g_active = 1;
}

TerminalConsole::~TerminalConsole() {
  close();
}

void TerminalConsole::set_title(std::string_view title) {
  if (!impl_ || impl_->to_status.empty()) return;
  Impl& t = *impl_;
  const std::string text = t.to_status + sanitize_title(title, t.title_width) + t.from_status;
  SignalGuard guard;
  std::fflush(t.out);  // after what curses has buffered, never inside it
  files::write_all(t.out_fd, text.data(), text.size());
}

void TerminalConsole::close() {
  if (!impl_) return;
  {
    SignalGuard guard;
    curs_set(1);
    endwin();
    files::write_all(impl_->out_fd, impl_->title_restore.data(), impl_->title_restore.size());
    ::tcsetattr(impl_->in_fd, TCSANOW, &g_saved);
    g_active = 0;
  }
  delscreen(impl_->screen);
  std::fclose(impl_->in);
  std::fclose(impl_->out);
  for (int i = 0; i < 3; ++i) sigaction(kSignals[i], &g_old_actions[i], nullptr);
  sigaction(SIGWINCH, &g_old_winch, nullptr);
  sigaction(SIGTSTP, &g_old_tstp, nullptr);
  ::close(g_wake[0]);
  ::close(g_wake[1]);
  g_wake[0] = g_wake[1] = -1;
  impl_.reset();
}

void TerminalConsole::render() {
  Impl& t = *impl_;
  std::array<cchar_t, kCols> line;
  for (int r = 1; r <= kRows; ++r) {
    for (int c = 1; c <= kCols; ++c) {
      const Cell& cell = this->cell(r, c);
      const wchar_t glyph[2] = {static_cast<wchar_t>(cp437_to_unicode(cell.ch)), L'\0'};
      attr_t attr;
      short pair;
      t.cell_style(cell, attr, pair);
      setcchar(&line[static_cast<std::size_t>(c - 1)], glyph, attr, pair, nullptr);
    }
    mvwadd_wchnstr(stdscr, r - 1, 0, line.data(), kCols);
  }
  // Cursor shape: start line in the high byte, end line in the low byte. Bit 5
  // of the start line, or a start below the end, hides it; four lines or more
  // show as a block, fewer as the underline.
  const std::uint16_t shape = cursor_shape();
  const int start = shape >> 8, end = shape & 0xFF;
  int visibility;
  if ((start & 0x20) != 0 || start > end)
    visibility = 0;
  else if (end - start + 1 >= 4)
    visibility = 2;
  else
    visibility = 1;
  // Some terminal types (screen, tmux) give "very visible" as a blink mode
  // alone, without showing a hidden cursor: the normal cursor is shown first.
  if (visibility == 2 && t.visibility != 2) curs_set(1);
  curs_set(visibility);
  t.visibility = visibility;
  wmove(stdscr, cursor_row() - 1, cursor_col() - 1);
  wnoutrefresh(stdscr);
  doupdate();
  t.drawn_generation = generation();
  t.drawn_row = cursor_row();
  t.drawn_col = cursor_col();
  t.drawn_shape = shape;
}

void TerminalConsole::present() {
  if (!impl_) return;
  Impl& t = *impl_;
  SignalGuard guard;
  if (g_resized) {
    g_resized = 0;
    char drain[64];
    while (::read(g_wake[0], drain, sizeof drain) > 0) {
    }
    winsize ws{};
    if (::ioctl(t.out_fd, TIOCGWINSZ, &ws) == 0 && ws.ws_row > 0 && ws.ws_col > 0) {
      resize_term(ws.ws_row, ws.ws_col);
      t.rows = ws.ws_row;
      t.cols = ws.ws_col;
    }
    t.force = true;
  }
  if (t.force) {
    werase(stdscr);
    clearok(curscr, TRUE);
  }
  if (t.too_small()) {
    if (t.force || !t.small_shown) {
      // Each line word-wrapped to the width there is.
      char text[128];
      std::snprintf(text, sizeof text,
                    "karvold needs a terminal of at least %d x %d;\nthis one is %d x %d.", kCols,
                    kRows, t.cols, t.rows);
      attr_t attr;
      short pair;
      t.cell_style(Cell{}, attr, pair);
      wattr_set(stdscr, attr, pair, nullptr);
      const std::string words(text);
      const std::size_t width = static_cast<std::size_t>(t.cols > 0 ? t.cols : 1);
      int row = 0;
      std::size_t pos = 0;
      while (pos < words.size() && row < t.rows) {
        const std::size_t line_end = std::min(words.find('\n', pos), words.size());
        std::size_t len = std::min(width, line_end - pos);
        if (pos + len < line_end) {
          const std::size_t sp = words.rfind(' ', pos + len);
          if (sp != std::string::npos && sp > pos) len = sp - pos;
        }
        mvwaddnstr(stdscr, row++, 0, words.c_str() + pos, static_cast<int>(len));
        pos += len;
        while (pos < words.size() && (words[pos] == ' ' || words[pos] == '\n')) ++pos;
      }
      wattr_set(stdscr, A_NORMAL, 0, nullptr);
      curs_set(0);
      t.visibility = 0;
      wnoutrefresh(stdscr);
      doupdate();
      t.small_shown = true;
      t.force = false;
    }
  } else if (t.force || t.small_shown || generation() != t.drawn_generation ||
             cursor_row() != t.drawn_row || cursor_col() != t.drawn_col ||
             cursor_shape() != t.drawn_shape) {
    t.small_shown = false;
    t.force = false;
    render();
  }
  for (int n = take_bells(); n > 0; --n) beep();
}

void TerminalConsole::read_available() {
  Impl& t = *impl_;
  unsigned char buf[256];
  ssize_t n;
  do n = ::read(t.in_fd, buf, sizeof buf);
  while (n < 0 && errno == EINTR);
  if (n == 0 || (n < 0 && errno != EAGAIN)) {
    // The terminal has gone (a hang-up without SIGHUP): end as SIGHUP would,
    // rather than spin on a descriptor that is always readable.
    on_fatal_signal(SIGHUP);
  }
  if (n < 0) return;
  keys_.feed(buf, static_cast<std::size_t>(n));
  if (!keys_.pending()) {
    t.esc_waiting = false;
  } else if (!t.esc_waiting) {
    t.esc_waiting = true;
    t.esc_deadline = add_ns(now_precise(), kEscWaitNs);
  }
}

bool TerminalConsole::check_input(const timespec& now) {
  next_check_ = add_ns(now, kCheckIntervalNs);
  if (!impl_) return false;
  Impl& t = *impl_;
  pollfd p{t.in_fd, POLLIN, 0};
  if (::poll(&p, 1, 0) > 0) read_available();
  if (keys_.pending() && !before(now_precise(), t.esc_deadline)) {
    keys_.flush();
    t.esc_waiting = false;
  }
  return !keys_.empty();
}

int TerminalConsole::next_key() {
  if (!impl_) return kKeyEsc;
  Impl& t = *impl_;
  for (;;) {
    if (!keys_.empty()) {
      next_check_ = {};
      calls_until_clock_ = 1;
      return keys_.pop();
    }
    if (g_resized) present();
    int timeout = -1;  // nothing pending: block until a key or a resize
    if (keys_.pending()) {
      const timespec now = now_precise();
      if (!before(now, t.esc_deadline)) {
        keys_.flush();
        t.esc_waiting = false;
        continue;
      }
      const long ns = (t.esc_deadline.tv_sec - now.tv_sec) * 1'000'000'000L +
                      (t.esc_deadline.tv_nsec - now.tv_nsec);
      timeout = static_cast<int>(ns / 1'000'000) + 1;
    }
    pollfd fds[2] = {{t.in_fd, POLLIN, 0}, {g_wake[0], POLLIN, 0}};
    const int r = ::poll(fds, 2, timeout);
    if (r < 0) continue;   // EINTR: a signal; look again
    if (r == 0) continue;  // the ESC wait ran out; handled above
    if (fds[1].revents != 0) present();
    if (fds[0].revents != 0) read_available();
  }
}

void TerminalConsole::on_break() {
  files::remove_held_temp_files();
  files::withdraw_owned_markers();
  close();
  std::fflush(nullptr);
  ::_exit(130);
}

int run_in_terminal(const std::function<int(Console&)>& body) {
  if (!::isatty(STDIN_FILENO)) {
    std::fputs("karvold: standard input is not a terminal; start karvold in a terminal\n", stderr);
    return 2;
  }
  if (!::isatty(STDOUT_FILENO)) {
    std::fputs("karvold: standard output is not a terminal; start karvold in a terminal\n", stderr);
    return 2;
  }
  TerminalConsole con(STDIN_FILENO, STDOUT_FILENO);
  if (!con.ok()) {
    std::fprintf(stderr, "karvold: %s\n", con.error());
    return 2;
  }
  int code;
  try {
    code = body(con);
  } catch (const std::exception& e) {
    con.close();
    std::fprintf(stderr, "karvold: %s\n", e.what());
    return 1;
  }
  con.close();
  return code;
}

}  // namespace karvold::screen::terminal
