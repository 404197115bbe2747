// tests/share/tmux_stations.cpp - the tmux driver behind Station.
#include "tmux_stations.hpp"

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cctype>
#include <cstdlib>
#include <fstream>
#include <stdexcept>
#include <thread>

extern char** environ;

namespace karvold::testing {

int run_program(const std::vector<std::string>& argv, std::string* out) {
  int pipefd[2];
  if (pipe2(pipefd, O_CLOEXEC) != 0) return -1;
  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  posix_spawn_file_actions_adddup2(&fa, pipefd[1], STDOUT_FILENO);
  posix_spawn_file_actions_addopen(&fa, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
  std::vector<char*> args;
  for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  pid_t pid = -1;
  int rc = posix_spawnp(&pid, args[0], &fa, nullptr, args.data(), environ);
  posix_spawn_file_actions_destroy(&fa);
  close(pipefd[1]);
  std::string text;
  if (rc == 0) {
    char buf[4096];
    ssize_t n;
    while ((n = read(pipefd[0], buf, sizeof buf)) > 0) text.append(buf, static_cast<size_t>(n));
  }
  close(pipefd[0]);
  if (rc != 0) return -1;
  int status = 0;
  while (waitpid(pid, &status, 0) < 0) {
  }
  if (out) *out = std::move(text);
  return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

TmuxServer::TmuxServer() {
  char tmpl[] = "/tmp/karvold-tmux.XXXXXX";
  if (!mkdtemp(tmpl)) throw std::runtime_error("mkdtemp failed");
  dir_ = tmpl;
  socket_ = dir_ + "/sock";
  // No status line (the pane gets all 25 rows); a pane whose program ended
  // stays, so its last screen and exit status can be read.
  std::ofstream(dir_ + "/tmux.conf") << "set -g status off\n"
                                        "set -g remain-on-exit on\n"
                                        "set -g default-terminal screen\n"
                                        "set -g escape-time 0\n";
  setenv("LANG", "C.UTF-8", 1);
}

TmuxServer::~TmuxServer() {
  tmux({"kill-server"});
  std::string sock = socket_, conf = dir_ + "/tmux.conf";
  unlink(sock.c_str());
  unlink(conf.c_str());
  rmdir(dir_.c_str());
}

int TmuxServer::tmux(std::vector<std::string> args, std::string* out) const {
  args.insert(args.begin(), {"tmux", "-u", "-S", socket_, "-f", dir_ + "/tmux.conf"});
  return run_program(args, out);
}

Station::Station(TmuxServer& server, std::string name, const std::string& dir,
                 const std::string& binary)
    : server_(server), name_(std::move(name)) {
  int rc = server_.tmux({"new-session", "-d", "-s", name_, "-x", "80", "-y", "25", "-c", dir,
                         "--", binary});
  if (rc != 0) throw std::runtime_error("tmux new-session failed for " + name_);
}

void Station::keys(std::initializer_list<std::string_view> names) {
  for (auto k : names) {
    server_.tmux({"send-keys", "-t", name_, std::string(k)});
    // A lone ESC is told from the start of a sequence by the pause behind it.
    if (k == "Escape") std::this_thread::sleep_for(std::chrono::milliseconds(120));
  }
}

void Station::type(std::string_view text) {
  server_.tmux({"send-keys", "-t", name_, "-l", std::string(text)});
}

Rows Station::screen() const {
  std::string out;
  server_.tmux({"capture-pane", "-p", "-t", name_}, &out);
  Rows rows;
  std::size_t start = 0;
  while (start < out.size() && rows.size() < 25) {
    std::size_t nl = out.find('\n', start);
    if (nl == std::string::npos) nl = out.size();
    rows.push_back(out.substr(start, nl - start));
    start = nl + 1;
  }
  rows.resize(25);
  return rows;
}

bool Station::wait_for(const std::function<bool(const Rows&)>& pred,
                       std::chrono::milliseconds timeout, Rows* last) const {
  auto end = Clock::now() + timeout;
  for (;;) {
    Rows rows = screen();
    bool ok = pred(rows);
    if (last) *last = rows;
    if (ok) return true;
    if (Clock::now() >= end) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
}

bool Station::wait_for_text(std::string_view text, std::chrono::milliseconds timeout) const {
  return wait_for([&](const Rows& r) { return screen_has(r, text); }, timeout);
}

static std::string pane_format(const TmuxServer& s, const std::string& name, const char* fmt) {
  std::string out;
  s.tmux({"display-message", "-p", "-t", name, fmt}, &out);
  while (!out.empty() && (out.back() == '\n' || out.back() == ' ')) out.pop_back();
  return out;
}

pid_t Station::pid() const {
  return static_cast<pid_t>(std::atoi(pane_format(server_, name_, "#{pane_pid}").c_str()));
}

bool Station::exited() const { return pane_format(server_, name_, "#{pane_dead}") == "1"; }

int Station::exit_status() const {
  if (!exited()) return -1;
  return std::atoi(pane_format(server_, name_, "#{pane_dead_status}").c_str());
}

bool screen_has(const Rows& rows, std::string_view text) {
  for (const auto& r : rows)
    if (r.find(text) != std::string::npos) return true;
  return false;
}

bool row_has(const Rows& rows, int row, std::string_view text) {
  return row >= 1 && row <= static_cast<int>(rows.size()) &&
         rows[static_cast<std::size_t>(row - 1)].find(text) != std::string::npos;
}

long long number_after(const Rows& rows, std::string_view label) {
  for (const auto& r : rows) {
    std::size_t at = r.find(label);
    if (at == std::string::npos) continue;
    std::size_t i = at + label.size();
    while (i < r.size() && r[i] == ' ') ++i;
    if (i >= r.size() || !std::isdigit(static_cast<unsigned char>(r[i]))) return -1;
    long long v = 0;
    while (i < r.size() && std::isdigit(static_cast<unsigned char>(r[i]))) v = v * 10 + (r[i++] - '0');
    return v;
  }
  return -1;
}

std::string dump(const Rows& rows) {
  std::string s;
  for (std::size_t i = 0; i < rows.size(); ++i)
    s += (i + 1 < 10 ? " " : "") + std::to_string(i + 1) + "|" + rows[i] + "\n";
  return s;
}

}  // namespace karvold::testing
