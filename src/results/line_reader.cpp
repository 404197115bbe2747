// results/line_reader.cpp - chunked lines with any of the three line ends.
#include "results/line_reader.hpp"

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

namespace karvold::results {

namespace {
constexpr std::size_t kChunk = 1u << 20;
}  // namespace

LineReader::LineReader(int fd, std::uint64_t start) : fd_(fd), buf_(kChunk, '\0'), offset_(start) {}

bool LineReader::fill() {
  ssize_t n;
  do n = ::read(fd_, buf_.data(), buf_.size());
  while (n < 0 && errno == EINTR);
  if (n < 0) error_ = errno;
  pos_ = 0;
  len_ = n > 0 ? static_cast<std::size_t>(n) : 0;
  return len_ > 0;
}

bool LineReader::next(Line& line) {
  line_.clear();
  if (after_cr_) {  // the LF of a CR LF that the last chunk cut apart
    if (pos_ == len_ && !fill()) return false;
    if (buf_[pos_] == '\n') {
      ++pos_;
      ++offset_;
    }
    after_cr_ = false;
  }
  const std::uint64_t start = offset_;
  std::size_t length = 0;
  for (;;) {
    if (pos_ == len_ && !fill()) {
      if (offset_ == start) return false;
      line = {line_, start, ++number_, length, false, length > kMaxLineBytes};
      return true;
    }
    const char* from = buf_.data() + pos_;
    const std::size_t left = len_ - pos_;
    // The first line end of either kind.
    const auto* lf = static_cast<const char*>(std::memchr(from, '\n', left));
    const auto* cr = static_cast<const char*>(
        std::memchr(from, '\r', lf ? static_cast<std::size_t>(lf - from) : left));
    const char* end = cr ? cr : lf;
    const std::size_t n = end ? static_cast<std::size_t>(end - from) : left;
    if (length < kMaxLineBytes) line_.append(from, std::min(n, kMaxLineBytes - length));
    length += n;
    pos_ += n;
    offset_ += n;
    if (end) {
      ++pos_;
      ++offset_;
      if (cr) {
        if (pos_ < len_) {
          if (buf_[pos_] == '\n') {
            ++pos_;
            ++offset_;
          }
        } else {
          after_cr_ = true;
        }
      }
      line = {line_, start, ++number_, length, true, length > kMaxLineBytes};
      return true;
    }
  }
}

int json_nesting(std::string_view s, int limit) {
  int depth = 0, deepest = 0;
  const char* p = s.data();
  const char* const end = p + s.size();
  while (p < end) {
    const char c = *p++;
    if (c == '"') {
      // To the closing quote: the next quote not escaped, that is, not after
      // an odd run of backslashes (searched for, not stepped through).
      for (;;) {
        const auto* q =
            static_cast<const char*>(std::memchr(p, '"', static_cast<std::size_t>(end - p)));
        if (q == nullptr) return deepest;
        const char* b = q;
        while (b > p && b[-1] == '\\') --b;
        p = q + 1;
        if ((q - b) % 2 == 0) break;
      }
    } else if (c == '[' || c == '{') {
      if (++depth > deepest && (deepest = depth) > limit) return deepest;
    } else if (c == ']' || c == '}') {
      --depth;
    }
  }
  return deepest;
}

}  // namespace karvold::results
