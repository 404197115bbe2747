// report/timed_dat_source.cpp - the blocks of "timed.dat", read by
// results/timed_dat, as the report shows them.
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <functional>

#include "report/source_files.hpp"
#include "report/sources.hpp"
#include "report/text.hpp"
#include "results/test_file_size.hpp"
#include "results/timed_dat.hpp"
#include "results/verdicts.hpp"

namespace karvold::report {

namespace {

// Each block of the image as a test to `take`, as soon as it is read.
void each_block_test(std::string_view data, const std::string& file, FileNotes& notes,
                     const std::function<void(Test&&)>& take) {
  const results::TimedDatRead read =
      results::parse_timed_dat(data, [&](results::TimedDatBlock&& b) {
        Test t;
        t.source = Source::timed_dat;
        t.file = file;
        t.path = file;
        t.offset = b.offset;
        t.line = b.line;
        t.date_line = b.date_line;
        t.date_key = b.date_key;
        t.evaluator = cp437_to_utf8(b.texts.evaluator);
        t.lan = cp437_to_utf8(b.texts.lan);
        t.file_size = cp437_to_utf8(b.texts.file_size);
        t.comment = cp437_to_utf8(b.texts.comment);
        t.mbit = b.figures.mbit;
        t.column_average = b.figures.column_average;
        t.read = b.figures.read;
        t.write = b.figures.write;
        t.total = b.figures.total;
        t.date_is_end = true;  // the block is written when the test has ended
        // The verdicts its figures allow, of the file size the block states.
        char* end = nullptr;
        // strtol skips leading blanks and stops at the first character that is not a digit, so "64
        // MB" gives 64. A text without a number leaves end at its start, and that block is
        // reported without verdicts instead of being judged as size 0.
        const long mb = std::strtol(b.texts.file_size.c_str(), &end, 10);
        if (end != b.texts.file_size.c_str() && results::test_size_in_range(mb))
          for (const results::Verdict& v :
               results::judge_shown_figures(results::test_file_bytes(mb), t.mbit)) {
            ShownVerdict shown;
            shown.code = v.code;
            shown.sentence = v.sentence;
            // A verdict that names no block or no operation carries -1, because 0 is a valid
            // index.
            shown.block = v.block ? block_index(*v.block) : -1;
            shown.op = v.operation ? static_cast<int>(results::operation_index(*v.operation)) : -1;
            t.verdicts.push_back(std::move(shown));
          }
        ++notes.tests;
        take(std::move(t));
      });
  // Noted once the parse is over, so tests already given to take stay with the caller and the
  // error stands beside them.
  if (read.binary) notes.error = "holds binary data (NUL bytes)";
  for (const results::TimedDatSkip& skip : read.skipped) {
    FileNotes::Reason& r = notes.skipped[std::string(skip.why)];
    if (r.count == 0) r.first_line = skip.line;
    r.count += skip.count;
  }
}

}  // namespace

// Tests come back in the order the parser hands over the blocks. The counts in notes are added to,
// not reset, so the caller passes a fresh FileNotes for each file.
std::vector<Test> parse_timed_dat(std::string_view data, const std::string& file,
                                  FileNotes& notes) {
  std::vector<Test> tests;
  each_block_test(data, file, notes, [&](Test&& t) { tests.push_back(std::move(t)); });
  return tests;
}

void read_timed_dat(const std::string& path, Sink& sink, FileNotes& notes) {
  files::Fd f;
  if (!open_regular(path, f, notes)) return;
  // The whole file is gathered before parsing, because the parser takes one contiguous view. data
  // has to outlive the call that reads it.
  std::string data;
  std::string chunk(kReadChunk, '\0');
  for (;;) {
    ssize_t n;
    // A read interrupted by a signal is repeated and does not count as an error.
    do n = ::read(f.get(), chunk.data(), chunk.size());
    while (n < 0 && errno == EINTR);
    // A failed read ends the loop but not the function: what arrived before it is still parsed, so
    // its tests appear along with the error.
    if (n < 0) notes.error = std::string("read error: ") + std::strerror(errno);
    if (n <= 0) break;
    // Only the first n bytes are new; after a short read the rest of chunk still holds older
    // bytes.
    data.append(chunk, 0, static_cast<std::size_t>(n));
  }
  each_block_test(data, path, notes, [&](Test&& t) { sink.test(std::move(t)); });
}

}  // namespace karvold::report
