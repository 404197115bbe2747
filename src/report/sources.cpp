// report/sources.cpp - the readers of the three kinds of results file.
#include "report/sources.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <map>
#include <nlohmann/json.hpp>
#include <optional>

#include "report/text.hpp"
#include "results/records.hpp"

namespace karvold::report {

using nlohmann::json;

// The result is the first subscript of a test's figures, mbit[b][op]. The -1 for an unlisted size
// must be caught before the cast to an unsigned index, as read_test does.
int block_index(std::int64_t block) {
  for (std::size_t b = 0; b < kBlocks.size(); ++b)
    if (kBlocks[b] == block) return static_cast<int>(b);
  return -1;
}

// Matches the key that JSON records use. The rows of a "timed.dat" block are matched by the `row`
// text of the same table instead, so both readers end at the same index.
int operation_index(std::string_view key) {
  for (std::size_t o = 0; o < kOperations.size(); ++o)
    if (kOperations[o].key == key) return static_cast<int>(o);
  return -1;
}

std::string FileNotes::summary() const {
  std::string s;
  auto add = [&s](const std::string& part) { s += (s.empty() ? "" : "; ") + part; };
  if (unreadable) return file + ": " + error;
  std::size_t total = 0;
  std::string reasons;
  // A first_line of 0 stands for no known line, so the bracket is left out then.
  for (const auto& [why, r] : skipped) {
    total += r.count;
    reasons += (reasons.empty() ? "" : ", ") + std::to_string(r.count) + " " + why +
               (r.first_line ? " (first at line " + std::to_string(r.first_line) + ")" : "");
  }
  if (total) add("skipped " + reasons);
  if (newer_schema)
    add(std::to_string(newer_schema) + " record" + (newer_schema == 1 ? "" : "s") + " of schema " +
        std::to_string(newest_schema) + ", newer than this report knows (" +
        std::to_string(kSchema) + "): read for the fields it knows");
  if (!unknown_fields.empty()) {
    std::string names;
    for (const std::string& f : unknown_fields) names += (names.empty() ? "" : ", ") + f;
    add("fields not known to this version ignored: " + names);
  }
  if (!error.empty()) add(error);
  if (s.empty()) return s;
  return file + ": " + s;
}

// ---------------------------------------------------------------------------
// Lines of a file, read in chunks so that a file of any size costs one buffer.

namespace {

constexpr std::size_t kChunk = 1 << 20;
constexpr std::size_t kMaxLine = 4 << 20;  // a record is a few KB; longer is not one

// Cuts a descriptor's bytes into lines and keeps each one's file offset. It does not own the
// descriptor, which has to stay open as long as the reader is used.
class LineReader {
 public:
  explicit LineReader(int fd) : fd_(fd), buf_(kChunk, '\0') {}
  struct Line {
    // A view into line_, which the following call of next() clears and refills: copy what has to
    // outlast that call.
    std::string_view text;  // without the LF; at most kMaxLine bytes
    std::uint64_t offset;   // of its first byte in the file
    bool ended;             // an LF followed it (false: the file ended mid-line)
    bool too_long;          // longer than kMaxLine: text holds its beginning only
  };
  bool next(Line& line);
  int error() const { return error_; }

 private:
  bool fill();
  int fd_;
  std::string buf_;
  std::size_t pos_ = 0, len_ = 0;
  std::uint64_t offset_ = 0;  // file offset of buf_[pos_]
  std::string line_;
  int error_ = 0;
};

// Overwrites the whole buffer, so it may run only once pos_ has reached len_. It returns false at
// the end of the file and on a read error alike; only error() tells them apart afterwards. A read
// broken off by a signal is repeated.
bool LineReader::fill() {
  ssize_t n;
  do n = ::read(fd_, buf_.data(), buf_.size());
  while (n < 0 && errno == EINTR);
  if (n < 0) error_ = errno;
  pos_ = 0;
  len_ = n > 0 ? static_cast<std::size_t>(n) : 0;
  return len_ > 0;
}

// The bytes "ab", LF, "cd" give "ab" at offset 0 with ended true, then "cd" at offset 3 with ended
// false. A line that crosses a chunk border is put together in line_ over several turns of the
// loop.
bool LineReader::next(Line& line) {
  line_.clear();
  const std::uint64_t start = offset_;
  bool too_long = false;
  for (;;) {
    if (pos_ == len_ && !fill()) {
      // No byte was taken since the start, so there is no line left. This keeps an LF at the very
      // end of the file from yielding an extra empty line.
      if (offset_ == start) return false;
      line = {line_, start, false, too_long};
      return true;
    }
    const char* from = buf_.data() + pos_;
    const auto* nl = static_cast<const char*>(std::memchr(from, '\n', len_ - pos_));
    const std::size_t n = nl ? static_cast<std::size_t>(nl - from) : len_ - pos_;
    // line_ never grows past kMaxLine, so this difference cannot wrap below zero. Once room is 0
    // nothing more is stored, and the rest of the line is only stepped over.
    const std::size_t room = kMaxLine - line_.size();
    line_.append(from, std::min(n, room));
    if (n > room) too_long = true;
    pos_ += n;
    // Counts the dropped bytes of an overlong line too; otherwise the offsets of all later lines
    // would be off.
    offset_ += n;
    if (nl) {
      // The LF belongs to the file offset but not to the text, so it is passed here, after the
      // append.
      ++pos_;
      ++offset_;
      line = {line_, start, true, too_long};
      return true;
    }
  }
}

// Owns one descriptor and closes it at the end of its scope. Copying is forbidden because two
// owners would close the same number twice. A failed open leaves -1 and errno for open_regular to
// report.
class File {
 public:
  // O_NONBLOCK lets the open of a FIFO without a writer return at once, so that open_regular gets
  // the chance to turn it down.
  explicit File(const std::string& path)
      : fd_(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK)) {}
  ~File() {
    if (fd_ >= 0) ::close(fd_);
  }
  File(const File&) = delete;
  File& operator=(const File&) = delete;
  int fd() const { return fd_; }

