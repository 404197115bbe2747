// results/json_lines.cpp - tolerant, streaming JSON Lines reading and load
// gathering.
#include "results/json_lines.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <memory>

namespace karvold::results {

using nlohmann::json;

namespace {

// The parse events of one value to `Events` (the library's document builder,
// or nothing), stopped at the first array or object nested deeper than
// kMaxNesting: the depth is bounded in the same pass that parses.
template <class Events>
class Bounded {
 public:
  using number_integer_t = json::number_integer_t;
  using number_unsigned_t = json::number_unsigned_t;
  using number_float_t = json::number_float_t;
  using string_t = json::string_t;
  using binary_t = json::binary_t;

  // Holds a reference only: `events` must outlive the parse.
  explicit Bounded(Events& events) : events_(events) {}
  bool null() { return events_.null(); }
  bool boolean(bool v) { return events_.boolean(v); }
  bool number_integer(number_integer_t v) { return events_.number_integer(v); }
  bool number_unsigned(number_unsigned_t v) { return events_.number_unsigned(v); }
  bool number_float(number_float_t v, const string_t& s) { return events_.number_float(v, s); }
  bool string(string_t& v) { return events_.string(v); }
  bool binary(binary_t& v) { return events_.binary(v); }
  bool start_object(std::size_t n) { return deeper() && events_.start_object(n); }
  bool key(string_t& k) { return events_.key(k); }
  bool end_object() {
    --depth_;
    return events_.end_object();
  }
  bool start_array(std::size_t n) { return deeper() && events_.start_array(n); }
  bool end_array() {
    --depth_;
    return events_.end_array();
  }
  // Reached for errors in the text. A stop by depth comes from a false return of start_object or
  // start_array and does not pass here, which is why too_deep_ is kept apart.
  bool parse_error(std::size_t at, const std::string& token, const nlohmann::detail::exception& e) {
    return events_.parse_error(at, token, e);
  }
  bool too_deep() const { return too_deep_; }

 private:
  // Counts the containers open at once, not their total: [[1],[2]] reaches depth 2. Returning
  // false makes the parser stop, before the wrapped events hear of the container.
  bool deeper() {
    if (++depth_ <= kMaxNesting) return true;
    too_deep_ = true;
    return false;
  }
  Events& events_;
  int depth_ = 0;
  bool too_deep_ = false;
};

// Events that build nothing: a check of the text alone.
struct NoEvents {
  bool null() { return true; }
  bool boolean(bool) { return true; }
  bool number_integer(json::number_integer_t) { return true; }
  bool number_unsigned(json::number_unsigned_t) { return true; }
  bool number_float(json::number_float_t, const json::string_t&) { return true; }
  bool string(json::string_t&) { return true; }
  bool binary(json::binary_t&) { return true; }
  bool start_object(std::size_t) { return true; }
  bool key(json::string_t&) { return true; }
  bool end_object() { return true; }
  bool start_array(std::size_t) { return true; }
  bool end_array() { return true; }
  bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception&) {
    // The parser returns this value as its own result, so it must be false for bad text to be
    // refused.
    return false;
  }
};

// `ended` only chooses the reason given for bad text; a valid last line without its line end is
// still accepted.
ParsedLine parse_text(std::string_view text, bool ended) {
  ParsedLine out;
  if (text.find_first_not_of(" \t") == std::string_view::npos) {
    out.blank = true;
    return out;
  }
  // The false turns the builder's exceptions off, so bad text shows as a false result of
  // sax_parse.
  nlohmann::detail::json_sax_dom_parser<json> dom(out.value, false);
  Bounded<nlohmann::detail::json_sax_dom_parser<json>> events(dom);
  if (!json::sax_parse(text.data(), text.data() + text.size(), &events)) {
    // The builder may have filled part of the value before the stop; none of it may reach a
    // caller.
    out.value = nullptr;
    // Depth is asked first, because text stopped for its depth may otherwise be valid JSON.
    out.skipped = events.too_deep() ? "nested too deeply for a record"
                  : ended           ? "not valid JSON"
                                    : "no line end (truncated)";
  }
  return out;
}

}  // namespace

