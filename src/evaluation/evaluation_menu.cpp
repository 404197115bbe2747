// evaluation/evaluation_menu.cpp - the comment entry and the screens of the
// plan's measurements: the EVALUATION TEST box, the panels, the averages and
// the messages of a test that could not run or stopped.
#include "evaluation/evaluation_menu.hpp"

#include <cstdio>
#include <cstring>
#include <string_view>

#include "evaluation/end_notice.hpp"
#include "evaluation/evaluation_record.hpp"
#include "evaluation/result_panels.hpp"
#include "files/clock.hpp"
#include "files/dos_files.hpp"
#include "screen/blocks.hpp"
#include "screen/title_text.hpp"
#include "settings/field_editor.hpp"
#include "settings/settings_file.hpp"

namespace karvold::evaluation {

namespace {

// Shows the evaluation test on the console, from the comment entry to the last key.
// evaluation_test takes the comment, prepares the box and passes an EvaluationScreen to
// run_transfers; the methods of that class draw the start and stop of a step, a failure, the
// averages and the wind-up. They write at fixed positions in the box, so it must be open before
// its lines are written. test_start_ is set at step 1 and gives the elapsed time in the titles
// from then on.
constexpr const char* kNoMemory = " Not enough memory to run test looking for 16K \n";
constexpr const char* kNoName = "problem creating new filename";
constexpr const char* kOpenProblem = " Problem with opening file";

constexpr int kBoxInner = 34;  // columns inside the EVALUATION TEST box's frame

constexpr FieldEditor kEditor = settings::edit_field;

// One line inside the EVALUATION TEST box's frame, cut or padded to its width.
void box_line(screen::Console& con, int row, const char* text) {
  con.set_position(row, 2);
  // Width and precision are both 34: a shorter text is padded over what stood there, a longer one
  // is cut before the frame.
  con.std_printf("%-*.*s", kBoxInner, kBoxInner, text);
}

void open_test_box(screen::Console& con, int background) {
  screen::open_box(con, kEvaluationBox, background);
}

// A failed or short transfer: the run is stopped and reported, never counted.
void show_stopped(screen::Console& con, const TransferFailure& f) {
  open_test_box(con, 4);
  char line[96];
  box_line(con, 2, "Test stopped: a transfer failed");
  const std::string_view name = results::info(f.op).name;
  std::snprintf(line, sizeof line, "%.*s, %d byte blocks", static_cast<int>(name.size()),
                name.data(), f.block);
  box_line(con, 3, line);
  // A negative count means the call failed and error holds the reason; otherwise the count itself
  // is told, as in "Only 512 of 4096 bytes moved".
  if (f.got < 0)
    box_line(con, 4, std::strerror(f.error));
  else {
    std::snprintf(line, sizeof line, "Only %zd of %d bytes moved", f.got, f.block);
    box_line(con, 4, line);
  }
  box_line(con, 5, "No report written. Press a key.");
  // "Running" stood on the bottom border; give the border back.
  con.set_position(6, 15);
  // Seven glyphs for the seven letters, from column 15, where evaluation_test had show_running
  // write.
  for (int i = 0; i < 7; ++i) con.std_glyph(screen::kHLine);
}

// A line is 14 characters of label, 10 of number and 10 blanks, together the box's 34 columns, so
// the last step's figures are covered; row 5 has no average and is blanked.
void show_averages(screen::Console& con, const ScreenAverages& a) {
  con.set_position(2, 2);
  con.std_printf("Read  Average %-10.4f          ", static_cast<double>(a.read));
  con.set_position(3, 2);
  con.std_printf("Write Average %-10.4f          ", static_cast<double>(a.write));
  con.set_position(4, 2);
  con.std_printf("TOTAL Average %-10.4f          ", static_cast<double>(a.total));
  con.set_position(5, 2);
  con.std_printf("%34s", "");
}

}  // namespace

// Esc gives up and F10 goes on; any other result of the editor opens the field again. The cursor
// is shown just while the editor runs.
bool enter_comment(settings::Station& st, FieldEditor edit) {
  for (;;) {
    st.con.set_cursor_shape(screen::kCursorBlock);
    const std::int16_t r = edit(st, 3, 2, 40, settings::workstation_comment);
    st.con.set_cursor_shape(screen::kCursorHidden);
    if (r == settings::kEditEsc) return false;
    if (r == settings::kEditF10) return true;
  }
}

std::string progress_title(const settings::Station& st, const Step& step, long elapsed_seconds) {
  return screen::station_title(st.station_number.data()) + ": " +
         screen::measurement_title(static_cast<int>(step.index), static_cast<int>(kMeasurements),
                                   results::info(step.op).name, step.block, elapsed_seconds);
}

std::string verdict_title(const settings::Station& st, const RecordSink& sink) {
  const std::size_t n = sink.record().verdicts.size();
  std::string t = screen::station_title(st.station_number.data()) + ": ";
  if (!sink.appended())
    return t + std::to_string(n) + (n == 1 ? " verdict" : " verdicts") + ", record not written";
  return t + std::to_string(n) + (n == 1 ? " verdict" : " verdicts") + " in " +
         results::kTestRecordFile;
}

void EvaluationScreen::before_start(const Step& step) {
  // The first of kOperations begins a new block size: the box is opened anew, after_stop writes
  // the size once, and the panel follows the last operation.
  if (step.op == results::kOperations.front().op) open_test_box(st_.con, 4);
  // Set before the elapsed time is worked out, so the first title starts from 0. Whole seconds are
  // shown, 1.9 s as 1.
  if (step.index == 1) test_start_ = files::read_monotonic();
  const long elapsed = static_cast<long>(
      files::nanoseconds_between(test_start_, files::read_monotonic()) / 1'000'000'000);
  st_.con.set_title(progress_title(st_, step, elapsed));
  st_.con.present();
}

void EvaluationScreen::after_stop(const PassResult& m) {
  screen::Console& con = st_.con;
  if (m.op == results::kOperations.front().op) {
    con.set_position(2, 17);
    con.std_printf("%d", m.block);
  }
  con.set_position(3, 19);
  con.std_write(results::info(m.op).box);
  con.set_position(4, 24);
  con.std_printf("%.4f", static_cast<double>(m.seconds));
  con.set_position(5, 23);
  // Scaled to a thousandth: a rate of 2500 is shown as 2.5000.
  con.std_printf("%.4f", static_cast<double>(m.rate * 0.001f));
  if (m.op == results::kOperations.back().op)
    show_block_panel(con, ev_, static_cast<int>(m.block_index));
}

void EvaluationScreen::failed(const TransferResult& r) {
  screen::Console& con = st_.con;
  // The first three messages go to the cursor's position, without a box of their own; a failed
  // transfer gets the box from show_stopped.
  switch (r.status) {
    case TransferStatus::no_memory:
      con.std_write(kNoMemory);
      break;
    case TransferStatus::no_name:
      con.std_write(kNoName);
      break;
    case TransferStatus::open_failed:
      // Standard error reaches the screen at the cursor, like standard output.
      con.std_write(kOpenProblem);
      con.std_write(": ");
      con.std_write(files::error_text(r.open_error));
      con.std_write("\n");
      break;
    case TransferStatus::transfer_failed:
      show_stopped(con, r.failure);
      break;
    case TransferStatus::complete:
      break;
  }
}

void EvaluationScreen::completed(const TransferResult& r) {
  screen::Console& con = st_.con;
  open_test_box(con, 7);
  screen::show_done(con, 6, 15, screen::kBlink + screen::kWhite);
  open_test_box(con, 4);
  show_averages(con, r.averages);
  con.console_char(7);
  con.console_char(7);
}

void EvaluationScreen::wind_up_failed(const TransferResult& r) {
  // The record's error is left at 0, as this call knows of no append; finish shows all three.
  show_end_faults(st_.con, EndFaults{r.report_error, r.finish_error});
}

void EvaluationScreen::acknowledge() {
  st_.con.read_key();
}

void EvaluationScreen::finish(RecordSink& sink, const TransferResult& r) {
  // Appended first, because the notice and the title both depend on how it went; the key is
  // awaited last, so that they can be read.
  const int record_error = sink.append();
  show_end_faults(st_.con, EndFaults{r.report_error, r.finish_error, record_error});
  st_.con.set_title(verdict_title(st_, sink));
  acknowledge();
}

void evaluation_test(settings::Station& st, Evaluation& ev) {
  screen::Console& con = st.con;
  settings::load_settings(st, false);

  screen::draw_box(con, kCommentBox);
  if (!enter_comment(st, kEditor)) return;

  // clear_window acts on the window just opened, so the comment box is blanked before the test box
  // takes over.
  screen::open_box(con, kCommentBox, screen::kBlue);
  con.clear_window();
  open_test_box(con, 0);
  screen::show_running(con, 6, 15, screen::kBlink + screen::kWhite);

  EvaluationScreen screen(st, ev);
  run_transfers(st, ev, screen);
}

}  // namespace karvold::evaluation