 private:
  int fd_;
};

// Opens a file to read; false (with the reason in notes) for anything but a
// regular file that can be opened. A FIFO would block the report forever.
bool open_regular(File& f, FileNotes& notes) {
  struct stat st {};
  // With a negative descriptor fstat is not called, so errno is still that of the open. Nothing
  // that may change errno should come between making the File and this test.
  if (f.fd() < 0 || ::fstat(f.fd(), &st) != 0) {
    notes.unreadable = true;
    notes.error = std::strerror(errno);
    return false;
  }
  // The type is asked of the open descriptor, not of the path, so it is that of the very file that
  // will be read even if the path is replaced meanwhile.
  if (!S_ISREG(st.st_mode)) {
    notes.unreadable = true;
    notes.error = S_ISDIR(st.st_mode) ? "is a directory" : "not a regular file";
    return false;
  }
  // The flag was needed for the open alone. Failing to clear it is no reason to refuse the file.
  const int flags = ::fcntl(f.fd(), F_GETFL);
  if (flags >= 0) ::fcntl(f.fd(), F_SETFL, flags & ~O_NONBLOCK);
  return true;
}

}  // namespace

// ---------------------------------------------------------------------------
// Dates and figures.

namespace {

constexpr std::string_view kDays[] = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
constexpr std::string_view kMonths[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                        "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};

}  // namespace

// Reads exactly n ASCII digits; a sign or a blank such as in " 5" fails. On failure value may
// already hold the digits before the bad one, so it counts only when true comes back.
bool digits(std::string_view s, std::size_t at, std::size_t n, int& value) {
  if (at + n > s.size()) return false;
  value = 0;
  for (std::size_t i = at; i < at + n; ++i) {
    if (s[i] < '0' || s[i] > '9') return false;
    value = value * 10 + (s[i] - '0');
  }
  return true;
}

// Packs the date into one decimal number, year first: the example gives 20261223144000. Such keys
// compare in the order of time, but their differences are not durations. Text of another form
// gives -1, which is below every valid key.
std::int64_t date_key(std::string_view s) {
  // "Wed Dec 23 14:40:00 2026"
  if (s.size() != 24 || s[3] != ' ' || s[7] != ' ' || s[10] != ' ' || s[13] != ':' ||
      s[16] != ':' || s[19] != ' ')
    return -1;
  // The weekday has only to be one of the seven names, in this spelling and case; whether it fits
  // the date is not looked at.
  if (std::find(std::begin(kDays), std::end(kDays), s.substr(0, 3)) == std::end(kDays)) return -1;
  const auto* m = std::find(std::begin(kMonths), std::end(kMonths), s.substr(4, 3));
  if (m == std::end(kMonths)) return -1;
  int day, hour, min, sec, year;
  if (!digits(s, 8, 2, day) || !digits(s, 11, 2, hour) || !digits(s, 14, 2, min) ||
      !digits(s, 17, 2, sec) || !digits(s, 20, 4, year))
    return -1;
  // Second 60 is let through for a leap second.
  if (day < 1 || day > 31 || hour > 23 || min > 59 || sec > 60) return -1;
  const std::int64_t month = (m - std::begin(kMonths)) + 1;
  return ((((year * 100LL + month) * 100 + day) * 100 + hour) * 100 + min) * 100 + sec;
}

// Leaves seconds as it was when the text does not parse; read_test and read_load rely on that for
// the zeros they start from. The call inside needs its namespace, as this function bears the same
// name.
bool parse_utc(std::string_view text, double& seconds) {
  const std::optional<results::UtcNs> t = results::parse_utc(text);
  if (!t) return false;
  // Whole seconds and the rest apart, so that the fraction stays exact.
  seconds = static_cast<double>(*t / 1000000000) + static_cast<double>(*t % 1000000000) / 1e9;
  return true;
}

// Takes digits, a dot and exactly four decimals, with one "*" allowed at the end: "12.3456" and
// "12.3456*" pass, ".1234", "1.234" and "-1.2345" do not. Callers store the text they passed in,
// so the star stays with the figure.
bool valid_figure(std::string_view s) {
  if (!s.empty() && s.back() == '*') s.remove_suffix(1);
  const std::size_t dot = s.find('.');
  if (dot == std::string_view::npos || dot == 0 || s.size() - dot != 5) return false;
  for (std::size_t i = 0; i < s.size(); ++i)
    if (i != dot && (s[i] < '0' || s[i] > '9')) return false;
  return true;
}

// ---------------------------------------------------------------------------
// "timed.dat".

namespace {

// Runs of blanks count as one gap and blanks at either end give no empty word. The words are views
// into s and last only as long as its bytes.
std::vector<std::string_view> words(std::string_view s) {
  std::vector<std::string_view> out;
  std::size_t i = 0;
  while (i < s.size()) {
    while (i < s.size() && (s[i] == ' ' || s[i] == '\t')) ++i;
    const std::size_t from = i;
    while (i < s.size() && s[i] != ' ' && s[i] != '\t') ++i;
    if (i > from) out.push_back(s.substr(from, i - from));
  }
  return out;
}

// A settings line "Label :text " -> text (one trailing space dropped).
bool settings_text(std::string_view line, std::string_view label, std::string& out) {
  // out stays untouched when the label differs, which lets take() try one label after another in a
  // single condition.
  if (line.substr(0, label.size()) != label) return false;
  line.remove_prefix(label.size());
  if (!line.empty() && line.back() == ' ') line.remove_suffix(1);
  out = cp437_to_utf8(line);
  return true;
}

// Gathers one block: parse_timed_dat makes it at a date line, hands it the lines that follow
// through take(), and ends it once closed is set, another block begins or the data ends.
struct BlockReader {
  Test t;
  FileNotes& notes;
  bool closed = false;  // its closing line was read
  // Valid figures stored so far; a block that ends with 0 here is dropped.
  int figures = 0;
  std::uint64_t bad_figures = 0;