// Checks syntax and depth without building a value. It has no case for blank text, which is not
// JSON and gives false, where parse_line marks it blank.
bool is_record_json(std::string_view text) {
  NoEvents none;
  Bounded<NoEvents> events(none);
  return json::sax_parse(text.data(), text.data() + text.size(), &events);
}

ParsedLine parse_line(const LineReader::Line& line) {
  // Must come before the parse: the text of such a line may be cut at the limit, and would be
  // reported as bad JSON instead of as too long.
  if (line.too_long) {
    ParsedLine out;
    out.skipped = "too long for a record";
    return out;
  }
  return parse_text(line.text, line.ended);
}

ParsedLine parse_line(std::string_view text) {
  if (text.size() > kMaxLineBytes) {
    ParsedLine out;
    out.skipped = "too long for a record";
    return out;
  }
  return parse_text(text, true);
}

JsonLines parse_json_lines(std::string_view text) {
  JsonLines out;
  // The text through the same reader as a file: one rule for line ends.
  std::size_t pos = 0, number = 0;
  while (pos < text.size()) {
    std::size_t end = text.find_first_of("\r\n", pos);
    const bool ended = end != std::string_view::npos;
    // Without a line end the rest of the text is the line, and pos then steps past the size and
    // ends the loop.
    if (!ended) end = text.size();
    LineReader::Line line;
    line.text = text.substr(pos, end - pos);
    line.length = line.text.size();
    line.ended = ended;
    line.too_long = line.length > kMaxLineBytes;
    // Only the text is cut; length keeps the true size.
    if (line.too_long) line.text = line.text.substr(0, kMaxLineBytes);
    pos = end + 1;
    if (ended && text[end] == '\r' && pos < text.size() && text[pos] == '\n') ++pos;
    // Blank lines are counted too, so the numbers of skipped lines match their places in the text.
    ++number;
    ParsedLine p = parse_line(line);
    if (p.blank) continue;
    if (!p.skipped.empty())
      out.skipped.push_back({number, std::string(p.skipped)});
    else
      out.values.push_back(std::move(p.value));
  }
  return out;
}

int open_record_file(const files::SharedDir& dir, const char* name, files::Fd& fd) {
  // Not through a link (a planted name must not pull another file's lines in),
  // never waiting on a FIFO, only a regular file.
  fd = files::Fd(::openat(dir.fd(), name, O_RDONLY | O_NONBLOCK | O_NOFOLLOW | O_CLOEXEC));
  if (!fd.ok()) return errno;
  struct stat sb {};
  // Asked of the open descriptor, so the answer is about the very file that will be read, even if
  // the name is replaced meanwhile.
  if (::fstat(fd.get(), &sb) != 0) return errno;
  if (!S_ISREG(sb.st_mode)) {
    fd.close();
    // read_error_text words this code as "is not a regular file"; the two must agree.
    return EINVAL;
  }
  return 0;
}

// Hands over values one at a time, so the file is never held whole. Lines read before an error
// have already been given to `take` when the error is returned.
int read_json_lines(const files::SharedDir& dir, const char* name,
                    const std::function<void(std::size_t, json&&)>& take,
                    std::vector<SkippedLine>* skipped) {
  files::Fd fd;
  if (const int error = open_record_file(dir, name, fd)) return error;
  LineReader reader(fd.get());
  LineReader::Line line;
  while (reader.next(line)) {
    ParsedLine p = parse_line(line);
    if (p.blank) continue;
    if (!p.skipped.empty()) {
      if (skipped) skipped->push_back({line.number, std::string(p.skipped)});
      continue;
    }
    take(line.number, std::move(p.value));
  }
  return reader.error();
}

