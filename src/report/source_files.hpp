// report/source_files.hpp - what the readers of the three kinds of results
// file share: opening an input file, and each file kind's reader.
#pragma once
#include <map>
#include <optional>
#include <string>

#include "files/dos_files.hpp"
#include "report/sources.hpp"

namespace karvold::report {

inline constexpr std::size_t kReadChunk = 1u << 20;

// Opens a file to read; false (with the reason in notes) for anything but a
// regular file that can be opened. A FIFO would block the report forever.
bool open_regular(const std::string& path, files::Fd& fd, FileNotes& notes);

// Whether the file holds JSON Lines: by its name, else by its first byte.
bool is_jsonl(const std::string& path);

// A test record as the report shows it, in two steps so that a record that
// is not shown costs no more than its date: head_of sets its date, its
// timed.dat block and its series; show_record the rest (record_source.cpp).
void head_of(const results::TestRecord& record, Test& t);
void show_record(const results::TestRecord& record, Test& t);

// A test record's line read again from its file by its offset and length
// (record_source.cpp), the files kept open for the reader's life: the bytes
// as the file holds them now, or nothing where they cannot be read whole (a
// timed.dat block, a file changed or gone, a line over the readers' limit).
class RecordLines {
 public:
  std::optional<std::string> bytes_of(const Test& t);

 private:
  std::map<std::string, files::Fd> fds_;
};

// The test and load records of a JSON Lines file (record_source.cpp).
void read_jsonl(const std::string& path, Sink& sink, FileNotes& notes);
// The blocks of a "timed.dat" file (timed_dat_source.cpp).
void read_timed_dat(const std::string& path, Sink& sink, FileNotes& notes);

}  // namespace karvold::report
