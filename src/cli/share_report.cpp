// cli/share_report.cpp - `karvold report --share URL`: the share's record
// files (timed.jsonl, timed.dat, check.jsonl, every loadN.jsonl) read
// through the protocol's client library into a private directory of this
// machine (mode 0700), the report run over that copy with the URL as the
// name it shows, and the copy removed on every way out. The report runs in
// a child while this process waits, so a signal that ends it (SIGINT,
// SIGTERM, SIGHUP, SIGPIPE) still finds the copy removed before the same signal ends
// this process.
#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ostream>
#include <string>
#include <vector>

#include "cli/options.hpp"
#include "cli/output_streams.hpp"
#include "cli/share_station.hpp"
#include "files/signal_handlers.hpp"
#include "report/report.hpp"
#include "results/check_record.hpp"
#include "results/json_lines.hpp"
#include "results/records.hpp"
#include "results/timed_dat.hpp"

namespace karvold::cli {

namespace {

volatile sig_atomic_t g_signal = 0;
volatile pid_t g_child = 0;

void on_signal(int sig) {
  g_signal = sig;
  if (g_child > 0) ::kill(g_child, sig);
}

// The private directory: made 0700, removed with what it holds.
class PrivateCopy {
 public:
  bool make() {
    const char* tmp = std::getenv("TMPDIR");
    std::string pattern = std::string(tmp && *tmp ? tmp : "/tmp") + "/karvold-report.XXXXXX";
    if (!::mkdtemp(pattern.data())) return false;
    path_ = pattern;
    return true;
  }
  ~PrivateCopy() { remove(); }
  void remove() {
    if (path_.empty()) return;
    for (const std::string& f : files_) ::unlink((path_ + "/" + f).c_str());
    ::rmdir(path_.c_str());
    path_.clear();
  }
  const std::string& path() const { return path_; }
  void add(const std::string& name) { files_.push_back(name); }

 private:
  std::string path_;
  std::vector<std::string> files_;
};

// The file `name` of the share copied into `dir`; 0 or the errno (the
// share's, or the local write's with `local` set).
template <class B>
int copy_file(B& share, const std::string& name, const std::string& dir, bool& local) {
  local = false;
  typename B::File f;
  if (const int e = share.open(name.c_str(), files::ShareOpen::read, f); e != 0) return e;
  const std::string to = dir + "/" + name;
  const int fd = ::open(to.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (fd < 0) {
    local = true;
    return errno;
  }
  std::vector<char> chunk(1u << 20);
  int error = 0;
  for (std::int64_t at = 0; error == 0 && g_signal == 0;) {
    const std::int64_t got = share.read_at(f, chunk.data(), chunk.size(), at);
    if (got < 0) error = static_cast<int>(-got);
    if (got <= 0) break;
    for (std::int64_t put = 0; put < got;) {
      const ssize_t n = ::write(fd, chunk.data() + put, static_cast<std::size_t>(got - put));
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) {
        error = n < 0 ? errno : EIO;
        local = true;
        break;
      }
      put += n;
    }
    at += got;
  }
  if (::close(fd) != 0 && error == 0) {
    error = errno;
    local = true;
  }
  share.close(f);
  return error;
}

bool is_record_file(const std::string& name) {
  return name == results::kTestRecordFile || name == results::kTimedDatFile ||
         name == results::kCheckRecordFile || results::load_record_station(name).has_value();
}

// Ends this process by the signal it took, as it would have ended without
// the handler.
[[noreturn]] void end_by(int sig) {
  ::signal(sig, SIG_DFL);
  ::raise(sig);
  ::_exit(128 + sig);
}

}  // namespace

int run_share_report(const report::ReportOptions& options, std::ostream& out, std::ostream& err) {
  if (const std::string problem = share_usage_problem(options.share, options.credentials);
      !problem.empty()) {
    err << "karvold report: " << problem << '\n';
    return kExitUsage;
  }
  ShareStation station;
  std::string error;
  if (!connect_share(options.share, options.credentials, options.timeout_seconds * 1000, station,
                     error)) {
    err << "karvold report: " << error << '\n';
    return kExitFailure;
  }
  const std::string url = station.facts.share.url;
  g_signal = 0;
  g_child = 0;
  files::StoppingHandlers signals{on_signal};
  PrivateCopy copy;
  if (!copy.make()) {
    err << "karvold report: cannot make a private directory for the share's records: "
        << std::strerror(errno) << '\n';
    return kExitFailure;
  }
  const int listed = with_backend(station, [&](auto& share) -> int {
    std::vector<std::string> names;
    if (const int e = share.list(names); e != 0) {
      err << "karvold report: " << url << ": cannot list the directory: " << share.error_text(e)
          << '\n';
      return e;
    }
    for (const std::string& name : names) {
      if (g_signal != 0) break;
      if (!is_record_file(name)) continue;
      bool local = false;
      copy.add(name);
      if (const int e = copy_file(share, name, copy.path(), local); e != 0)
        err << "karvold report: " << url << (url.ends_with('/') ? "" : "/") << name << ": "
            << (local ? std::string("cannot copy it here: ") + std::strerror(e)
                      : share.error_text(e))
            << '\n';
    }
    return 0;
  });
  // The connection is not needed while the report runs.
  station.smb.reset();
  station.nfs.reset();
  if (g_signal != 0) {
    copy.remove();
    end_by(g_signal);
  }
  if (listed != 0) return kExitFailure;

  report::ReportOptions o = options;
  o.dir = copy.path();
  o.shown_dir = url;
  o.share.clear();
  out.flush();
  err.flush();
  std::fflush(nullptr);
  const pid_t child = ::fork();
  if (child < 0) {
    err << "karvold report: cannot start the report: " << std::strerror(errno) << '\n';
    return kExitFailure;
  }
  if (child == 0) {
    signals.restore();
    // The child's outputs are the command's: checked here, where they were written.
    ::_exit(finish_outputs(report::run_report(o, out, err)));
  }
  g_child = child;
  if (g_signal != 0) ::kill(child, g_signal);  // taken before the child was known
  int st = 0;
  while (::waitpid(child, &st, 0) < 0 && errno == EINTR) {
  }
  g_child = 0;
  copy.remove();
  if (g_signal != 0) end_by(g_signal);
  if (WIFSIGNALED(st)) end_by(WTERMSIG(st));
  return WIFEXITED(st) ? WEXITSTATUS(st) : kExitFailure;
}

}  // namespace karvold::cli
