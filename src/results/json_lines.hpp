// results/json_lines.hpp - reading JSON Lines files: every complete line that
// parses is kept; a damaged line (a station that died mid-append) is skipped
// and said, never fatal. Appending goes through files/append.hpp.
#pragma once
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>
#include <vector>

#include "files/dos_files.hpp"
#include "results/clock_mapping.hpp"

namespace karvold::results {

struct SkippedLine {
  std::size_t line = 0;  // 1-based
  std::string reason;    // "not valid JSON: ...", "no line end (truncated)"
};

struct JsonLines {
  std::vector<nlohmann::json> values;
  std::vector<SkippedLine> skipped;
  int error = 0;  // errno when the file could not be read at all
};

// Parses a whole text. A last line without its '\n' is taken when it parses
// (a file written by another tool), skipped and said when it does not.
JsonLines parse_json_lines(std::string_view text);

// Reads a regular file of the shared directory, at most `limit` bytes; never
// through a symbolic link (error ELOOP), never waiting, nothing but a regular
// file (EINVAL).
JsonLines read_json_lines(const files::SharedDir& dir, const char* name,
                          std::size_t limit = 64u << 20);

// The complete lines among the last `tail` bytes of the file (the first,
// cut line dropped where the tail begins inside one), for a file that grows
// without bound and is read from its end. Same errors as read_json_lines.
JsonLines read_json_lines_tail(const files::SharedDir& dir, const char* name, std::size_t tail);

// Every load record in the shared directory's "loadN.jsonl" files (N a
// station number), each with its file's name. Lines of another kind, or that
// do not read as a load record, go to `skipped` as "file:line: reason".
std::vector<GatheredLoad> gather_load_records(const files::SharedDir& dir,
                                              std::vector<std::string>* skipped = nullptr);

// The reason for read_json_lines' error.
std::string read_error_text(int error);

// "load7.jsonl" for station 7.
std::string load_record_file(int station);

}  // namespace karvold::results
