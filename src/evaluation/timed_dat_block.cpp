// evaluation/timed_dat_block.cpp - the station's block from its settings.
#include "evaluation/timed_dat_block.hpp"

#include "files/append.hpp"
#include "files/dos_files.hpp"

namespace karvold::evaluation {

// Lays out the station's block from its settings and an evaluation's two matrices, then appends it
// to the shared directory. append_timed_dat takes the local time once and hands it to
// build_timed_dat, so the block and the returned date line carry the same time. A failed append
// comes back as an error number in the result, which wind_up copies into the test's record.
results::TimedDatTexts timed_dat_texts(const settings::SettingsRecord& r) {
  const std::string size =
      size_out_of_range(r) ? std::to_string(test_file_mb(r)) : r.text(settings::timed_file_size);
  return {r.text(settings::evaluator_name), r.text(settings::lan_description), size,
          r.text(settings::workstation_comment)};
}

std::string build_timed_dat(const settings::SettingsRecord& record, const Matrix& time_matrix,
                            const Matrix& rate_matrix, const std::tm& local) {
  const auto file_size = static_cast<float>(test_file_size(record));
  return results::timed_dat_block(timed_dat_texts(record),
                                  results::timed_dat_figures(time_matrix, rate_matrix, file_size),
                                  local);
}

TimedDatWrite append_timed_dat(const settings::Station& st, const Evaluation& ev, std::time_t now) {
  std::tm local{};
  localtime_r(&now, &local);
  const std::string block = build_timed_dat(st.settings, ev.time_matrix, ev.rate_matrix, local);
  TimedDatWrite w;
  w.date_line = results::date_text(local);
  // date_text ends with a line end, which is dropped here because the record stores the bare date.
  w.date_line.pop_back();
  w.error = files::append_all(st.dir, results::kTimedDatFile, files::text_mode(block), &w.offset);
  w.written = w.error == 0;
  return w;
}

}  // namespace karvold::evaluation