  // Figures of a row: the first `label_words` words are the label.
  void figures_into(const std::vector<std::string_view>& w, std::size_t label_words,
                    std::string* slots[], std::size_t n, std::uint64_t line) {
    // A word that is no figure leaves its own slot alone but still uses up its column: "1.0000 x
    // 3.0000" fills the first and third slots. Missing words leave the remaining slots empty, and
    // words beyond n are ignored.
    for (std::size_t i = 0; i < n && label_words + i < w.size(); ++i) {
      const std::string_view f = w[label_words + i];
      if (valid_figure(f)) {
        *slots[i] = std::string(f);
        ++figures;
      } else {
        notes.skip("figures that are not numbers", line);
      }
    }
  }

  // Sorts a line by its beginning. The settings come first because their free text must be kept
  // with its inner spacing, which splitting into words would lose. Lines that match nothing are
  // passed over without a note.
  void take(std::string_view line, std::uint64_t line_no) {
    std::string size;
    if (settings_text(line, "Evaluator :", t.evaluator) ||
        settings_text(line, "LAN Tested:", t.lan) || settings_text(line, "Comment   :", t.comment))
      return;
    if (settings_text(line, "File Size :", size)) {
      // Only the number is kept: "100 MBytes" becomes "100". A size without this ending is stored
      // whole.
      constexpr std::string_view kUnit = " MBytes";
      if (size.size() >= kUnit.size() &&
          size.compare(size.size() - kUnit.size(), kUnit.size(), kUnit) == 0)
        size.resize(size.size() - kUnit.size());
      t.file_size = size;
      return;
    }
    if (line.rfind("ALL Times In Megabits per Second", 0) == 0) {
      // The caller ends the block right after this line, so text that follows it is outside any
      // block until the next date line.
      closed = true;
      return;
    }
    const std::vector<std::string_view> w = words(line);
    if (w.size() < 2) return;
    // Joined with a single space, so the padding between the label's words in the file does not
    // matter.
    const std::string label = std::string(w[0]) + " " + std::string(w[1]);
    for (std::size_t op = 0; op < kOperations.size(); ++op)
      if (label == kOperations[op].row) {
        // The three columns of a row go to block indexes 0, 1 and 2, in the order the file prints
        // them.
        std::string* slots[] = {&t.mbit[0][op], &t.mbit[1][op], &t.mbit[2][op]};
        figures_into(w, 2, slots, 3, line_no);
        return;
      }
    if (label == "Column Average") {
      std::string* slots[] = {&t.column_average[0], &t.column_average[1], &t.column_average[2]};
      figures_into(w, 2, slots, 3, line_no);
      return;
    }
    if (label == "512 Blocks") return;
    // The label is four words here, so the figure is the fifth, w[4]. If it is missing,
    // figures_into stores nothing.
    if (w.size() >= 4 && w[1] == "MBits" && w[2] == "/" && w[3] == "Second") {
      std::string* slot = w[0] == "Read"    ? &t.read
                          : w[0] == "Write" ? &t.write
                          : w[0] == "TOTAL" ? &t.total
                                            : nullptr;
      if (slot) figures_into(w, 4, &slot, 1, line_no);
    }
  }
};

}  // namespace

// Makes one pass over the data and returns the blocks in file order. Each gets the offset at which
// it begins, which merge later compares with the offsets that records carry.
std::vector<Test> parse_timed_dat(std::string_view data, const std::string& file,
                                  FileNotes& notes) {
  std::vector<Test> blocks;
  // Text mode: byte 26 ends the data.
  if (const std::size_t eof = data.find('\x1a'); eof != std::string_view::npos)
    data = data.substr(0, eof);
  // A note only: the data is still parsed as far as it can be.
  if (data.find('\0') != std::string_view::npos) notes.error = "holds binary data (NUL bytes)";

  std::optional<BlockReader> cur;
  std::size_t outside = 0;
  std::uint64_t first_outside = 0;
  // Ends the current block, if there is one. Without a figure it is dropped and counted; with
  // figures but no closing line it is kept and counted too; `last` merely picks the wording.
  auto finish = [&](bool last) {
    if (!cur) return;
    if (cur->figures == 0) {
      notes.skip("blocks without a figure", cur->t.line);
    } else {
      if (!cur->closed)
        notes.skip(last ? "incomplete last block (shown with what it has)"
                        : "incomplete blocks (shown with what they have)",
                   cur->t.line);
      blocks.push_back(std::move(cur->t));
    }
    cur.reset();
  };

  // Line starts and the lengths of their line ends, for the two lines before
  // the current one: a block starts at the line end of the line before its
  // empty line.
  std::uint64_t line_no = 0;
  std::size_t pos = 0;
  std::size_t prev_start = 0, prev_end_len = 0, prev2_end_len = 0;
  bool prev_empty = false, have_prev = false, have_prev2 = false;
  while (pos < data.size()) {
    std::size_t nl = data.find('\n', pos);
    const bool ended = nl != std::string_view::npos;
    if (!ended) nl = data.size();
    std::string_view line = data.substr(pos, nl - pos);
    std::size_t end_len = ended ? 1 : 0;
    if (!line.empty() && line.back() == '\r') {
      // The CR is counted in end_len, so that the offset worked out below holds for LF and CR LF
      // files alike.
      line.remove_suffix(1);
      ++end_len;
    }
    ++line_no;
    // A date opens a block only on the first line or after an empty one. Elsewhere it is ordinary
    // text, so a date inside a block does not split it.
    const std::int64_t key = (have_prev && prev_empty) || !have_prev ? date_key(line) : -1;
    if (key >= 0) {
      // A block still open here never met its closing line; it is stored as incomplete before its
      // successor takes its place.
      finish(false);
      cur.emplace(BlockReader{Test{}, notes});
      Test& t = cur->t;
      t.source = Source::timed_dat;
      t.file = file;
      t.line = line_no;
      t.date_line = std::string(line);
      t.date_key = key;
      // Take "X", CR LF, CR LF, then the date line: the empty line starts at 3 and X's line end is
      // 2 bytes long, so the block's offset is 3 - 2 = 1, just after the X. With the date on the
      // first line it is 0.
      std::size_t start = have_prev ? prev_start : pos;
      if (have_prev2) start -= prev2_end_len;
      t.offset = start;
    } else if (cur) {
      cur->take(line, line_no);
      if (cur->closed) finish(false);
    } else if (!line.empty()) {
      // Empty lines between blocks are not worth a note; of the others the first one's number is
      // remembered.
      if (outside++ == 0) first_outside = line_no;
    }
    // The older line's values have to be taken over before those of the previous line are replaced
    // below.
    have_prev2 = have_prev;
    prev2_end_len = prev_end_len;
    have_prev = true;
    prev_start = pos;
    prev_end_len = end_len;
    prev_empty = line.empty();
    pos = nl + (ended ? 1 : 0);
  }
  // A block that the end of the data cuts off is still open and gets its own wording.
  finish(true);
  if (outside) {
    // Entered directly because the count is already summed up; a first line that is already noted
    // stays.
    FileNotes::Reason& r = notes.skipped["lines outside any block"];
    r.count += outside;
    if (!r.first_line) r.first_line = first_outside;
  }
  notes.tests += blocks.size();
  return blocks;
}

// ---------------------------------------------------------------------------
// JSON Lines records.

namespace {

// Being listed only keeps a name out of the note on unknown fields; it does not mean the field is
// read. "filesystem", "io" and "link", for instance, are known but not used by read_test. A field
// added to the records needs its entry here.
constexpr std::string_view kTestFields[] = {
    "schema",    "kind",      "program",    "start_utc", "end_utc", "start_local",
    "host",      "system",    "station",    "settings",  "comment", "file_size_bytes",
    "test_file", "timed_dat", "filesystem", "io",        "link",    "measurements",
    "averages",  "outcome",   "verdicts",   "flags",     "loads",   "loads_provisional"};
constexpr std::string_view kMeasurementFields[] = {
    "block",         "operation",  "transfers", "bytes", "elapsed_ns", "elapsed_ms",
    "seconds_shown", "mbit_shown", "seconds",   "mbit",  "coverage"};
constexpr std::string_view kLoadFields[] = {"schema",
                                            "kind",
                                            "program",
                                            "host",
                                            "station",
                                            "load",
                                            "reads_per_write",
                                            "counts",
                                            "seconds_shown",
                                            "seconds",
                                            "ops_per_second",
                                            "ended_by",
                                            "failed_operations",
                                            "start_utc",
                                            "end_utc",
                                            "clock",
                                            "print",
                                            "latency"};

// Compares the names on one level of the object only. The prefix tells the levels apart in the
// note: an unlisted "x" inside a measurement is reported as "measurements.x".
template <std::size_t N>
void note_unknown(const json& j, const std::string_view (&known)[N], const char* prefix,
                  FileNotes& notes) {
  for (const auto& [key, value] : j.items())
    if (std::find(std::begin(known), std::end(known), key) == std::end(known))
      notes.unknown_fields.insert(prefix + key);
}

// A missing field and one of another type both give "", so a malformed field costs its own value
// and not the whole record.
std::string text_of(const json& j, const char* key) {
  const auto it = j.find(key);
  return it != j.end() && it->is_string() ? printable(it->get_ref<const std::string&>())
                                          : std::string();
}

// The pointer leads into j and is good only while j lives unchanged.
const json* object_of(const json& j, const char* key) {
  const auto it = j.find(key);
  return it != j.end() && it->is_object() ? &*it : nullptr;
}

// A number as the record holds it; "" when it holds none.
std::string number_of(const json& j, const char* key) {
  const auto it = j.find(key);
  return it != j.end() && it->is_number() ? it->dump() : std::string();
}

bool utc_of(const json& j, const char* key, double& seconds) {
  const auto it = j.find(key);
  return it != j.end() && it->is_string() && parse_utc(it->get_ref<const std::string&>(), seconds);
}

// A missing or null figure means none was taken and is not noted. Any other value must be a string
// of the form valid_figure accepts; a plain JSON number is counted as a bad figure.
void take_figure(const json& m, const char* key, std::string& slot, FileNotes& notes,
                 std::uint64_t line) {
  const auto it = m.find(key);
  if (it == m.end() || it->is_null()) return;
  if (it->is_string() && valid_figure(it->get_ref<const std::string&>()))
    slot = it->get_ref<const std::string&>();
  else
    notes.skip("figures that are not numbers", line);
}

// Fills t from a parsed record; where the record stands in its file is set by read_jsonl
// beforehand. Parts that cannot be used are skipped one by one, and the rest of the test is kept.
void read_test(const json& j, Test& t, FileNotes& notes, std::uint64_t line) {
  note_unknown(j, kTestFields, "", notes);
  t.has_report_field = j.contains("report");
  t.start_utc = text_of(j, "start_utc");
  t.end_utc = text_of(j, "end_utc");
  t.host = text_of(j, "host");
  if (const auto it = j.find("station"); it != j.end() && it->is_number_integer())
    t.station = it->get<int>();
  if (const json* s = object_of(j, "settings")) {
    t.evaluator = text_of(*s, "evaluator");
    t.lan = text_of(*s, "lan");
    t.file_size = text_of(*s, "file_size");
  }
  t.comment = text_of(j, "comment");
  t.date_line = text_of(j, "start_local");
  if (const json* d = object_of(j, "timed_dat")) {
    // The JSON library holds negative integers as signed, so a negative offset fails this test and
    // is never stored. merge takes up only records whose offset is 0 or more.
    if (const auto it = d->find("offset"); it != d->end() && it->is_number_unsigned())
      t.dat_offset = it->get<std::int64_t>();
    t.dat_date_line = text_of(*d, "date_line");
    // The block's date line is the one "timed.dat" shows and is dated by.
    if (!t.dat_date_line.empty() && date_key(t.dat_date_line) >= 0) t.date_line = t.dat_date_line;
  }
  // Has to follow the choice of date line above, so that the test is sorted by the date it shows.
  // An unreadable date gives -1.
  t.date_key = date_key(t.date_line);

  if (const auto ms = j.find("measurements"); ms != j.end() && ms->is_array()) {
    for (const json& m : *ms) {
      if (!m.is_object()) {
        notes.skip("measurements that are not objects", line);
        continue;
      }
      note_unknown(m, kMeasurementFields, "measurements.", notes);
      const auto bl = m.find("block");
      const int b =
          bl != m.end() && bl->is_number_integer() ? block_index(bl->get<std::int64_t>()) : -1;
      const int op = operation_index(text_of(m, "operation"));
      // Must come before the casts below: -1 as an unsigned index would reach far outside the
      // figure arrays.
      if (b < 0 || op < 0) {
        notes.skip("measurements of an unknown block size or operation", line);
        continue;
      }
      const auto bi = static_cast<std::size_t>(b), oi = static_cast<std::size_t>(op);
      take_figure(m, "mbit_shown", t.mbit[bi][oi], notes, line);
      take_figure(m, "seconds_shown", t.seconds[bi][oi], notes, line);
    }
  }
  if (const json* a = object_of(j, "averages")) {
    take_figure(*a, "read_shown", t.read, notes, line);
    take_figure(*a, "write_shown", t.write, notes, line);
    take_figure(*a, "total_shown", t.total, notes, line);
  }
  if (const json* o = object_of(j, "outcome")) {
    if (const json* f = object_of(*o, "failure")) {
      t.failure = text_of(*f, "reason");
      // A failure without a reason still needs some text, since an empty t.failure could not be
      // told from a test without one.
      if (t.failure.empty()) t.failure = "stopped on a failure";
    }
  }
  if (const auto vs = j.find("verdicts"); vs != j.end() && vs->is_array()) {
    for (const json& v : *vs) {
      if (!v.is_object()) continue;
      Verdict verdict;
      verdict.code = text_of(v, "code");
      verdict.sentence = text_of(v, "sentence");
      if (const auto p = v.find("provisional"); p != v.end() && p->is_boolean())
        verdict.provisional = p->get<bool>();
      if (text_of(v, "scope") == "measurement") {
        const auto bl = v.find("block");
        verdict.block =
            bl != v.end() && bl->is_number_integer() ? block_index(bl->get<std::int64_t>()) : -1;
        verdict.op = operation_index(text_of(v, "operation"));
        // A place needs both its parts. If either is unknown both become -1, and the verdict
        // itself is kept without a place.
        if (verdict.block < 0 || verdict.op < 0) verdict.block = verdict.op = -1;
      }
      if (!verdict.code.empty() || !verdict.sentence.empty()) t.verdicts.push_back(verdict);
    }
  }
  if (const auto ls = j.find("loads"); ls != j.end() && ls->is_array()) {
    for (const json& l : *ls) {
      if (!l.is_object()) continue;
      LoadRun run;
      if (const auto it = l.find("station"); it != l.end() && it->is_number_integer())
        run.station = it->get<int>();
      run.load = text_of(l, "load");
      run.rate = number_of(l, "rate");
      run.start_delay = number_of(l, "start_delay_s");
      run.stop_delay = number_of(l, "stop_delay_s");
      t.loads.push_back(run);
    }
  }
  if (const auto it = j.find("loads_provisional"); it != j.end() && it->is_boolean())
    t.loads_provisional = it->get<bool>();
  // The window: the flags' server times where the record has them.
  double from = 0, to = 0;
  const json* flags = object_of(j, "flags");
  // Both times must come from the same pair. If one flag time is missing the record's own start
  // and end are tried, so the two clocks are never mixed in one window.
  if (flags && utc_of(*flags, "srt_server_utc", from) && utc_of(*flags, "fin_server_utc", to)) {
    t.has_window = true;
  } else if (utc_of(j, "start_utc", from) && utc_of(j, "end_utc", to)) {
    t.has_window = true;
  }
  // These count only when has_window is set, for a lone time may be left in them otherwise;
  // join_loads asks for has_window first.
  t.window_start = from;
  t.window_end = to;
}

// Reads a load's span and prefers the times seen on the server. These are also kept apart, because
// join_loads works out delays from them alone.
void read_load(const json& j, LoadRecord& r, FileNotes& notes) {
  note_unknown(j, kLoadFields, "", notes);
  if (const auto it = j.find("station"); it != j.end() && it->is_number_integer())
    r.station = it->get<int>();
  r.load = text_of(j, "load");
  r.rate = number_of(j, "ops_per_second");
  double from = 0, to = 0;
  const json* clock = object_of(j, "clock");
  if (clock && utc_of(*clock, "srt_seen_server_utc", from) &&
      utc_of(*clock, "fin_seen_server_utc", to)) {
    r.has_server_times = true;
    r.srt_server = from;
    r.fin_server = to;
  } else {
    // The results are not checked: with neither time present both stay 0, and join_loads passes
    // over a span whose end is not after its start.
    utc_of(j, "start_utc", from);
    utc_of(j, "end_utc", to);
  }
  r.start = from;
  r.end = to;
  if (clock)
    if (const auto it = clock->find("uncertainty_s"); it != clock->end() && it->is_number())
      r.uncertainty = it->get<double>();
}

// Every line stands for itself: a bad one is noted and skipped, and reading goes on with the next.
void read_jsonl(const std::string& path, Inputs& in, FileNotes& notes) {
  File f(path);
  if (!open_regular(f, notes)) return;
  LineReader reader(f.fd());
  LineReader::Line line{};
  std::uint64_t line_no = 0;
  while (reader.next(line)) {
    ++line_no;
    std::string_view text = line.text;
    if (!text.empty() && text.back() == '\r') text.remove_suffix(1);
    if (text.find_first_not_of(" \t") == std::string_view::npos) continue;
    // Asked before parsing, as the text holds just the beginning of such a line and would
    // otherwise be reported as broken JSON.
    if (line.too_long) {
      notes.skip("lines too long for a record", line_no);
      continue;
    }
    // The false turns exceptions off; a text that does not parse comes back as a discarded value,
    // tested next.
    json j = json::parse(text, nullptr, false);
    if (j.is_discarded() || !j.is_object()) {
      // A line that fails to parse and has no LF was most likely cut off in writing, so it gets
      // its own wording. A last line that is whole is read as a record even without its LF.
      notes.skip(line.ended ? "lines that are not JSON records" : "truncated last line", line_no);
      continue;
    }
    const auto schema = j.find("schema");
    if (schema == j.end() || !schema->is_number_integer() || schema->get<int>() < 1) {
      notes.skip("records without a schema version", line_no);
      continue;
    }
    // A newer record is counted for the note but still read, for the fields that are known.
    if (const int v = schema->get<int>(); v > kSchema) {
      ++notes.newer_schema;
      notes.newest_schema = std::max(notes.newest_schema, v);
    }
    const std::string kind = text_of(j, "kind");
    if (kind == "test") {
      Test t;
      t.file = path;
      t.offset = line.offset;
      // Offset and length describe the line as it stands in the file: a CR at its end is included,
      // though it was removed before parsing, and the LF is not.
      t.length = line.text.size();
      t.line = line_no;
      read_test(j, t, notes, line_no);
      in.tests.push_back(std::move(t));
      ++notes.tests;
    } else if (kind == "load") {
      LoadRecord r;
      r.file = path;
      read_load(j, r, notes);
      in.loads.push_back(std::move(r));
      ++notes.loads;
    } else {
      notes.skip("records of an unknown kind", line_no);
    }
  }
  // Asked after the loop because next() ends the same way on an error as at the end of the file.
  // Records read before the error stay in the report.
  if (reader.error()) notes.error = std::string("read error: ") + std::strerror(reader.error());
}

// Holds the whole file in memory, unlike the JSON Lines reader, because parse_timed_dat works on
// one continuous view. After a read error the part that did arrive is parsed all the same.
void read_timed_dat(const std::string& path, Inputs& in, FileNotes& notes) {
  File f(path);
  if (!open_regular(f, notes)) return;
  std::string data;
  std::string chunk(kChunk, '\0');
  for (;;) {
    ssize_t n;
    do n = ::read(f.fd(), chunk.data(), chunk.size());
    while (n < 0 && errno == EINTR);
    if (n < 0) notes.error = std::string("read error: ") + std::strerror(errno);
    if (n <= 0) break;
    data.append(chunk, 0, static_cast<std::size_t>(n));
  }
  for (Test& t : parse_timed_dat(data, path, notes)) in.tests.push_back(std::move(t));
}

bool ends_with(std::string_view s, std::string_view tail) {
  return s.size() >= tail.size() && s.substr(s.size() - tail.size()) == tail;
}

// Whether the file holds JSON Lines: by its name, else by its first byte.
bool is_jsonl(const std::string& path) {
  if (ends_with(path, ".jsonl") || ends_with(path, ".json")) return true;
  if (ends_with(path, ".dat")) return false;
  File f(path);
  char c = 0;
  ssize_t n = 0;
  struct stat st {};
  // A file that cannot be opened counts as not JSON Lines; read_timed_dat then opens it again and
  // notes the reason.
  if (f.fd() < 0 || ::fstat(f.fd(), &st) != 0 || !S_ISREG(st.st_mode)) return false;
  while ((n = ::read(f.fd(), &c, 1)) == 1 && (c == ' ' || c == '\n' || c == '\r' || c == '\t')) {
  }
  // n tells a byte that was read from the end of the file, where c still holds an earlier value.
  return n == 1 && c == '{';
}

}  // namespace

// Adds exactly one notes entry per file, even when there is nothing to report. The entry is moved
// in last, after the reader has filled it.
void read_file(const std::string& path, Inputs& in) {
  FileNotes notes;
  notes.file = path;
  if (is_jsonl(path))
    read_jsonl(path, in, notes);
  else
    read_timed_dat(path, in, notes);
  in.notes.push_back(std::move(notes));
}

// Returns false only when the directory cannot be opened; one without any results file is no error
// and adds nothing.
bool read_directory(const std::string& dir, Inputs& in) {
  DIR* d = ::opendir(dir.c_str());
  if (!d) {
    FileNotes notes;
    notes.file = dir;
    notes.unreadable = true;
    notes.error = std::strerror(errno);
    in.notes.push_back(std::move(notes));
    return false;
  }
  std::vector<std::string> loads;
  bool has_jsonl = false, has_dat = false;
  // readdir gives names in no fixed order, so they are only collected here and read in a set order
  // below.
  while (const dirent* e = ::readdir(d)) {
    const std::string_view name = e->d_name;
    if (name == "timed.jsonl") has_jsonl = true;
    if (name == "timed.dat") has_dat = true;
    // "load" and ".jsonl" are 10 characters together, so more than 10 leaves at least one for the
    // number: "load1.jsonl" passes, "load.jsonl" does not. The range between them must be digits
    // throughout.
    if (name.size() > 10 && name.substr(0, 4) == "load" && ends_with(name, ".jsonl") &&
        std::all_of(name.begin() + 4, name.end() - 6, [](char c) { return c >= '0' && c <= '9'; }))
      loads.emplace_back(name);
  }
  ::closedir(d);
  // Sorted as text, so "load10.jsonl" comes before "load2.jsonl".
  std::sort(loads.begin(), loads.end());
  const std::string prefix = dir.empty() || dir.back() == '/' ? dir : dir + "/";
  if (has_jsonl) read_file(prefix + "timed.jsonl", in);
  if (has_dat) read_file(prefix + "timed.dat", in);
  for (const std::string& l : loads) read_file(prefix + l, in);
  return true;
}

// ---------------------------------------------------------------------------
// Merging.

namespace {

std::string seconds_text(double s) {
  char buf[32];
  std::snprintf(buf, sizeof buf, "%.1f", s);
  return buf;
}

// Adds the loads whose spans overlap the test's window, and only where the record calls its own
// list provisional. A list that is not provisional is left as it stands.
void join_loads(Test& t, const std::vector<LoadRecord>& loads) {
  if (!t.loads_provisional || !t.has_window) return;
  for (const LoadRecord& r : loads) {
    if (r.end <= r.start) continue;
    // Overlap within the mapping's uncertainty and the time stamps' second.
    const double slack = r.uncertainty + 1.0;
    // With a window from 100 to 200 and an uncertainty of 0.5 the slack is 1.5: a load that starts
    // at 201.4 is joined, one that starts at 201.6 is not.
    if (r.start > t.window_end + slack || r.end < t.window_start - slack) continue;
    // Looks through the runs added by this loop as well, so a second record of the same station
    // and load is not added again.
    const bool listed = std::any_of(t.loads.begin(), t.loads.end(), [&](const LoadRun& l) {
      return l.station == r.station && l.load == r.load;
    });
    if (listed) continue;
    LoadRun run;
    run.station = r.station;
    run.load = r.load;
    run.rate = r.rate;
    run.found_by_report = true;
    // Delays compare the load's server times with the window: starts at 100 and 103.5 give "3.5",
    // ends at 200 and 198 give "-2.0". Without server times both texts are left unset.
    if (r.has_server_times) {
      run.start_delay = seconds_text(r.srt_server - t.window_start);
      run.stop_delay = seconds_text(r.fin_server - t.window_end);
    }
    t.loads.push_back(run);
  }
}

}  // namespace

// Runs once all files are read: pairs blocks with records, drops the paired blocks, joins the
// loads and sorts. The index holds positions in in.tests, so that vector must not be reordered
// before the pairing is done.
void merge(Inputs& in) {
  // Records that name their block, by offset; a block with the same offset
  // and date line is the same test.
  std::multimap<std::int64_t, std::size_t> by_offset;
  for (std::size_t i = 0; i < in.tests.size(); ++i)
    if (in.tests[i].source == Source::record && in.tests[i].dat_offset >= 0)
      by_offset.emplace(in.tests[i].dat_offset, i);
  std::vector<Test> kept;
  kept.reserve(in.tests.size());
  std::vector<bool> drop(in.tests.size(), false);
  for (std::size_t i = 0; i < in.tests.size(); ++i) {
    Test& block = in.tests[i];
    if (block.source != Source::timed_dat) continue;
    // Several records may name one offset, so the offset only narrows the search and the date line
    // decides.
    const auto [from, to] = by_offset.equal_range(static_cast<std::int64_t>(block.offset));
    for (auto it = from; it != to; ++it) {
      Test& rec = in.tests[it->second];
      // A record takes one block at most; a second block with the same offset and date line goes
      // to another matching record or stays as a test of its own.
      if (rec.matched_block || rec.dat_date_line != block.date_line) continue;
      rec.matched_block = true;
      // The column averages are the one thing copied from the block, since read_test does not fill
      // them; everything else of the block is dropped with it.
      rec.column_average = block.column_average;
      drop[i] = true;
      break;
    }
  }
  for (std::size_t i = 0; i < in.tests.size(); ++i)
    if (!drop[i]) kept.push_back(std::move(in.tests[i]));
  in.tests = std::move(kept);
  for (Test& t : in.tests) join_loads(t, in.loads);
  // Stable, so tests of the same second keep the order in which they were read. Tests without a
  // readable date have the key -1 and come first.
  std::stable_sort(in.tests.begin(), in.tests.end(),
                   [](const Test& a, const Test& b) { return a.date_key < b.date_key; });
}

}  // namespace karvold::report
