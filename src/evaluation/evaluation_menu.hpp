// evaluation/evaluation_menu.hpp - the EVALUATION TEST menu's routine at the
// interactive station: the comment entry, then the measurements of
// transfer_engine.hpp with the box, the panels and the averages as their face.
// Draws only through the station's console.
#pragma once
#include <array>
#include <cstdint>
#include <ctime>
#include <string>

#include "evaluation/transfer_engine.hpp"
#include "screen/blocks.hpp"
#include "settings/station.hpp"

namespace karvold::evaluation {

// The EVALUATION TEST box as the main menu opens it: red, framed, the labels
// its values are written behind.
inline constexpr std::array<screen::BoxText, 4> kEvaluationTexts{{
    {2, 5, "Block Size: "},
    {3, 5, "Current Test: "},
    {4, 5, "Time in seconds: "},
    {5, 5, "Mbits per second: "},
}};
inline constexpr screen::Box kEvaluationBox{
    3, 32, 8, 67, screen::kRed, screen::kWhite, kEvaluationTexts};

// The comment box: a 43-column frame in a 44-column window, whose last column
// stays free.
inline constexpr std::array<screen::BoxText, 2> kCommentTexts{{
    {2, 5, "Workstation Comment Line"},
    {4, 9, "F10 - continue : ESC - Quit"},
}};
inline constexpr screen::Box kCommentBox{
    10, 17, 13, 60, screen::kBlack, screen::kWhite, kCommentTexts, 43};

// The comment entry: the editor is called until it returns ESC (1) or F10 (7),
// with the block cursor while it edits and the cursor hidden after. Returns
// whether F10 ended it. The editor has edit_field's signature.
using FieldEditor = std::int16_t (*)(settings::Station&, std::int16_t row, std::int16_t column,
                                     std::int16_t last_index, std::int16_t field);
bool enter_comment(settings::Station& st, FieldEditor edit);

// The interactive face of run_transfers: the EVALUATION TEST box after each
// measurement, a block's panel after its last operation, the averages, the failures.
class EvaluationScreen : public TransferPresenter {
 public:
  EvaluationScreen(settings::Station& st, const Evaluation& ev) : st_(st), ev_(ev) {}
  void before_start(const Step& step) override;
  void after_stop(const PassResult& m) override;
  void failed(const TransferResult& r) override;
  void completed(const TransferResult& r) override;
  void wind_up_failed(const TransferResult& r) override;
  void acknowledge() override;
  // The record appended before the final key; its failure shown first.
  void finish(RecordSink& sink, const TransferResult& r) override;

 private:
  settings::Station& st_;
  const Evaluation& ev_;
  timespec test_start_{};  // monotonic, at the first measurement's before_start
};

// The terminal title during a test, from the program's own words only:
// "karvold: station 3: 5/12 Random Read, 4096 B, 0:24" before each start
// mark, "karvold: station 3: 2 verdicts in timed.jsonl" at the end.
std::string progress_title(const settings::Station& st, const Step& step, long elapsed_seconds);
std::string verdict_title(const settings::Station& st, const RecordSink& sink);

// Entered with the EVALUATION TEST box drawn and current.
void evaluation_test(settings::Station& st, Evaluation& ev);

}  // namespace karvold::evaluation
