// evaluation/evaluation_test.cpp - the comment entry, the test file, the
// twelve measurements and the wind-up. Between a start mark and a stop mark
// there are only the transfers (and, in a random pass, the generator step that
// forms the offset): every set-up comes before the start mark, every check,
// computation and screen update after the stop mark.
#include "evaluation/evaluation_test.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string_view>

#include "evaluation/report.hpp"
#include "evaluation/result_panels.hpp"
#include "files/drive_root.hpp"
#include "files/temp_files.hpp"
#include "screen/blocks.hpp"
#include "settings/coordination.hpp"
#include "settings/field_editor.hpp"

namespace karvold::evaluation {

namespace {

// Names written in the EVALUATION TEST box after each measurement.
constexpr std::array<std::string_view, 4> kOperationNames{"Sequential Write ", "Sequential Read ",
                                                          "Random Read     ", "Random Write    "};

constexpr const char* kNoMemory = " Not enough memory to run test looking for 16K \n";
constexpr const char* kNoName = "problem creating new filename";
constexpr const char* kOpenProblem = " Problem with opening file";

// The EVALUATION TEST box and the comment box, screen rectangles.
constexpr screen::Rect kTestBox{3, 32, 8, 67};
constexpr screen::Rect kCommentBox{10, 17, 13, 60};
constexpr int kBoxInner = 34;  // columns inside the EVALUATION TEST box's frame

constexpr FieldEditor kEditor = settings::edit_field;

struct BufferFree {
  void operator()(void* p) const { files::free_transfer_buffer(p); }
};
using Buffer = std::unique_ptr<void, BufferFree>;

// The test file: its directory (held open for the signal handler's unlink),
// its name and handle, and its slot in the temporary-file registry.
struct TestFile {
  files::Fd root;
  files::Fd fd;
  char name[16] = {};
  int slot = -1;
  bool direct = false;

