// report/timed_dat_source.cpp - the blocks of "timed.dat": the layout the
// evaluation test appends, as it appends it and as damaged files hold it.
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <optional>

#include "report/source_files.hpp"
#include "report/sources.hpp"
#include "report/text.hpp"

namespace karvold::report {

namespace {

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
  if (line.substr(0, label.size()) != label) return false;
  line.remove_prefix(label.size());
  if (!line.empty() && line.back() == ' ') line.remove_suffix(1);
  out = cp437_to_utf8(line);
  return true;
}

struct BlockReader {
  Test t;
  FileNotes& notes;
  bool closed = false;  // its closing line was read
  int figures = 0;
  std::uint64_t bad_figures = 0;

  // Figures of a row: the first `label_words` words are the label.
  void figures_into(const std::vector<std::string_view>& w, std::size_t label_words,
                    std::string* slots[], std::size_t n, std::uint64_t line) {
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

  void take(std::string_view line, std::uint64_t line_no) {
    std::string size;
    if (settings_text(line, "Evaluator :", t.evaluator) ||
        settings_text(line, "LAN Tested:", t.lan) || settings_text(line, "Comment   :", t.comment))
      return;
    if (settings_text(line, "File Size :", size)) {
      constexpr std::string_view kUnit = " MBytes";
      if (size.size() >= kUnit.size() &&
          size.compare(size.size() - kUnit.size(), kUnit.size(), kUnit) == 0)
        size.resize(size.size() - kUnit.size());
      t.file_size = size;
      return;
    }
    if (line.rfind("ALL Times In Megabits per Second", 0) == 0) {
      closed = true;
      return;
    }
    const std::vector<std::string_view> w = words(line);
    if (w.size() < 2) return;
    const std::string label = std::string(w[0]) + " " + std::string(w[1]);
    for (std::size_t op = 0; op < kOperations.size(); ++op)
      if (label == kOperations[op].row) {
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

std::vector<Test> parse_timed_dat(std::string_view data, const std::string& file,
                                  FileNotes& notes) {
  std::vector<Test> blocks;
  // Byte 26 ends a text file for DOS tools, and an editor may leave it at
  // the end; this program's later blocks follow it. It is read past (as
  // nothing, at either end of a line) and counted.
  std::size_t eof_marks = 0;
  std::uint64_t first_eof_mark = 0;
  if (data.find('\0') != std::string_view::npos) notes.error = "holds binary data (NUL bytes)";

  std::optional<BlockReader> cur;
  std::size_t outside = 0;
  std::uint64_t first_outside = 0;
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
      line.remove_suffix(1);
      ++end_len;
    }
    ++line_no;
    if (const auto marks = static_cast<std::size_t>(std::count(line.begin(), line.end(), '\x1a'))) {
      if (eof_marks == 0) first_eof_mark = line_no;
      eof_marks += marks;
      while (!line.empty() && line.front() == '\x1a') line.remove_prefix(1);
      while (!line.empty() && line.back() == '\x1a') line.remove_suffix(1);
    }
    const std::int64_t key = (have_prev && prev_empty) || !have_prev ? date_key(line) : -1;
    if (key >= 0) {
      finish(false);
      cur.emplace(BlockReader{Test{}, notes});
      Test& t = cur->t;
      t.source = Source::timed_dat;
      t.file = file;
      t.line = line_no;
      t.date_line = std::string(line);
      t.date_key = key;
      std::size_t start = have_prev ? prev_start : pos;
      if (have_prev2) start -= prev2_end_len;
      t.offset = start;
    } else if (cur) {
      cur->take(line, line_no);
      if (cur->closed) finish(false);
    } else if (!line.empty()) {
      if (outside++ == 0) first_outside = line_no;
    }
    have_prev2 = have_prev;
    prev2_end_len = prev_end_len;
    have_prev = true;
    prev_start = pos;
    prev_end_len = end_len;
    prev_empty = line.empty();
    pos = nl + (ended ? 1 : 0);
  }
  finish(true);
  if (outside) {
    FileNotes::Reason& r = notes.skipped["lines outside any block"];
    r.count += outside;
    if (!r.first_line) r.first_line = first_outside;
  }
  if (eof_marks) notes.skip("end-of-file bytes (26), read on past them", first_eof_mark, eof_marks);
  notes.tests += blocks.size();
  return blocks;
}

void read_timed_dat(const std::string& path, Inputs& in, FileNotes& notes) {
  files::Fd f;
  if (!open_regular(path, f, notes)) return;
  std::string data;
  std::string chunk(kReadChunk, '\0');
  for (;;) {
    ssize_t n;
    do n = ::read(f.get(), chunk.data(), chunk.size());
    while (n < 0 && errno == EINTR);
    if (n < 0) notes.error = std::string("read error: ") + std::strerror(errno);
    if (n <= 0) break;
    data.append(chunk, 0, static_cast<std::size_t>(n));
  }
  for (Test& t : parse_timed_dat(data, path, notes)) in.tests.push_back(std::move(t));
}

}  // namespace karvold::report
