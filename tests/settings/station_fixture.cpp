// tests/settings/station_fixture.cpp - see station_fixture.hpp.
#include "station_fixture.hpp"

#include <fcntl.h>
#include <poll.h>
#include <sched.h>
#include <signal.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <exception>
#include <filesystem>
#include <vector>

#include "screen/blocks.hpp"
#include "settings/settings_dialog.hpp"
#include "support/child_process.hpp"

namespace karvold::testing {

// Supplies the settings tests with byte-exact strings, a drawn FILE box and child processes that
// run a test body. Both process helpers fork, run the body in the child and return its text
// through a pipe, where end of file marks the answer as complete. The parent therefore closes its
// write ends, reads until the end or a deadline, kills a late child and only then reaps it.
std::string bytes_of(const char* s, std::size_t n) {
  return std::string(s, n);
}

std::string record_bytes(const settings::SettingsRecord& rec) {
  return std::string(reinterpret_cast<const char*>(rec.bytes.data()), rec.bytes.size());
}

void draw_file_box(screen::Screen& s) {
  // The FILE box exactly as the main menu opens it.
  s.set_cursor_shape(screen::kCursorHidden);
  screen::draw_box(s, settings::kFileBox);
}

namespace {

// This exit status tells the parent that the pipe holds a reason for failed setup, not the body's
// text.
constexpr int kNoReadOnly = 77;

// In the child: makes `path` read-only for this process. Returns a reason when it cannot.
std::string make_read_only(const std::string& path) {
  if (::geteuid() != 0) {
    // The files too, as on a read-only mount: nothing in the view is writable.
    std::error_code ec;
    for (const auto& e : std::filesystem::directory_iterator(path, ec))
      std::filesystem::permissions(e.path(), std::filesystem::perms::owner_read, ec);
    if (::chmod(path.c_str(), 0555) != 0) return "chmod failed";
    return {};
  }
  // Root ignores permission bits: a read-only bind mount in a private mount namespace.
  if (::unshare(CLONE_NEWNS) != 0) return "unshare(CLONE_NEWNS) not permitted";
  // Without private propagation, the mounts below could spread to the parent's namespace when "/"
  // is shared.
  if (::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0)
    return "mount private failed";
  // Binding the directory onto itself makes it a mount point, so the read-only flag can apply to
  // it alone.
  if (::mount(path.c_str(), path.c_str(), nullptr, MS_BIND, nullptr) != 0)
    return "bind mount failed";
  // A separate step because Linux ignores the read-only flag on the initial bind call.
  if (::mount(nullptr, path.c_str(), nullptr, MS_REMOUNT | MS_BIND | MS_RDONLY, nullptr) != 0)
    return "read-only remount failed";
  return {};
}

}  // namespace

bool run_read_only(const TempDir& tmp, const std::function<std::string(int dirfd)>& body,
                   std::string& result, std::string& why) {
  int out[2];
  if (::pipe(out) != 0) {
    why = "pipe failed";
    return false;
  }
  pid_t pid = ::fork();
  if (pid == 0) {
    ::close(out[0]);
    ::alarm(30);
    std::string reason = make_read_only(tmp.path());
    // Opened only after the mounts: a descriptor taken earlier would still refer to the writable
    // mount underneath.
    int dirfd =
        reason.empty() ? ::open(tmp.path().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC) : -1;
    if (reason.empty() && dirfd < 0) reason = "cannot open the directory";
    if (reason.empty()) {
      // The view must refuse creates, or the test would prove nothing.
      int probe = ::openat(dirfd, "probe.tmp", O_RDWR | O_CREAT | O_EXCL, 0666);
      if (probe >= 0) {
        ::close(probe);
        ::unlinkat(dirfd, "probe.tmp", 0);
        reason = "the directory still takes creates";
      }
    }
    if (!reason.empty()) {
      write_all(out[1], reason);
      ::_exit(kNoReadOnly);
    }
    write_all(out[1], guarded([&] { return body(dirfd); }));
    ::_exit(0);
  }
  ::close(out[1]);
  if (pid < 0) {
    ::close(out[0]);
    why = "fork failed";
    return false;
  }
  std::string text;
  // Reading comes before waitpid, since a child with more text than the pipe holds would block
  // until someone reads.
  bool done =
      read_until_end(out[0], text, std::chrono::steady_clock::now() + std::chrono::seconds(30));
  ::close(out[0]);
  if (!done) ::kill(pid, SIGKILL);
  int status = 0;
  ::waitpid(pid, &status, 0);
  if (WIFEXITED(status) && WEXITSTATUS(status) == kNoReadOnly) {
    why = text;
    return false;
  }
  // A timeout still counts as a run: the caller gets true, and any partial text is dropped.
  result = done ? text : "<timeout>";
  return true;
}

std::vector<std::string> run_together(int count, const std::function<std::string(int)>& body,
                                      int timeout_s) {
  // Nothing is ever written to this pipe; its end of file is the starting signal.
  int barrier[2];
  if (::pipe(barrier) != 0) return {};
  std::vector<pid_t> pids;
  std::vector<int> outs;
  for (int i = 0; i < count; ++i) {
    int out[2];
    if (::pipe(out) != 0) break;
    pid_t pid = ::fork();
    if (pid == 0) {
      ::close(barrier[1]);
      ::close(out[0]);
      // Read ends of earlier children's pipes are inherited across fork and are of no use here.
      for (int fd : outs) ::close(fd);
      ::alarm(static_cast<unsigned>(timeout_s + 5));
      char c;
      // Blocks while any process holds a write end, which is why each child closes its own copy
      // first. A signal only repeats the read.
      while (::read(barrier[0], &c, 1) < 0 && errno == EINTR) {
      }
      write_all(out[1], guarded([&] { return body(i); }));
      ::_exit(0);
    }
    ::close(out[1]);
    if (pid < 0) {
      ::close(out[0]);
      // Children already started still run, so the result can hold fewer than `count` texts;
      // callers can check its size.
      break;
    }
    pids.push_back(pid);
    outs.push_back(out[0]);
  }
  // Closing the barrier's last write end releases every child at once.
  ::close(barrier[1]);
  ::close(barrier[0]);
  // One deadline covers all children: with 20 seconds and 16 children, the reads share 20 seconds
  // rather than getting 20 each.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(timeout_s);
  std::vector<std::string> results;
  for (std::size_t i = 0; i < pids.size(); ++i) {
    std::string text;
    if (!read_until_end(outs[i], text, deadline)) {
      ::kill(pids[i], SIGKILL);
      text = "<timeout>";
    }
    ::close(outs[i]);
    int status = 0;
    ::waitpid(pids[i], &status, 0);
    // Results follow the start order, so entry i belongs to the child whose body received i,
    // whichever finished first.
    results.push_back(text);
  }
  return results;
}

}  // namespace karvold::testing
