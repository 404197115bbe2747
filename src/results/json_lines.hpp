// results/json_lines.hpp - reading the record files: a line at a time, so that
// memory follows the line limit and what is kept, never the file. Every
// complete line that parses is taken; a damaged line (a station that died
// mid-append, another tool's bytes) is skipped and said, never fatal. The
// "loadN.jsonl" names are matched here only. Appending goes through
// files/append.hpp.
#pragma once
#include <functional>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "files/dos_files.hpp"
#include "results/clock_mapping.hpp"
#include "results/line_reader.hpp"

namespace karvold::results {

struct SkippedLine {
  std::size_t line = 0;  // 1-based
  std::string reason;    // "not valid JSON", "no line end (truncated)", ...
};

// One line as a record reader takes it: its JSON value, or why it was
// skipped. Blank lines are neither.
struct ParsedLine {
  nlohmann::json value;
  std::string_view skipped;  // "" when taken (or blank)
  bool blank = false;
};
// A value nested deeper than kMaxNesting, or a line longer than
// kMaxLineBytes, is skipped without being parsed.
ParsedLine parse_line(const LineReader::Line& line);
// The same for a text known to be one line (a record read again by its offset).
ParsedLine parse_line(std::string_view text);

// Whether `text` is one JSON value nested at most kMaxNesting deep: one pass,
// nothing built.
bool is_record_json(std::string_view text);

struct JsonLines {
  std::vector<nlohmann::json> values;
  std::vector<SkippedLine> skipped;
  int error = 0;  // errno when the file could not be read at all
};

// Parses a whole text. A last line without its line end is taken when it
// parses (a file written by another tool), skipped and said when it does not.
JsonLines parse_json_lines(std::string_view text);

// Opens a regular file of the shared directory to read; never through a
// symbolic link (ELOOP), never waiting, nothing but a regular file (EINVAL).
// 0 or the errno.
int open_record_file(const files::SharedDir& dir, const char* name, files::Fd& fd);

// Each line of the file in turn to `take` (its number and value); skipped
// lines to `skipped`. 0 or the errno of the open or a read.
int read_json_lines(const files::SharedDir& dir, const char* name,
                    const std::function<void(std::size_t line, nlohmann::json&& value)>& take,
                    std::vector<SkippedLine>* skipped = nullptr);

// The complete lines among the last `tail` bytes of the file (the first,
// cut line dropped where the tail begins inside one), for a file that grows
// without bound and is read from its end. Same errors as read_json_lines.
JsonLines read_json_lines_tail(const files::SharedDir& dir, const char* name, std::size_t tail);

// Each line of the file from its last to its first to `take`, until `take`
// returns false; lines that cannot be read are passed over. However long
// the file, memory holds one chunk and one line. 0 or the errno of the open
// or a read.
int read_json_lines_backward(const files::SharedDir& dir, const char* name,
                             const std::function<bool(nlohmann::json&& value)>& take);

// The file's last line that is not blank, read from the file's end however
// long the file is (a line longer than kMaxLineBytes is skipped as such).
// `error`: 0 or the errno of the open or a read.
ParsedLine last_json_line(const files::SharedDir& dir, const char* name, int& error);

// The load record files whose last line is the clock probe a run writes when
// it starts: runs under way whose record is not yet written.
std::vector<std::string> runs_without_record(const files::SharedDir& dir);

// The reason for an open or read error.
std::string read_error_text(int error);

// "load7.jsonl" for station 7; the station of such a name ("load" and one to
// four digits, ".jsonl"), nullopt for any other name.
std::string load_record_file(int station);
std::optional<int> load_record_station(std::string_view name);
// The load record files of a directory, sorted by name.
std::vector<std::string> load_record_files(int dir_fd);

// Every load record in the shared directory's "loadN.jsonl" files that
// `keep` accepts (all when it is empty), each with its file's name. Lines of
// another kind, or that do not read as a load record, go to `skipped` as
// "file:line: reason".
std::vector<GatheredLoad> gather_load_records(
    const files::SharedDir& dir, std::vector<std::string>* skipped = nullptr,
    const std::function<bool(const LoadRecord&)>& keep = {});

// The load records of the runs that may be `test`'s (results::may_join; the
// join's own rule is for the caller), in file order, each file read from its
// end back to a run that ended long before the test began: a record is
// appended when its run ends, so the runs before it ended earlier still.
// The runs under way now stand at the files' ends, however large the files.
std::vector<GatheredLoad> gather_recent_load_records(const files::SharedDir& dir,
                                                     const TestWindow& test);

}  // namespace karvold::results
