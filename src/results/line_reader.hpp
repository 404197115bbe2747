// results/line_reader.hpp - the lines of a record file, read in chunks so that
// a file of any size costs one buffer and one line. LF, CR LF and CR all end
// a line. The limits every reader of the records takes stand here.
// Depends on nothing but the system's read(2).
#pragma once
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace karvold::results {

// The longest line a reader takes: far above any record this program writes
// (a test record is a few KB; a record with a latency figure per second of a
// day-long run stays under 2 MiB). A longer line is skipped and counted.
inline constexpr std::size_t kMaxLineBytes = 4u << 20;

// The deepest nesting of arrays and objects a reader takes. A record of this
// program is four levels deep; anything far deeper is not one, and would cost
// stack in any recursive walk of the value.
inline constexpr int kMaxNesting = 32;

class LineReader {
 public:
  // Reads `fd` from its current offset, which is `start` bytes into the file.
  explicit LineReader(int fd, std::uint64_t start = 0);
  LineReader(const LineReader&) = delete;
  LineReader& operator=(const LineReader&) = delete;

  struct Line {
    std::string_view text;     // without its line end; at most kMaxLineBytes
    std::uint64_t offset = 0;  // of its first byte in the file
    std::uint64_t number = 0;  // 1-based, counted from `start`
    std::size_t length = 0;    // of the whole line in the file, without its end
    bool ended = false;        // a line end followed it (false: the file ended mid-line)
    bool too_long = false;     // longer than kMaxLineBytes: text holds its beginning only
  };
  // False at the end of the file or on a read error (see error()).
  bool next(Line& line);
  int error() const { return error_; }

 private:
  bool fill();
  int fd_;
  std::string buf_;
  std::size_t pos_ = 0, len_ = 0;
  std::uint64_t offset_;  // file offset of buf_[pos_]
  std::uint64_t number_ = 0;
  bool after_cr_ = false;  // the last line ended in CR: an LF next belongs to it
  std::string line_;
  int error_ = 0;
};

// How deeply arrays and objects nest in a JSON text, strings passed over; it
// stops counting once past `limit`. Linear, no recursion.
int json_nesting(std::string_view text, int limit = kMaxNesting);

}  // namespace karvold::results
