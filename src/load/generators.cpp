// load/generators.cpp - the network speed, hard disk access, print server and
// directory access loads. Results of the individual seeks, reads, writes,
// commits and look-ups are not tested: a failing operation still counts.
#include "load/generators.hpp"

#include <sys/types.h>
#include <unistd.h>

#include <array>
#include <cstdio>
#include <cstring>
#include <memory>

#include "files/server_io.hpp"
#include "load/load_record.hpp"
#include "load/load_screens.hpp"
#include "load/run_protocol.hpp"
#include "load/share_load.hpp"
#include "screen/blocks.hpp"

namespace karvold::load {

// Keys '0', '0', '7' give 7, and '1', '2', Enter give 12. The third digit ends the entry by
// itself, without Enter. A digit once typed stays: no key takes it back.
std::int16_t read_reads_per_write(screen::Console& con) {
  std::array<int, 3> digits{};
  std::size_t entered = 0;
  while (entered < digits.size()) {
    const int key = con.read_key();
    if (key == screen::kKeyEnter) break;
    if (key < '0' || key > '9') continue;
    digits[entered++] = key - '0';
    con.console_char(static_cast<unsigned char>(key));
  }
  int value = 0;
  for (std::size_t i = 0; i < entered; ++i) value = value * 10 + digits[i];
  // Three digits make at most 999, so the narrowing to 16 bits loses nothing.
  return value == 0 ? kDefaultReadsPerWrite : static_cast<std::int16_t>(value);
}

std::uint32_t print_block_count(const settings::SettingsRecord& record) {
  const std::int16_t n = record.number(settings::print_load_blocks);
  if (n >= 1 && n <= 9999) return static_cast<std::uint32_t>(n);
  return kDefaultPrintBlocks;
}

// An empty string stands for ok. Every other text has a blank at each end for the screen, which
// send_print_load strips for the record. Texts formatted into the buffer are cut at 127
// characters, so a long error from the queue may lose its end and its closing blank.
std::string print_failure_text(const files::PrintResult& r) {
  char text[128];
  switch (r.status) {
    case files::PrintStatus::ok:
      return {};
    case files::PrintStatus::no_lp:
      return " Not printed: no print queue (lp not found on PATH) ";
    case files::PrintStatus::spawn_failed:
      // Here detail is read as an errno; under queue_failed the same field is printed as lp's exit
      // status.
      std::snprintf(text, sizeof text, " Not printed: lp could not be started (%s) ",
                    std::strerror(r.detail));
      return text;
    case files::PrintStatus::data_refused:
      return " Not printed: the print queue stopped taking data ";
    case files::PrintStatus::queue_failed:
      // The queue's own words win; the bare status is shown only when there are none.
      if (!r.error.empty()) {
        std::snprintf(text, sizeof text, " Not printed: %s ", r.error.c_str());
      } else {
        std::snprintf(text, sizeof text, " Not printed: lp ended with status %d ", r.detail);
      }
      return text;
    case files::PrintStatus::queued:
      std::snprintf(text, sizeof text, " Queued, not printed yet: request id %s ",
                    r.request_id.c_str());
      return text;
  }
  // Reached only by a status outside the cases above, which then reads like ok.
  return {};
}

// The two clock readings enclose open, writes and commit, so the time includes what the queue
// needs to take the job, not just the handing over of the blocks.
PrintSent send_print_load(const settings::SettingsRecord& record, const void* block) {
  PrintSent sent;
  sent.blocks = print_block_count(record);
  sent.began = files::read_clocks();
  files::PrinterDevice printer;
  std::int64_t bytes = 0;
  if (printer.open()) {
    // A refused block does not end the loop: the rest are still tried, and bytes counts only those
    // taken. With the default 50 blocks all taken, 50 * 10240 plus the form feed gives 512001.
    for (std::uint32_t k = 1; k <= sent.blocks; ++k)
      if (printer.write(block, kBlockSize)) bytes += static_cast<std::int64_t>(kBlockSize);
    if (printer.write(&kFormFeed, 1)) bytes += 1;
  }
  // Called even when open() failed: the commit's result alone decides accepted and the text shown,
  // while the writes' results reach only bytes.
  const files::PrintResult result = printer.commit();
  sent.ended = files::read_clocks();
  sent.bytes = bytes;
  sent.accepted = result.ok();
  sent.shown = print_failure_text(result);
  sent.message = sent.shown;
  // The screen's text has a blank at each end; the record keeps the sentence.
  while (!sent.message.empty() && sent.message.front() == ' ') sent.message.erase(0, 1);
  while (!sent.message.empty() && sent.message.back() == ' ') sent.message.pop_back();
  return sent;
}

namespace {
// The reads-per-write prompt: a 48-column frame in a 49-column window, whose
// last column stays free.
constexpr std::array<screen::BoxText, 2> kReadsPromptTexts{{
    {2, 5, "Enter number of reads to every write"},
    {3, 5, "Default is 2 reads to every write"},
}};
constexpr screen::Box kReadsPrompt{10, 27, 15, 75, screen::kRed, screen::kWhite, kReadsPromptTexts,
                                   48};
}  // namespace

LoadOutcome timed_load(const LoadKind& kind, TimedFace& face) {
  PosixRunFiles files(face.st);
  return run_kind_load(files, kind, face);
}

namespace {
// A timed run at the interactive station: ESC stops it, the screens show it.
LoadOutcome run_at_screen(settings::Station& st, measure::IntervalTimer& timer,
                          const LoadItem& item,
                          std::int16_t reads_per_write = kDefaultReadsPerWrite) {
  // Screen, recorder and run are made anew for each load, so no state carries over from one run to
  // the next.
  LoadScreen screen(st);
  LoadRecorder recorder(st);
  LoadRun run;
  TimedFace face{st, timer, StopSource::keys(st.con), screen, recorder, run, reads_per_write};
  return timed_load(*item.kind, face);
}
}  // namespace

LoadOutcome network_speed_load(settings::Station& st, measure::IntervalTimer& timer) {
  screen::Console& con = st.con;
  screen::draw_box(con, kReadsPrompt);
  // The prompt's texts stand in rows 2 and 3 from column 5, so the digits are echoed right below
  // them.
  con.set_position(4, 5);
  const std::int16_t reads_per_write = read_reads_per_write(con);
  return run_at_screen(st, timer, kLoadItems[kNetworkItem], reads_per_write);
}

LoadOutcome disk_access_load(settings::Station& st, measure::IntervalTimer& timer) {
  return run_at_screen(st, timer, kLoadItems[kDiskItem]);
}

// The timer is unused: this load ends when its blocks are sent, not after a set time.
LoadOutcome print_server_load(settings::Station& st, measure::IntervalTimer&) {
  const LoadItem& item = kLoadItems[kPrintItem];
  screen::Console& con = st.con;

  show_working(st, item);
  files::TransferBuffer buffer(files::alloc_transfer_buffer(kBlockSize));
  if (!buffer) {
    // A key first: the main screen's repaint would cover the message at once.
    con.std_write(kNoMemory);
    con.read_key();
    return LoadOutcome::leave;
  }
  st.con.set_title(load_title(st, *item.kind, "Sending"));
  con.present();  // "Sending" stands while lp takes the data
  LoadRecorder recorder(st);
  // Done before the send, so that it falls outside the interval send_print_load measures.
  recorder.probe();
  const PrintSent sent = send_print_load(st.settings, buffer.get());
  buffer.reset();
  // A refused job is recorded too. Failing to record is reported apart from failing to print, as
  // either can happen alone.
  const RecordOutcome recorded = recorder.record_print(sent);

  const std::string not_recorded = not_recorded_text(recorded);
  if (!sent.accepted) {
    con.std_write("\n");
    con.std_write(sent.shown);
    if (!not_recorded.empty()) {
      con.std_write("\n");
      con.std_write(not_recorded);
    }
  } else if (!not_recorded.empty()) {
    show_below_box(st, not_recorded);
  }
  // The title tells only whether the queue took the job; a failed record does not change it.
  st.con.set_title(
      load_title(st, *item.kind, sent.accepted ? "--Done--, sent" : "--Done--, not printed"));
  finish_load(st);
  return LoadOutcome::stay;
}

LoadOutcome directory_access_load(settings::Station& st, measure::IntervalTimer& timer) {
  return run_at_screen(st, timer, kLoadItems[kDirectoryItem]);
}

}  // namespace karvold::load
