// evaluation/evaluation_test.hpp - the timed test of the EVALUATION TEST menu:
// the comment entry, the twelve measurements of the test file, the averages.
// Draws only through the station's console; files only through files/.
#pragma once
#include <array>
#include <cstddef>
#include <cstdint>
#include <string>

#include "evaluation/interval_timer.hpp"
#include "files/server_io.hpp"
#include "settings/station.hpp"

namespace karvold::evaluation {

using Matrix = std::array<std::array<float, 4>, 3>;  // [block index][operation index]

inline constexpr std::array<std::int16_t, 3> block_sizes{512, 4096, 16384};
inline constexpr std::size_t kTransferBufferSize = 16384;
inline constexpr std::uint32_t kRandomSeed = 4747;
// Test file names are decimal numbers of at most eight digits (8.3 names).
inline constexpr int kLastTestNumber = 99999999;
// The first test file name when the root is the shared directory itself,
// above every station number (the private load files' names).
inline constexpr int kFirstTestNumberInSharedDir = 1001;

enum Operation : int {
  kSequentialWrite = 0,
  kSequentialRead = 1,
  kRandomRead = 2,
  kRandomWrite = 3
};

// What survives between tests of one program run.
struct Evaluation {
  IntervalTimer& timer;
  Matrix time_matrix{};      // elapsed milliseconds, as elapsed_ms returns them
  Matrix rate_matrix{};      // bits per millisecond
  int next_test_number = 2;  // the test file's name counts up from here
  // Where the test file goes. Empty: the drive root of the shared directory
  // (the real program); tests point it at a directory of their own.
  std::string test_root{};
  // Source of the transfer buffer; tests make it fail.
  void* (*alloc_buffer)(std::size_t) = files::alloc_transfer_buffer;
  // The name of the last test file made, for tests and the benchmark.
  std::string last_test_file{};
  // Whether the last test file moved its data with direct I/O.
  bool last_direct = false;
};

// The test file size in bytes: timed_file_size x 1048576. Numbers outside
// 0..32 (a hand-edited "file.ini") are held to that range, so the size never
// overflows 32 bits or goes negative.
std::int32_t test_file_size(const settings::SettingsRecord& record);

// Random offsets: (block x r) modulo (file size - block), in 32 bits. Every
// offset is a multiple of the block and lies below the file's last block.
constexpr std::int32_t random_offset(std::int32_t block, std::int32_t span, int r) {
  return (block * r) % span;
}

// Rate in bits per millisecond of a whole-file transfer, with the zero-time
// guard: a time of 0.0 counts as 1 ms.
float transfer_rate(std::int32_t file_size, float elapsed);

// The screen averages, from column sums that start at 1.0.
struct Averages {
  float read = 0, write = 0, total = 0;
};
Averages screen_averages(const Matrix& time_matrix, std::int32_t file_size);

// The comment entry: the editor is called until it returns ESC (1) or F10 (7),
// with the block cursor while it edits and the cursor hidden after. Returns
// whether F10 ended it. The editor has edit_field's signature.
using FieldEditor = std::int16_t (*)(settings::Station&, std::int16_t row, std::int16_t column,
                                     std::int16_t last_index, std::int16_t field);
bool enter_comment(settings::Station& st, FieldEditor edit);

// Entered with the EVALUATION TEST box drawn and current.
void evaluation_test(settings::Station& st, Evaluation& ev);

}  // namespace karvold::evaluation