// A blank result with error 0 means that the file is empty or holds only blanks; the same result
// with an error set means that it could not be read.
ParsedLine last_json_line(const files::SharedDir& dir, const char* name, int& error) {
  ParsedLine none;
  none.blank = true;
  files::Fd fd;
  if ((error = open_record_file(dir, name, fd)) != 0) return none;
  struct stat sb {};
  if (::fstat(fd.get(), &sb) != 0) {
    error = errno;
    return none;
  }
  // Chunks from the end, each put before what was read; the line is complete
  // once a line end stands before its first byte that is not blank.
  constexpr std::size_t kChunk = 64u << 10;
  std::string tail;
  // The size is fixed here; lines appended later are not looked at.
  auto at = static_cast<std::uint64_t>(sb.st_size);
  while (at > 0) {
    const std::size_t n = static_cast<std::size_t>(std::min<std::uint64_t>(kChunk, at));
    at -= n;
    std::string chunk(n, '\0');
    std::size_t got = 0;
    while (got < n) {
      const ssize_t r =
          ::pread(fd.get(), chunk.data() + got, n - got, static_cast<off_t>(at + got));
      if (r < 0 && errno == EINTR) continue;
      if (r <= 0) {
        // A read of nothing before the chunk is full means that the file has shrunk, which has no
        // errno of its own.
        error = r < 0 ? errno : EIO;
        return none;
      }
      got += static_cast<std::size_t>(r);
    }
    tail.insert(0, chunk);
    // Trailing line ends and blanks do not make a line.
    const std::size_t last = tail.find_last_not_of(" \t\r\n");
    if (last == std::string::npos) {
      // Bounds the memory used on a long run of trailing blanks.
      if (tail.size() > kMaxLineBytes) tail.clear();  // blanks only so far
      continue;
    }
    const std::size_t start = tail.find_last_of("\r\n", last);
    // In "a\nbc\n" the last byte that is not blank is at 3 and the line end before it at 1, so the
    // line is "bc" and has its end. At the file's start no line end is needed.
    if (start != std::string::npos || at == 0) {
      const std::size_t from = start == std::string::npos ? 0 : start + 1;
      const std::string_view text = std::string_view(tail).substr(from, last + 1 - from);
      const bool had_end = tail.find_first_of("\r\n", last + 1) != std::string::npos;
      if (text.size() > kMaxLineBytes) {
        ParsedLine out;
        out.skipped = "too long for a record";
        return out;
      }
      return had_end ? parse_line(text) : parse_text(text, false);
    }
    // The line's start is not found yet and the text held is already over the limit, so reading
    // further back is pointless.
    if (last + 1 > kMaxLineBytes) {
      ParsedLine out;
      out.skipped = "too long for a record";
      return out;
    }
  }
  return none;
}

// Gives the values from the last line to the first until `take` returns false, which is no error
// and returns 0. Only one chunk and one partial line are held at a time.
int read_json_lines_backward(const files::SharedDir& dir, const char* name,
                             const std::function<bool(json&&)>& take) {
  files::Fd fd;
  if (const int error = open_record_file(dir, name, fd)) return error;
  struct stat sb {};
  if (::fstat(fd.get(), &sb) != 0) return errno;
  constexpr std::size_t kChunk = 64u << 10;
  std::string chunk(kChunk, '\0'), line;  // line: the part read so far of the line being passed
  bool too_long = false, ended = false;   // the file's last line may lack its end
  const auto give = [&]() {
    LineReader::Line l;
    l.text = line;
    l.length = line.size();
    l.ended = ended;
    l.too_long = too_long;
    // Only the first line given, the file's last, can lack its end; each earlier one was found by
    // the line end behind it.
    ended = true;
    ParsedLine p = parse_line(l);
    // Cleared only after the parse, because l.text is a view of `line`.
    line.clear();
    too_long = false;
    // Blank and unreadable lines count as "go on" and never reach `take`.
    return p.blank || !p.skipped.empty() || take(std::move(p.value));
  };
  // The bytes [from, to) of the chunk before what is held of the line.
  const auto prepend = [&](std::size_t from, std::size_t to) {
    // The rest of a line already over the limit is dropped until `give` resets the flag at its
    // start.
    if (too_long) return;
    if (line.size() + (to - from) > kMaxLineBytes) {
      too_long = true;
      line.clear();
      return;
    }
    line.insert(0, chunk, from, to - from);
  };
  auto at = static_cast<std::uint64_t>(sb.st_size);
  while (at > 0) {
    const std::size_t n = static_cast<std::size_t>(std::min<std::uint64_t>(kChunk, at));
    at -= n;
    std::size_t got = 0;
    while (got < n) {
      const ssize_t r =
          ::pread(fd.get(), chunk.data() + got, n - got, static_cast<off_t>(at + got));
      if (r < 0 && errno == EINTR) continue;
      if (r <= 0) return r < 0 ? errno : EIO;
      got += static_cast<std::size_t>(r);
    }
    std::size_t end = n;
    // Walks back through the chunk. In "ab\ncd" the line end at 2 completes "cd" from the bytes
    // [3, 5), and "ab" is left over for the prepend below.
    for (std::size_t k = n; k-- > 0;) {
      if (chunk[k] != '\n' && chunk[k] != '\r') continue;  // CR LF gives a blank line between
      prepend(k + 1, end);
      if (!give()) return 0;
      end = k;
    }
    // What stands before the chunk's first line end belongs to a line that may begin in an earlier
    // chunk.
    prepend(0, end);
  }
  // The file's first line has no line end before it, so the loop leaves it held. Nothing follows,
  // so the answer does not matter.
  give();
  return 0;
}

