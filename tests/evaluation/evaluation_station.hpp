// tests/evaluation/evaluation_station.hpp - one evaluation station for the
// evaluation tests: a temporary directory as the shared one (or a directory
// the test gives), the test root "root" in the temporary one, the scripted
// console, the station, the timer and the evaluation state, and what the
// tests read back from them.
#pragma once
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <initializer_list>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "evaluation/evaluation_menu.hpp"
#include "screen/scripted/scripted_console.hpp"
#include "support/record.hpp"
#include "support/temp_dir.hpp"

namespace karvold::testing {

struct EvaluationStation {
  TempDir tmp;
  int shared_fd = -1;  // the directory `shared_subdir` names, when one does
  screen::ScriptedConsole con;
  settings::Station st;
  measure::IntervalTimer timer;
  evaluation::Evaluation ev{timer};

  EvaluationStation() : st(con, tmp.dir()) { make_root(); }
  // `shared` as the shared directory; the test root stays in `tmp`.
  explicit EvaluationStation(const files::SharedDir& shared) : st(con, shared) { make_root(); }
  // The directory `shared_subdir` of `tmp` (made here) as the shared one.
  explicit EvaluationStation(const char* shared_subdir)
      : st(con, files::SharedDir(open_subdir(shared_subdir))) {
    make_root();
  }
  ~EvaluationStation() {
    if (shared_fd >= 0) ::close(shared_fd);
  }
  EvaluationStation(const EvaluationStation&) = delete;
  EvaluationStation& operator=(const EvaluationStation&) = delete;

  // "file.ini" in the shared directory at `path` with these fields set.
  static void write_settings_file(const std::string& path,
                                  std::initializer_list<std::pair<int, std::string_view>> fields) {
    const std::string image = file_image(record_with(fields));
    FILE* f = std::fopen((path + "/file.ini").c_str(), "wb");
    ASSERT_NE(f, nullptr) << path;
    std::fwrite(image.data(), 1, image.size(), f);
    std::fclose(f);
  }

  // A whole test: `comment` typed, F10, the final key.
  void run_test(const std::string& comment = {}) {
    con.keys(comment).extended(screen::kScanF10).key('k');
    evaluation::evaluation_test(st, ev);
  }

  // The test root's names, sorted.
  std::vector<std::string> root_names() const {
    std::vector<std::string> out;
    for (const auto& e : std::filesystem::directory_iterator(tmp.file("root")))
      out.push_back(e.path().filename().string());
    std::sort(out.begin(), out.end());
    return out;
  }

  void make_root() {
    if (::mkdir(tmp.file("root").c_str(), 0755) != 0) ADD_FAILURE() << "no test root";
    ev.test_root = tmp.file("root");
  }
  int open_subdir(const char* name) {
    ::mkdir(tmp.file(name).c_str(), 0777);
    shared_fd = ::open(tmp.file(name).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    return shared_fd;
  }

  // The screen's rows, each ended by `row_end`; with none, a text that runs
  // on from one row to the next reads whole.
  std::string screen_text(std::string_view row_end = "\n") const {
    std::string all;
    for (int r = 1; r <= screen::kRows; ++r) (all += con.row_text(r)) += row_end;
    return all;
  }
};

}  // namespace karvold::testing
