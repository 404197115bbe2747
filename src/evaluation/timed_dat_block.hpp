// evaluation/timed_dat_block.hpp - the station's "timed.dat" block: the
// settings' texts and the matrices put into results/timed_dat's layout, and
// appended after every completed evaluation test in text mode (CR LF), in one
// write.
#pragma once
#include <cstdint>
#include <ctime>
#include <string>

#include "evaluation/transfer_engine.hpp"
#include "results/timed_dat.hpp"
#include "settings/station.hpp"

namespace karvold::evaluation {

// The block's settings texts; a size held to the tested range is written as
// tested, not as typed.
results::TimedDatTexts timed_dat_texts(const settings::SettingsRecord& record);

// The whole block, with LF line ends (text mode adds the CRs on writing).
std::string build_timed_dat(const settings::SettingsRecord& record, const Matrix& time_matrix,
                            const Matrix& rate_matrix, const std::tm& local);

// What became of the block: where it begins in the file, its date line.
struct TimedDatWrite {
  bool written = false;
  int error = 0;            // errno of the failure (files/append.hpp)
  std::int64_t offset = 0;  // byte offset of the block's first byte
  std::string date_line;    // as written, without its line end
};

// Appends the block for calendar time `now` (local time) to "timed.dat", in
// text mode and one write through files/append. A file that cannot be
// appended to is skipped without a word on the screen; the result says why.
TimedDatWrite append_timed_dat(const settings::Station& st, const Evaluation& ev,
                               std::time_t now = std::time(nullptr));

}  // namespace karvold::evaluation