std::vector<GatheredLoad> gather_recent_load_records(const files::SharedDir& dir,
                                                     const TestWindow& test) {
  // Runs of one file end in the order their records stand, within their
  // clocks' uncertainty; an hour is far beyond it.
  constexpr UtcNs kLookBack = 3600LL * 1'000'000'000;
  const JoinBounds window = join_bounds(test);
  std::vector<GatheredLoad> out;
  for (const std::string& name : load_record_files(dir.fd())) {
    // Marks where this file's runs begin in `out`, for the reversal below.
    const std::size_t first = out.size();
    ReadNotes notes;
    read_json_lines_backward(dir, name.c_str(), [&](json&& v) {
      // Other kinds say nothing about when runs ended, so the walk goes on.
      if (kind_of(v) != kLoadKind) return true;
      LoadRecord r = read_load_record(v, notes);
      const JoinBounds run = join_bounds(r);
      if (may_join(run, window)) {
        out.push_back({std::move(r), name});
        return true;
      }
      // A run without its times says nothing of those before it.
      const LoadSpan span = load_span(r);
      // False ends the walk: this run's upper bound lies over an hour before the window, and the
      // records before it ended earlier still. Without this check every file would be read to its
      // start.
      return !(span.began > 0 && span.ended > 0 && run.hi < window.lo - kLookBack);
    });
    // Found last to first; only this file's part is turned back into the order of its lines.
    std::reverse(out.begin() + static_cast<std::ptrdiff_t>(first), out.end());
  }
  return out;
}

std::vector<std::string> runs_without_record(const files::SharedDir& dir) {
  std::vector<std::string> pending;
  for (const std::string& name : load_record_files(dir.fd())) {
    int error = 0;
    const ParsedLine last = last_json_line(dir, name.c_str(), error);
    // A clock line is written when a run starts waiting, so one standing last has no load record
    // after it.
    if (last.skipped.empty() && kind_of(last.value) == kClockKind) pending.push_back(name);
  }
  return pending;
}

JsonLines read_json_lines_tail(const files::SharedDir& dir, const char* name, std::size_t tail) {
  JsonLines out;
  files::Fd fd;
  if ((out.error = open_record_file(dir, name, fd)) != 0) return out;
  struct stat sb {};
  if (::fstat(fd.get(), &sb) != 0) {
    out.error = errno;
    return out;
  }
  const off_t from =
      sb.st_size > static_cast<off_t>(tail) ? sb.st_size - static_cast<off_t>(tail) : 0;
  std::string text(static_cast<std::size_t>(sb.st_size - from), '\0');
  std::size_t got = 0;
  while (got < text.size()) {
    const ssize_t r =
        ::pread(fd.get(), text.data() + got, text.size() - got, from + static_cast<off_t>(got));
    if (r < 0 && errno == EINTR) continue;
    if (r < 0) {
      out.error = errno;
      return out;
    }
    // A file that has shrunk is no error here: the text is cut to what was read.
    if (r == 0) break;
    got += static_cast<std::size_t>(r);
  }
  text.resize(got);
  if (from > 0) {
    // Begun inside a line unless the byte before the tail ends one.
    char before = 0;
    // A failed read of that byte counts as being inside a line, which costs at most one line and
    // never yields a fragment.
    const bool line_start = ::pread(fd.get(), &before, 1, from - 1) == 1 && before == '\n';
    if (!line_start) {
      const std::size_t nl = text.find('\n');
      // Without a line end the whole tail lies inside one line, and nothing of it is kept.
      text.erase(0, nl == std::string::npos ? text.size() : nl + 1);
    }
  }
  // Skipped lines are numbered from the start of the kept text, not from the start of the file.
  return parse_json_lines(text);
}

