// tests/share/scenario.hpp - one benchmark run between three real stations,
// written once for any place the stations share: a local directory or the
// views of a network file system. Station 1 times, stations 2 and 3 load.
#pragma once
#include <atomic>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "tmux_stations.hpp"

namespace karvold::testing {

struct StationSite {
  std::string label;                      // for messages
  std::vector<std::string> station_dirs;  // each station's current directory, 3 of them
  std::string server_dir;                 // the shared directory as the server holds it
  std::string root_dir;                   // where the test file lands, as the server holds it
};

// Names in a directory (no . and ..), sorted; empty when it cannot be read.
std::vector<std::string> list_dir(const std::string& dir);
std::vector<std::string> numbered_names(const std::string& dir);  // "2", "17", ...
std::string read_file(const std::string& path);
bool file_exists(const std::string& path);
// The mount point of the file system holding `dir` (what the program takes
// for the drive root when it may create files there).
std::string mount_root(const std::string& dir);

// The lines of a station's "loadN.jsonl" of kind "load", in order. Every line
// of the file must be whole JSON (a clock line or a record); a test fails
// on any other.
std::vector<nlohmann::json> load_records(const std::string& path);
// A steady-clock moment on this machine's real-time clock, in seconds since
// 1970 (the server of the share tests is this machine).
double real_seconds(Clock::time_point t);
// Seconds since 1970 of a record's "YYYY-MM-DDTHH:MM:SS.mmmZ"; NaN when absent.
double record_seconds(const nlohmann::json& j, const char* key);

// Watches the server's copy of the shared directory for the two run flags,
// keeping the moment each was first seen.
class FlagWatch {
 public:
  explicit FlagWatch(std::string dir);
  ~FlagWatch();
  std::optional<Clock::time_point> started() const { return get(srt_); }
  std::optional<Clock::time_point> finished() const { return get(fin_); }

 private:
  static std::optional<Clock::time_point> get(const std::atomic<long long>& v);
  std::string dir_;
  std::atomic<bool> stop_{false};
  std::atomic<long long> srt_{-1}, fin_{-1};
  std::thread thread_;
};

// The steps of the run. Every step asserts; call them with
// ASSERT_NO_FATAL_FAILURE.
class Benchmark {
 public:
  Benchmark(StationSite site, std::string binary);

  const StationSite& site() const { return site_; }
  Station& station(int n) { return *stations_.at(static_cast<std::size_t>(n - 1)); }

  // Starts stations 1, 2, 3 one after another; each takes the next number.
  void start_stations();
  // Station 1, FILE: evaluator, LAN, 1 MB test file, load stations wait 'Y'.
  void set_settings();
  // Station 2: network speed load (2 reads per write); station 3: directory
  // access load. Both left showing "Waiting".
  void start_loads();
  // Station 1: EVALUATION TEST, a comment, F10.
  void start_test();
  // Waits until a load station shows "Running" (or has gone on to "--Done--").
  void expect_running(int n, std::chrono::milliseconds within);
  // Waits for "--Done--" on a load station and returns its screen then.
  Rows expect_done(int n, std::chrono::milliseconds within);
  // Dismisses "--Done--", leaves the load menu and the program with ESC.
  void leave_load_station(int n);
  // ESC at the main menu: the program ends with status 0.
  void expect_clean_exit(int n);

  static constexpr const char* kComment = "three stations";
  static constexpr const char* kEvaluator = "Share Tester";
  static constexpr const char* kLan = "loopback";

  std::vector<std::string> root_numbers_before;  // numbered names in the root before the run

 private:
  StationSite site_;
  std::string binary_;
  std::vector<std::unique_ptr<Station>> stations_;
};

// The whole run and its checks: counts, timing of the switches, the report,
// nothing left behind, clean exits.
void run_full_benchmark(const StationSite& site, const std::string& binary);

// After a station's end: its screen cleared, its terminal in the usual modes.
void expect_terminal_restored(const Station& s);

// Checks one results block of "timed.dat" as written by a fresh file.
void expect_one_report_block(const std::string& bytes);

}  // namespace karvold::testing