  void close_and_delete() {
    fd.close();
    ::unlinkat(root.get(), name, 0);
    files::release_temp_file(slot);
    slot = -1;
  }
};

// How one measurement ended: got is the last transfer's result; a value other
// than the block size means that transfer failed (-1, error in `error`) or
// moved fewer bytes.
struct Outcome {
  bool complete = true;
  ssize_t got = 0;
  int error = 0;
  off_t offset = 0;  // of the failed transfer
};

// One measurement. The loops are plain loops over the system calls, each
// result tested with one compare.
Outcome measure(screen::Console& con, IntervalTimer& timer, int fd, void* buf, std::int32_t block,
                std::int32_t size, int op) {
  const auto ub = static_cast<std::size_t>(block);
  const auto sb = static_cast<ssize_t>(block);
  ssize_t got = sb;
  std::int32_t p = 0;
  Random rng;
  switch (op) {
    case kSequentialWrite:
      ::lseek(fd, 0, SEEK_SET);
      con.present();
      timer.mark_start();
      for (; p < size; p += block) {
        got = ::write(fd, buf, ub);
        if (got != sb) break;
      }
      timer.mark_stop();
      break;
    case kSequentialRead:
      ::lseek(fd, 0, SEEK_SET);
      con.present();
      timer.mark_start();
      for (; p < size; p += block) {
        got = ::read(fd, buf, ub);
        if (got != sb) break;
      }
      timer.mark_stop();
      break;
    case kRandomRead: {
      rng.seed_random(kRandomSeed);
      const std::int32_t n = size / block;
      const std::int32_t span = size - block;
      con.present();
      timer.mark_start();
      for (std::int32_t i = 0; i < n; ++i) {
        p = random_offset(block, span, rng.next_random());
        got = ::pread(fd, buf, ub, p);
        if (got != sb) break;
      }
      timer.mark_stop();
      break;
    }
    case kRandomWrite: {
      rng.seed_random(kRandomSeed);
      const std::int32_t n = size / block;
      const std::int32_t span = size - block;
      con.present();
      timer.mark_start();
      for (std::int32_t i = 0; i < n; ++i) {
        p = random_offset(block, span, rng.next_random());
        got = ::pwrite(fd, buf, ub, p);
        if (got != sb) break;
      }
      timer.mark_stop();
      break;
    }
    default:
      break;
  }
  const int error = errno;
  if (got == sb) return Outcome{};
  return Outcome{false, got, error, p};
}

// A direct transfer that the kernel cut short (a file size limit inside a
// block) fails as misaligned. One ordinary retry of the same transfer, after
// the measurement and on a file about to be deleted, gives the real reason.
void explain_direct_failure(int fd, void* buf, std::int32_t block, int op, Outcome& o) {
#ifdef O_DIRECT
  if (o.got >= 0 || o.error != EINVAL) return;
  const int fl = ::fcntl(fd, F_GETFL);
  if (fl < 0 || !(fl & O_DIRECT) || ::fcntl(fd, F_SETFL, fl & ~O_DIRECT) != 0) return;
  const auto n = static_cast<std::size_t>(block);
  const bool write = op == kSequentialWrite || op == kRandomWrite;
  const ssize_t got = write ? ::pwrite(fd, buf, n, o.offset) : ::pread(fd, buf, n, o.offset);
  if (got < 0)
    o.error = errno;
  else if (got < static_cast<ssize_t>(n))
    o.got = got;
#else
  (void)fd, (void)buf, (void)block, (void)op, (void)o;
#endif
}

// One line inside the EVALUATION TEST box's frame, cut or padded to its width.
void box_line(screen::Console& con, int row, const char* text) {
  con.set_position(row, 2);
  con.std_printf("%-*.*s", kBoxInner, kBoxInner, text);
}

// A failed or short transfer: the run is stopped and reported, never counted.
void stop_on_fault(settings::Station& st, TestFile& file, Buffer& buffer, std::int32_t block,
                   int op, const Outcome& o) {
  screen::Console& con = st.con;
  settings::flag_op(st.dir, 2);
  file.close_and_delete();
  buffer.reset();
  settings::flag_op(st.dir, 3);

  screen::open_window(con, kTestBox.top, kTestBox.left, kTestBox.bottom, kTestBox.right, 4, 15);
  char line[96];
  box_line(con, 2, "Test stopped: a transfer failed");
  std::string_view name = kOperationNames[static_cast<std::size_t>(op)];
  while (!name.empty() && name.back() == ' ') name.remove_suffix(1);
  std::snprintf(line, sizeof line, "%.*s, %d byte blocks", static_cast<int>(name.size()),
                name.data(), block);
  box_line(con, 3, line);
  if (o.got < 0)
    box_line(con, 4, std::strerror(o.error));
  else {
    std::snprintf(line, sizeof line, "Only %zd of %d bytes moved", o.got, block);
    box_line(con, 4, line);
  }
  box_line(con, 5, "No report written. Press a key.");
  // "Running" stood on the bottom border; give the border back.
  con.set_position(6, 15);
  for (int i = 0; i < 7; ++i) con.std_glyph(screen::kHLine);
  con.read_key();
  settings::flag_op(st.dir, 4);
}

files::Fd open_root(const settings::Station& st, const Evaluation& ev) {
  if (ev.test_root.empty()) return files::open_drive_root(st.dir);
  return files::Fd(::open(ev.test_root.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
}

enum class Made { ok, no_name, open_failed };

// Where the shared directory is itself the root (stations started in the
// mount point), a test file named 2 would be the very file that station 2
// opens as its private load file, without exclusion, and writes and deletes
// during the test. Station numbers stop at 1000, so there the names start
// above them.
int first_test_number(const settings::Station& st, const Evaluation& ev, int root_fd) {
  struct stat root, shared;
  const bool same = ::fstat(root_fd, &root) == 0 && ::fstatat(st.dir.fd(), ".", &shared, 0) == 0 &&
                    root.st_dev == shared.st_dev && root.st_ino == shared.st_ino;
  return same ? std::max(ev.next_test_number, kFirstTestNumberInSharedDir) : ev.next_test_number;
}

// The first free decimal name from next_test_number upwards, created
// exclusively: a name taken meanwhile moves on to the next number.
Made make_test_file(const settings::Station& st, Evaluation& ev, TestFile& file, int& error) {
  file.root = open_root(st, ev);
  if (!file.root.ok()) {
    error = errno;
    return Made::open_failed;
  }
  const files::SharedDir root(file.root.get());
  for (int n = first_test_number(st, ev, file.root.get()); n <= kLastTestNumber; ++n) {
    std::snprintf(file.name, sizeof file.name, "%d", n);
    files::ServerFile f = files::open_server_file(root, file.name, {512, 4096, 16384}, O_EXCL);
    if (f.fd.ok()) {
      file.fd = std::move(f.fd);
      file.direct = f.direct;
      file.slot = files::hold_temp_file(file.root.get(), file.name, file.fd.get());
      ev.next_test_number = n + 1;
      return Made::ok;
    }
    if (errno != EEXIST) {
      error = errno;
      return Made::open_failed;
    }
  }
  return Made::no_name;
}

void show_result(screen::Console& con, std::int32_t block, int op, float e, float rate) {
  if (op == kSequentialWrite) {
    con.set_position(2, 17);
    con.std_printf("%d", block);
  }
  con.set_position(3, 19);
  con.std_write(kOperationNames[static_cast<std::size_t>(op)]);
  con.set_position(4, 24);
  con.std_printf("%.4f", static_cast<double>(e * 0.001f));
  con.set_position(5, 23);
  con.std_printf("%.4f", static_cast<double>(rate * 0.001f));
}

void show_averages(screen::Console& con, const Averages& a) {
  con.set_position(2, 2);
  con.std_printf("Read  Average %-10.4f          ", static_cast<double>(a.read));
  con.set_position(3, 2);
  con.std_printf("Write Average %-10.4f          ", static_cast<double>(a.write));
  con.set_position(4, 2);
  con.std_printf("TOTAL Average %-10.4f          ", static_cast<double>(a.total));
  con.set_position(5, 2);
  con.std_printf("%34s", "");
}

void open_test_box(screen::Console& con, int background) {
  screen::open_window(con, kTestBox.top, kTestBox.left, kTestBox.bottom, kTestBox.right, background,
                      15);
}

}  // namespace

std::int32_t test_file_size(const settings::SettingsRecord& record) {
  const int mb = std::clamp<int>(record.number(settings::timed_file_size), 0, 32);
  return static_cast<std::int32_t>(mb) * 1048576;
}

float transfer_rate(std::int32_t file_size, float elapsed) {
  const float d = elapsed == 0.0f ? 1.0f : elapsed;
  return static_cast<float>(static_cast<std::int32_t>(file_size * 8)) / d;
}

Averages screen_averages(const Matrix& t, std::int32_t file_size) {
  float s[4];
  for (std::size_t op = 0; op < 4; ++op) s[op] = 1.0f + t[0][op] + t[1][op] + t[2][op];
  // file size x 96 leaves the 32-bit range from 22 MB on.
  const auto six = static_cast<float>(static_cast<std::int64_t>(file_size) * 48);
  const auto twelve = static_cast<float>(static_cast<std::int64_t>(file_size) * 96);
  Averages a;
  a.write = six / (s[3] + s[0]) * 0.001f;
  a.read = six / (s[1] + s[2]) * 0.001f;
  a.total = twelve / (s[1] + s[3] + s[2] + s[0]) * 0.001f;
  return a;
}

bool enter_comment(settings::Station& st, FieldEditor edit) {
  for (;;) {
    st.con.set_cursor_shape(screen::kCursorBlock);
    const std::int16_t r = edit(st, 3, 2, 40, settings::workstation_comment);
    st.con.set_cursor_shape(screen::kCursorHidden);
    if (r == settings::kEditEsc) return false;
    if (r == settings::kEditF10) return true;
  }
}

void evaluation_test(settings::Station& st, Evaluation& ev) {
  screen::Console& con = st.con;
  settings::load_settings(st, false);

  screen::open_window(con, kCommentBox.top, kCommentBox.left, kCommentBox.bottom, kCommentBox.right,
                      0, 15);
  con.clear_window();
  screen::draw_frame(con, 10, 1, 13, 43);
  con.set_position(2, 5);
  con.write_text("Workstation Comment Line");
  con.set_position(4, 9);
  con.write_text("F10 - continue : ESC - Quit");
  if (!enter_comment(st, kEditor)) return;

  screen::open_window(con, kCommentBox.top, kCommentBox.left, kCommentBox.bottom, kCommentBox.right,
                      1, 15);
  con.clear_window();
  open_test_box(con, 0);
  screen::show_running(con, 6, 15, 31);

  const std::int32_t size = test_file_size(st.settings);

  Buffer buffer(ev.alloc_buffer(kTransferBufferSize));
  if (!buffer) {
    con.std_write(kNoMemory);
    con.read_key();
    return;
  }

  TestFile file;
  int error = 0;
  switch (make_test_file(st, ev, file, error)) {
    case Made::ok:
      break;
    case Made::no_name:
      con.std_write(kNoName);
      con.read_key();
      return;
    case Made::open_failed:
      // Standard error reaches the screen at the cursor, like standard output.
      // The create was exclusive, so no file of ours is left to delete.
      con.std_write(kOpenProblem);
      con.std_write(": ");
      con.std_write(std::strerror(error));
      con.std_write("\n");
      buffer.reset();
      con.read_key();
      return;
  }
  ev.last_test_file = file.name;
  ev.last_direct = file.direct;

  settings::flag_op(st.dir, 1);

  for (std::size_t b = 0; b < block_sizes.size(); ++b) {
    const std::int32_t block = block_sizes[b];
    open_test_box(con, 4);
    for (int op = 0; op < 4; ++op) {
      Outcome o = measure(con, ev.timer, file.fd.get(), buffer.get(), block, size, op);
      if (!o.complete) {
        explain_direct_failure(file.fd.get(), buffer.get(), block, op, o);
        stop_on_fault(st, file, buffer, block, op, o);
        return;
      }
      const float e = ev.timer.elapsed_ms();
      ev.time_matrix[b][static_cast<std::size_t>(op)] = e;
      const float rate = transfer_rate(size, e);
      show_result(con, block, op, e, rate);
      ev.rate_matrix[b][static_cast<std::size_t>(op)] = rate;
    }
    show_block_panel(con, ev, static_cast<int>(b));
  }

  settings::flag_op(st.dir, 2);
  file.close_and_delete();
  buffer.reset();
  settings::flag_op(st.dir, 3);

  open_test_box(con, 7);
  screen::show_done(con, 6, 15, 31);
  const Averages averages = screen_averages(ev.time_matrix, size);
  open_test_box(con, 4);
  show_averages(con, averages);
  con.console_char(7);
  con.console_char(7);
  append_report(st, ev);
  con.read_key();
  settings::flag_op(st.dir, 4);
}

}  // namespace karvold::evaluation