std::string read_error_text(int error) {
  // What open gives for a link under O_NOFOLLOW.
  if (error == ELOOP) return "is a symbolic link (not followed)";
  if (error == EINVAL) return "is not a regular file";
  return std::strerror(error);
}

std::string load_record_file(int station) {
  return "load" + std::to_string(station) + ".jsonl";
}

std::optional<int> load_record_station(std::string_view n) {
  constexpr std::string_view kHead = "load", kTail = ".jsonl";
  // The <= demands at least one character between head and tail, so "load.jsonl" is refused.
  if (n.size() <= kHead.size() + kTail.size() || n.substr(0, kHead.size()) != kHead ||
      n.substr(n.size() - kTail.size()) != kTail)
    return std::nullopt;
  const auto digits = n.substr(kHead.size(), n.size() - kHead.size() - kTail.size());
  // Four digits at most, which also keeps the sum below far from overflow. Leading zeros are
  // accepted: "load02.jsonl" and "load2.jsonl" both give 2.
  if (digits.size() > 4) return std::nullopt;
  int station = 0;
  for (char c : digits) {
    if (c < '0' || c > '9') return std::nullopt;
    station = station * 10 + (c - '0');
  }
  return station;
}

std::vector<std::string> load_record_files(int dir_fd) {
  std::vector<std::string> names;
  // A descriptor of its own, because closedir closes the one it was given and dir_fd stays the
  // caller's.
  const int fd = ::openat(dir_fd, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return names;
  std::unique_ptr<DIR, int (*)(DIR*)> d(::fdopendir(fd), ::closedir);
  // fdopendir takes the descriptor over only on success; after a failure it must be closed by
  // hand.
  if (!d) {
    ::close(fd);
    return names;
  }
  while (const dirent* e = ::readdir(d.get()))
    if (load_record_station(e->d_name)) names.emplace_back(e->d_name);
  // readdir promises no order. This one is by text, so "load10.jsonl" comes before "load2.jsonl".
  std::sort(names.begin(), names.end());
  return names;
}

std::vector<GatheredLoad> gather_load_records(const files::SharedDir& dir,
                                              std::vector<std::string>* skipped,
                                              const std::function<bool(const LoadRecord&)>& keep) {
  std::vector<GatheredLoad> out;
  for (const std::string& name : load_record_files(dir.fd())) {
    std::vector<SkippedLine> bad;
    ReadNotes notes;
    const int error = read_json_lines(
        dir, name.c_str(),
        [&](std::size_t line, json&& v) {
          const std::string_view kind = kind_of(v);
          if (kind == kClockKind) return;  // a run's clock probe, no record
          if (kind != kLoadKind) {
            if (skipped)
              skipped->push_back(name + ": " +
                                 (kind.empty() ? std::string("a line without a kind")
                                               : "a " + std::string(kind) + " record") +
                                 ", not a load record");
            return;
          }
          // Set before the read, so that problems found in this record carry its line.
          notes.line = line;
          LoadRecord r = read_load_record(v, notes);
          // An empty `keep` takes every record.
          if (!keep || keep(r)) out.push_back({std::move(r), name});
        },
        &bad);
    // A file that fails midway still leaves the records read before the error in `out`; the error
    // is only reported here.
    if (skipped) {
      if (error) skipped->push_back(name + ": " + read_error_text(error));
      for (const auto& s : bad)
        skipped->push_back(name + ":" + std::to_string(s.line) + ": " + s.reason);
      for (const auto& p : notes.problems)
        skipped->push_back(name + ":" + std::to_string(p.first_line) + ": " +
                           std::to_string(p.count) + " " + std::string(p.what));
    }
  }
  return out;
}

}  // namespace karvold::results
