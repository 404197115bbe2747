// report/directory_source.cpp - which files to read and as what: the named
// files by their names or first byte, a directory's results files by theirs.
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "report/source_files.hpp"
#include "report/sources.hpp"
#include "results/json_lines.hpp"
#include "results/records.hpp"

namespace karvold::report {

// Turns a named file or a directory into parsed tests, loads and notes, appended to one Inputs.
// directory_files lists a directory's results files, read_directory passes each path to read_file,
// and read_file picks the JSON-lines or the timed.dat reader by is_jsonl; both deliver into a
// Collect sink. A path that cannot be listed or opened becomes a note with its error instead of an
// exception. open_regular opens with O_NONBLOCK, so that a FIFO without a writer cannot hang the
// report.
bool open_regular(const std::string& path, files::Fd& f, FileNotes& notes) {
  f = files::Fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK));
  struct stat st {};
  if (!f.ok() || ::fstat(f.get(), &st) != 0) {
    notes.unreadable = true;
    notes.error = std::strerror(errno);
    return false;
  }
  if (!S_ISREG(st.st_mode)) {
    notes.unreadable = true;
    notes.error = S_ISDIR(st.st_mode) ? "is a directory" : "not a regular file";
    return false;
  }
  // O_NONBLOCK was needed for the open alone; it is taken off so that later reads behave as on a
  // plain open.
  const int flags = ::fcntl(f.get(), F_GETFL);
  if (flags >= 0) ::fcntl(f.get(), F_SETFL, flags & ~O_NONBLOCK);
  return true;
}

namespace {

bool ends_with(std::string_view s, std::string_view tail) {
  return s.size() >= tail.size() && s.substr(s.size() - tail.size()) == tail;
}

}  // namespace

// The name decides before the file is opened, so a missing "x.jsonl" still counts as JSON lines
// and its reader reports the error.
bool is_jsonl(const std::string& path) {
  if (ends_with(path, ".jsonl") || ends_with(path, ".json")) return true;
  if (ends_with(path, ".dat")) return false;
  files::Fd f(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK));
  char c = 0;
  ssize_t n = 0;
  struct stat st {};
  if (!f.ok() || ::fstat(f.get(), &st) != 0 || !S_ISREG(st.st_mode)) return false;
  // Skips leading white space one byte at a time; an empty or blank file ends with n == 0 and is
  // not JSON lines.
  while ((n = ::read(f.get(), &c, 1)) == 1 && (c == ' ' || c == '\n' || c == '\r' || c == '\t')) {
  }
  return n == 1 && c == '{';
}

namespace {

// Everything read, kept as read.
class Collect final : public Sink {
 public:
  explicit Collect(Inputs& in) : in_(in) {}
  void test(Test&& t) override { in_.tests.push_back(std::move(t)); }
  void record(results::TestRecord&& r, Test&& head) override {
    show_record(r, head);
    in_.tests.push_back(std::move(head));
  }
  void load(results::LoadRecord&& r, const std::string& file, std::uint64_t,
            std::uint64_t) override {
    in_.loads.push_back({std::move(r), file});
  }

 private:
  Inputs& in_;
};

}  // namespace

void read_file(const std::string& path, Inputs& in) {
  FileNotes notes;
  notes.file = path;
  Collect sink(in);
  if (is_jsonl(path))
    read_jsonl(path, sink, notes);
  else
    read_timed_dat(path, sink, notes);
  in.notes.push_back(std::move(notes));
}

bool read_directory(const std::string& dir, Inputs& in) {
  std::vector<std::string> paths;
  FileNotes failure;
  if (!directory_files(dir, paths, failure)) {
    in.notes.push_back(std::move(failure));
    return false;
  }
  for (const std::string& p : paths) read_file(p, in);
  return true;
}

bool directory_files(const std::string& dir, std::vector<std::string>& paths, FileNotes& failure) {
  const int dfd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  // On success the stream owns dfd and closedir closes it; only a failed fdopendir leaves it to be
  // closed by hand, after errno was read.
  DIR* d = dfd < 0 ? nullptr : ::fdopendir(dfd);
  if (!d) {
    failure.file = dir;
    failure.unreadable = true;
    failure.error = std::strerror(errno);
    if (dfd >= 0) ::close(dfd);
    return false;
  }
  bool has_jsonl = false, has_dat = false;
  while (const dirent* e = ::readdir(d)) {
    const std::string_view name = e->d_name;
    if (name == results::kTestRecordFile) has_jsonl = true;
    if (name == "timed.dat") has_dat = true;
  }
  // Must come before closedir, which closes dfd.
  const std::vector<std::string> loads = results::load_record_files(dfd);
  ::closedir(d);
  const std::string prefix = dir.empty() || dir.back() == '/' ? dir : dir + "/";
  if (has_jsonl) paths.push_back(prefix + results::kTestRecordFile);
  if (has_dat) paths.push_back(prefix + "timed.dat");
  for (const std::string& l : loads) paths.push_back(prefix + l);
  return true;
}

}  // namespace karvold::report
