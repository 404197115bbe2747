// report/sources.hpp - reading the results of a shared directory: the test
// records of "timed.jsonl" and the load records of "loadN.jsonl" through the
// records' own readers (results/), the blocks of "timed.dat", each file read
// as far as it can be, with what was skipped noted once per file; then the
// merge of the two kinds of test and the join of the loads. Nothing of the
// program's screens. Each job stands in a file of its own:
// record_source.cpp, timed_dat_source.cpp, directory_source.cpp, merge.cpp.
#pragma once
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "report/model.hpp"
#include "results/timed_dat.hpp"

namespace karvold::report {

struct Inputs {
  std::vector<Test> tests;                   // in the order read
  std::vector<results::GatheredLoad> loads;  // each with its file's name, "load2.jsonl"
  std::vector<FileNotes> notes;              // one per file read
};

// Where the readers put what they read, one at a time: each test (a test
// record as its record and the test's head, to be shown by show_record only
// when kept), and each load record with the place of its line in its file
// (to read it again).
class Sink {
 public:
  virtual ~Sink() = default;
  virtual void test(Test&& t) = 0;
  virtual void record(results::TestRecord&& record, Test&& head) = 0;
  virtual void load(results::LoadRecord&& record, const std::string& file, std::uint64_t offset,
                    std::uint64_t length) = 0;
};

// Dates and figures as "timed.dat" writes them (results/timed_dat.hpp).
using results::date_key;
using results::digits;
using results::valid_figure;

// "2026-12-23T14:40:00.123Z" -> seconds since the epoch, as results::parse_utc
// reads it; false when not one.
bool parse_utc(std::string_view text, double& seconds);

// The blocks of a "timed.dat" image (results::parse_timed_dat) as tests, their
// texts in UTF-8, what was skipped in `notes`.
std::vector<Test> parse_timed_dat(std::string_view data, const std::string& file, FileNotes& notes);

// One file: JSON Lines (test and load records, by their "kind") when its
// name ends in ".jsonl" or it starts with '{', otherwise "timed.dat" blocks.
void read_file(const std::string& path, Inputs& in);

// "timed.jsonl", "timed.dat" and every "loadN.jsonl" of a directory; false
// when the directory cannot be read (the reason in in.notes).
bool read_directory(const std::string& dir, Inputs& in);
// The paths of those files, in the order they are read; false (the reason
// in `failure`) when the directory cannot be read.
bool directory_files(const std::string& dir, std::vector<std::string>& paths, FileNotes& failure);

// Shows a test found both as a record and as a block once (the record, with
// the block's column averages), joins load records to provisional tests by
// their windows, and orders the tests by date (stable: file order in a tie).
void merge(Inputs& in);
// The join alone: the runs of each provisional test's window that its record
// does not list, added, and its load verdicts judged again.
void join_loads(std::vector<Test>& tests, std::span<const results::GatheredLoad> loads);

}  // namespace karvold::report
