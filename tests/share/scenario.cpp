// tests/share/scenario.cpp - the three-station benchmark run and its checks.
#include "scenario.hpp"

#include <dirent.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <fstream>
#include <regex>
#include <sstream>

namespace karvold::testing {

using namespace std::chrono_literals;

// Drives three karvold stations through one whole benchmark and checks their screens, the files
// they leave and how soon they react to the flag files. run_full_benchmark calls the Benchmark
// steps in a fixed order: start the stations, save the settings, set two loads waiting, then start
// the test on station 1. Meanwhile a FlagWatch thread notes when flag.srt and flag.fin appear, and
// the main thread holds screen changes and recorded times against those moments. The remaining
// functions read files, directories, records and clocks for these checks.
std::vector<nlohmann::json> load_records(const std::string& path) {
  std::vector<nlohmann::json> out;
  std::istringstream in(read_file(path));
  std::string line;
  int n = 0;
  while (std::getline(in, line)) {
    ++n;
    // Parsed without exceptions, so a broken line is reported with its number and the lines after
    // it are still read.
    const auto j = nlohmann::json::parse(line, nullptr, false);
    EXPECT_FALSE(j.is_discarded()) << path << ":" << n << ": " << line;
    if (j.is_discarded()) continue;
    EXPECT_TRUE(j.value("kind", "") == "load" || j.value("kind", "") == "clock")
        << path << ":" << n;
    // Clock records are accepted but left out, so callers can count runs by the size of the
    // result.
    if (j.value("kind", "") == "load") out.push_back(j);
  }
  return out;
}

// Converts a Clock moment to seconds since the Unix epoch by taking its age off the present
// wall-clock time: with the wall clock at 1000.0 and t 2.5 s ago the result is 997.5. The records
// carry UTC times, so flag moments need this before the two can be compared.
double real_seconds(Clock::time_point t) {
  const auto now_real = std::chrono::system_clock::now();
  const auto now = Clock::now();
  return std::chrono::duration<double>(now_real.time_since_epoch()).count() -
         std::chrono::duration<double>(now - t).count();
}

// Returns NaN for a key that is missing, not a string or not in the expected form. Comparisons
// with NaN are false, so a range check on it fails and cannot pass by accident. The fraction
// counts as milliseconds and needs its three digits: .250 adds 0.25 s.
double record_seconds(const nlohmann::json& j, const char* key) {
  if (!j.contains(key) || !j[key].is_string()) return std::nan("");
  std::tm tm{};
  int ms = 0;
  const std::string s = j[key].get<std::string>();
  if (std::sscanf(s.c_str(), "%d-%d-%dT%d:%d:%d.%dZ", &tm.tm_year, &tm.tm_mon, &tm.tm_mday,
                  &tm.tm_hour, &tm.tm_min, &tm.tm_sec, &ms) != 7)
    return std::nan("");
  // struct tm counts years from 1900 and months from 0; timegm then reads the fields as UTC, where
  // mktime would apply the local time zone.
  tm.tm_year -= 1900;
  tm.tm_mon -= 1;
  return static_cast<double>(::timegm(&tm)) + ms / 1000.0;
}

// Sorted because readdir promises no order and callers compare the result with a fixed list. A
// directory that cannot be opened looks the same as an empty one.
std::vector<std::string> list_dir(const std::string& dir) {
  std::vector<std::string> names;
  DIR* d = opendir(dir.c_str());
  if (!d) return names;
  while (dirent* e = readdir(d)) {
    std::string n = e->d_name;
    if (n != "." && n != "..") names.push_back(n);
  }
  closedir(d);
  std::sort(names.begin(), names.end());
  return names;
}

// Keeps names made of digits alone; in /proc these are the process ids. The order is that of text,
// so "10" comes before "2".
std::vector<std::string> numbered_names(const std::string& dir) {
  std::vector<std::string> out;
  for (auto& n : list_dir(dir))
    if (!n.empty() && std::all_of(n.begin(), n.end(), [](char c) { return c >= '0' && c <= '9'; }))
      out.push_back(n);
  return out;
}

// A file that cannot be opened reads as an empty string, which lets polling callers treat it as
// not ready yet. Binary mode keeps CR and NUL bytes as they are.
std::string read_file(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

// lstat does not follow links, so a dangling symbolic link counts as existing.
bool file_exists(const std::string& path) {
  struct stat st;
  return lstat(path.c_str(), &st) == 0;
}

// Climbs from dir while the parent has the same device number, and returns the last directory that
// does. If /mnt/a is on one device and /mnt on another, /mnt/a/b gives /mnt/a. A path that cannot
// be resolved comes back unchanged.
std::string mount_root(const std::string& dir) {
  char buf[PATH_MAX];
  if (!realpath(dir.c_str(), buf)) return dir;
  // The climb cuts the path at its last slash, which yields the true parent only once links and
  // ".." are resolved.
  std::string cur = buf;
  struct stat st;
  if (stat(cur.c_str(), &st) != 0) return cur;
  while (cur != "/") {
    std::string parent = cur.substr(0, cur.find_last_of('/'));
    // Cutting "/tmp" at its only slash leaves nothing, which stands for the root.
    if (parent.empty()) parent = "/";
    struct stat pst;
    if (stat(parent.c_str(), &pst) != 0 || pst.st_dev != st.st_dev) break;
    cur = parent;
  }
  return cur;
}

// The thread starts in the constructor body, when the members it uses are already initialised. It
// looks about once a millisecond and keeps the first sighting of each flag, so the moment stays
// known after the file is removed. A negative value means not seen.
FlagWatch::FlagWatch(std::string dir) : dir_(std::move(dir)) {
  thread_ = std::thread([this] {
    auto give_up = Clock::now() + 10min;  // bounded even if nobody stops it
    const std::string srt = dir_ + "/flag.srt", fin = dir_ + "/flag.fin";
    while (!stop_ && Clock::now() < give_up) {
      // Taken before the look-ups, so the stored moment is not later than the sighting itself and
      // the delays measured from it are not understated.
      long long now = Clock::now().time_since_epoch().count();
      if (srt_ < 0 && file_exists(srt)) srt_ = now;
      if (fin_ < 0 && file_exists(fin)) fin_ = now;
      std::this_thread::sleep_for(1ms);
    }
  });
}

FlagWatch::~FlagWatch() {
  // Has to come before join, which would otherwise wait for the ten-minute limit.
  stop_ = true;
  thread_.join();
}

std::optional<Clock::time_point> FlagWatch::get(const std::atomic<long long>& v) {
  // Loaded once, so the test and the conversion use the same value while the thread may be
  // writing.
  long long t = v;
  if (t < 0) return std::nullopt;
  return Clock::time_point(Clock::duration(t));
}

namespace {

constexpr const char* kMainTitle = "Ostrane Karvold Benchmark Series 3.03";
constexpr int kStatusRow = 8;  // the load menu box's bottom border

bool status_is(const Rows& r, std::string_view word) {
  return row_has(r, kStatusRow, word);
}

// Waits until `pred` holds on each of `stations`, polling them in turn so
// that each one's moment is seen as soon as it happens. Returns the moments
// (nullopt for a station that never got there before `deadline`).
std::vector<std::optional<Clock::time_point>> first_seen(
    std::vector<Station*> stations, const std::function<bool(const Rows&)>& pred,
    Clock::time_point deadline) {
  std::vector<std::optional<Clock::time_point>> seen(stations.size());
  for (;;) {
    bool all = true;
    for (std::size_t i = 0; i < stations.size(); ++i) {
      // A station already seen is not looked at again: its first moment stands even if the screen
      // changes later.
      if (seen[i]) continue;
      if (pred(stations[i]->screen()))
        seen[i] = Clock::now();
      else
        all = false;
    }
    // The deadline is checked after a full pass, so each station is looked at once even when the
    // deadline has already gone by.
    if (all || Clock::now() >= deadline) return seen;
    std::this_thread::sleep_for(10ms);
  }
}

double seconds(Clock::duration d) {
  return std::chrono::duration<double>(d).count();
}

}  // namespace

Benchmark::Benchmark(StationSite site, std::string binary)
    : site_(std::move(site)), binary_(std::move(binary)) {
  // Noted before a station starts, so that the end of the run can tell new numbered names in the
  // root from older ones.
  root_numbers_before = numbered_names(site_.root_dir);
}

void Benchmark::start_stations() {
  // One at a time: each station has to be up with its number taken before the next starts, which
  // is what ties station n to number n.
  for (int n = 1; n <= 3; ++n) {
    SCOPED_TRACE("station " + std::to_string(n));
    stations_.push_back(std::make_unique<Station>(
        "st" + std::to_string(n), site_.station_dirs.at(static_cast<std::size_t>(n - 1)), binary_));
    ASSERT_TRUE(station(n).wait_for_text(kMainTitle, 10s)) << dump(station(n).screen());
    // "number.ini" holds the number just taken, then a NUL.
    std::string counter = read_file(site_.server_dir + "/number.ini");
    // Guards the two index reads that follow.
    ASSERT_GE(counter.size(), 2u);
    EXPECT_EQ(counter[0], static_cast<char>('0' + n));
    EXPECT_EQ(counter[1], '\0');
    EXPECT_FALSE(file_exists(site_.server_dir + "/getnum.hld"));
  }
}

void Benchmark::set_settings() {
  Station& s = station(1);
  s.keys({"f", "Enter"});
  ASSERT_TRUE(s.wait_for_text("F10 - Save : ESC - Quit", 5s)) << dump(s.screen());
  // The dialog starts in the wait flag, then Enter walks name, LAN, size.
  s.type("Y");
  s.keys({"Enter"});
  s.type(kEvaluator);
  s.keys({"Enter"});
  s.type(kLan);
  s.keys({"Enter"});
  s.type("1");
  s.keys({"F10"});
  ASSERT_TRUE(s.wait_for([](const Rows& r) { return !screen_has(r, "F10 - Save"); }, 5s))
      << dump(s.screen());
  std::string ini;
  auto end = Clock::now() + 5s;
  // The dialog can leave the screen before the save is complete, so this waits for the full 400
  // bytes and for flag.use to go. On a timeout the loop simply ends and the checks below report
  // what is wrong.
  while (Clock::now() < end) {
    ini = read_file(site_.server_dir + "/file.ini");
    if (ini.size() == 400 && !file_exists(site_.server_dir + "/flag.use")) break;
    std::this_thread::sleep_for(20ms);
  }
  ASSERT_EQ(ini.size(), 400u);
  // The settings lie at fixed offsets: evaluator at 0, LAN at 40, the size as text at 80 and the
  // wait flag at 200. Only the beginning of each name field is compared, not what follows it.
  EXPECT_EQ(ini.substr(0, std::string(kEvaluator).size()), kEvaluator);
  EXPECT_EQ(ini.substr(40, std::string(kLan).size()), kLan);
  EXPECT_EQ(ini[80], '1');
  EXPECT_EQ(ini[81], '\0');
  EXPECT_EQ(ini[200], 'Y');
  EXPECT_FALSE(file_exists(site_.server_dir + "/flag.use"));
}

void Benchmark::start_loads() {
  Station& net = station(2);
  net.keys({"l", "Enter"});
  ASSERT_TRUE(net.wait_for_text("Network Speed Load", 5s)) << dump(net.screen());
  net.keys({"Enter"});
  ASSERT_TRUE(net.wait_for_text("Enter number of reads to every write", 5s)) << dump(net.screen());
  // Enter takes the offered number of reads; the later checks count on it being 2.
  net.keys({"Enter"});

  Station& dir = station(3);
  dir.keys({"l", "Enter"});
  ASSERT_TRUE(dir.wait_for_text("Directory Access", 5s)) << dump(dir.screen());
  // One step up from the entry selected on opening has to reach "Directory Access"; the pause lets
  // the move take effect before Enter.
  dir.keys({"Up"});
  std::this_thread::sleep_for(100ms);
  dir.keys({"Enter"});

  // Both loads have to be waiting before the caller starts the test, since their reaction to
  // flag.srt is what gets timed.
  for (int n : {2, 3}) {
    SCOPED_TRACE("station " + std::to_string(n));
    Rows r;
    ASSERT_TRUE(station(n).wait_for([](const Rows& x) { return status_is(x, "Waiting"); }, 5s, &r))
        << dump(r);
  }
  // Waiting creates nothing on the share.
  EXPECT_FALSE(file_exists(site_.server_dir + "/2"));
  // With no flag.srt left over here, the one FlagWatch sees later belongs to this test.
  EXPECT_FALSE(file_exists(site_.server_dir + "/flag.srt"));
}

// Returns once F10 is sent, without waiting for the test to begin. The caller learns of the start
// from its FlagWatch, which therefore has to exist before this call.
void Benchmark::start_test() {
  Station& s = station(1);
  s.keys({"e", "Enter"});
  ASSERT_TRUE(s.wait_for_text("Workstation Comment Line", 5s)) << dump(s.screen());
  s.type(kComment);
  s.keys({"F10"});
}

// "--Done--" counts as well, because a short run may finish between two looks at the screen.
void Benchmark::expect_running(int n, std::chrono::milliseconds within) {
  Rows r;
  ASSERT_TRUE(station(n).wait_for(
      [](const Rows& x) { return status_is(x, "Running") || status_is(x, "--Done--"); }, within,
      &r))
      << "station " << n << "\n"
      << dump(r);
}

// Uses EXPECT because gtest's ASSERT macros need a function returning void; the last screen is
// handed back even when the wait fails.
Rows Benchmark::expect_done(int n, std::chrono::milliseconds within) {
  Rows r;
  EXPECT_TRUE(
      station(n).wait_for([](const Rows& x) { return status_is(x, "--Done--"); }, within, &r))
      << "station " << n << "\n"
      << dump(r);
  return r;
}

void Benchmark::leave_load_station(int n) {
  Station& s = station(n);
  s.keys({"Space"});  // the key that "--Done--" waits for
  std::this_thread::sleep_for(150ms);
  s.keys({"Escape"});  // out of the load menu
  ASSERT_TRUE(s.wait_for([](const Rows& r) { return !screen_has(r, "Network Speed Load"); }, 5s))
      << dump(s.screen());
  ASSERT_NO_FATAL_FAILURE(expect_clean_exit(n));
}

// Expects the station at its main menu, where one Escape ends the program. A load station has to
// leave its load menu first, as leave_load_station does.
void Benchmark::expect_clean_exit(int n) {
  Station& s = station(n);
  s.keys({"Escape"});
  EXPECT_EQ(s.wait_exit(5s), 0) << "station " << n << "\n" << dump(s.screen());
  expect_terminal_restored(s);
}

void expect_terminal_restored(const Station& s) {
  // The exit clears the screen and gives the terminal back in its usual
  // modes: line editing and echo on.
  std::string text;
  // Fifty looks 20 ms apart, about a second, because the exit line and the modes may reach the
  // terminal after the process has ended.
  for (int i = 0; i < 50; ++i) {
    text = s.text();
    if (text.find("[exited ") != std::string::npos && text.find("icanon") != std::string::npos)
      break;
    std::this_thread::sleep_for(20ms);
  }
  SCOPED_TRACE(s.name() + "\n" + text);
  EXPECT_EQ(text.find("Ostrane Karvold"), std::string::npos);
  EXPECT_EQ(text.find("EVALUATION TEST"), std::string::npos);
  // Without "[exited " find returns npos, and substr would throw on it. The minimum turns that
  // into the end of the text, so no words are read and the mode checks fail with a message.
  std::istringstream words(text.substr(std::min(text.find("[exited "), text.size())));
  std::vector<std::string> modes;
  for (std::string w; words >> w;) modes.push_back(w);
  // Whole words are compared because a mode that is off is listed with a leading minus: "-echo"
  // must not pass for "echo".
  for (std::string mode : {"icanon", "echo", "isig", "icrnl"}) {
    EXPECT_TRUE(std::count(modes.begin(), modes.end(), mode)) << mode;
    EXPECT_FALSE(std::count(modes.begin(), modes.end(), "-" + mode)) << mode;
  }
}

void expect_one_report_block(const std::string& bytes) {
  // Text mode: every line end is CR LF, no LF stands alone.
  for (std::size_t i = 0; i < bytes.size(); ++i) {
    if (bytes[i] == '\n') {
      ASSERT_TRUE(i > 0 && bytes[i - 1] == '\r') << "bare LF at byte " << i;
    }
  }
  std::vector<std::string> lines;
  // Empty pieces are kept, even one after a final CR LF: "a" CR LF gives "a" and "". Twenty pieces
  // thus mean 19 line ends, and since the last piece has to hold text, the block ends without one.
  // A second block would raise the count.
  for (std::size_t start = 0;;) {
    std::size_t at = bytes.find("\r\n", start);
    lines.push_back(bytes.substr(start, at == std::string::npos ? std::string::npos : at - start));
    if (at == std::string::npos) break;
    start = at + 2;
  }
  ASSERT_EQ(lines.size(), 20u) << bytes;
  const std::string value = R"(\d+\.\d{4})";
  const std::regex date(
      R"((Sun|Mon|Tue|Wed|Thu|Fri|Sat) (Jan|Feb|Mar|Apr|May|Jun|Jul|Aug|Sep|Oct|Nov|Dec) \d\d \d\d:\d\d:\d\d \d{4})");
  const std::regex row3(
      "(Sequential Write |Sequential Read  |Random Reads     |Random Writes    |"
      "Column Average   )(" +
      value + ") +(" + value + ") +(" + value + ") *");
  const std::regex total("(Read |Write|TOTAL) MBits / Second  (" + value + ") +");
  // A row is matched against re if that is set, and otherwise has to equal text exactly, so an
  // empty text asks for an empty line. Lines count from 0 here and from 1 in failure messages.
  struct Expect {
    std::size_t line;
    std::string text;  // exact text, or empty when `re` decides
    const std::regex* re;
  };
  const std::string header = "                 512 Blocks  4096 Blocks  16384 Blocks";
  const std::vector<Expect> table = {
      {0, "", nullptr},
      {1, "", nullptr},
      {2, "", &date},
      {3, "", nullptr},
      {4, std::string("Evaluator :") + Benchmark::kEvaluator + " ", nullptr},
      {5, std::string("LAN Tested:") + Benchmark::kLan + " ", nullptr},
      {6, "File Size :1 MBytes ", nullptr},
      {7, std::string("Comment   :") + Benchmark::kComment + " ", nullptr},
      {8, header, nullptr},
      {9, "", &row3},
      {10, "", &row3},
      {11, "", &row3},
      {12, "", &row3},
      {13, "", nullptr},
      {14, "", &row3},
      {15, "", nullptr},
      {16, "", &total},
      {17, "", &total},
      {18, "", &total},
      {19, "ALL Times In Megabits per Second", nullptr},
  };
  for (const auto& e : table) {
    SCOPED_TRACE("report line " + std::to_string(e.line + 1) + ": \"" + lines[e.line] + "\"");
    if (e.re) {
      std::smatch m;
      ASSERT_TRUE(std::regex_match(lines[e.line], m, *e.re));
      if (e.re != &date) {
        // Group 1 is the label and the numbers start at group 2. The date is left out because its
        // second group is the month name, on which stod would throw.
        for (std::size_t g = 2; g < m.size(); ++g) EXPECT_GT(std::stod(m[g].str()), 0.0);
      }
      if (e.re == &row3) {
        // The values stand under the header's block sizes.
        EXPECT_EQ(m.position(2), 17);
        EXPECT_EQ(m.position(3), 29);
        EXPECT_EQ(m.position(4), 42);
      }
    } else {
      EXPECT_EQ(lines[e.line], e.text);
    }
  }
  // The patterns accept any of their labels on a line, so these checks pin the first and last row
  // of each group.
  EXPECT_EQ(lines[9].substr(0, 17), "Sequential Write ");
  EXPECT_EQ(lines[12].substr(0, 17), "Random Writes    ");
  EXPECT_EQ(lines[16].substr(0, 5), "Read ");
  EXPECT_EQ(lines[18].substr(0, 5), "TOTAL");
}

void run_full_benchmark(const StationSite& site, const std::string& binary) {
  Benchmark b(site, binary);
  // A failed ASSERT leaves only the function it stands in; this wrapper stops the whole run, since
  // each step builds on the one before.
  ASSERT_NO_FATAL_FAILURE(b.start_stations());
  ASSERT_NO_FATAL_FAILURE(b.set_settings());
  ASSERT_NO_FATAL_FAILURE(b.start_loads());

  // Created after the loads are waiting and before the test starts, so that flag.srt cannot come
  // and go unwatched.
  FlagWatch watch(site.server_dir);
  ASSERT_NO_FATAL_FAILURE(b.start_test());
  std::vector<Station*> loads = {&b.station(2), &b.station(3)};

  // Both load stations switch to "Running" within 2 s of "flag.srt".
  auto limit = Clock::now() + 30s;
  while (!watch.started() && Clock::now() < limit) std::this_thread::sleep_for(5ms);
  ASSERT_TRUE(watch.started()) << "flag.srt never appeared\n" << dump(b.station(1).screen());
  // Watches for 5 s although 2 s is the limit, so a slow station is reported with its real delay
  // and not just as missing.
  auto running = first_seen(
      loads, [](const Rows& r) { return status_is(r, "Running") || status_is(r, "--Done--"); },
      *watch.started() + 5s);
  for (int i = 0; i < 2; ++i) {
    SCOPED_TRACE("station " + std::to_string(i + 2));
    // Also guards the dereference in the next check.
    ASSERT_TRUE(running[static_cast<std::size_t>(i)])
        << dump(loads[static_cast<std::size_t>(i)]->screen());
    EXPECT_LE(seconds(*running[static_cast<std::size_t>(i)] - *watch.started()), 2.0);
  }

  // ... and stop with "--Done--" within 2 s of "flag.fin".
  limit = Clock::now() + 120s;
  while (!watch.finished() && Clock::now() < limit) std::this_thread::sleep_for(5ms);
  ASSERT_TRUE(watch.finished()) << "flag.fin never appeared\n" << dump(b.station(1).screen());
  // The same margin as for the start: up to 5 s of watching, with 2 s allowed.
  auto done = first_seen(
      loads, [](const Rows& r) { return status_is(r, "--Done--"); }, *watch.finished() + 5s);
  for (int i = 0; i < 2; ++i) {
    SCOPED_TRACE("station " + std::to_string(i + 2));
    ASSERT_TRUE(done[static_cast<std::size_t>(i)])
        << dump(loads[static_cast<std::size_t>(i)]->screen());
    EXPECT_LE(seconds(*done[static_cast<std::size_t>(i)] - *watch.finished()), 2.0);
  }

  std::printf(
      "[ %s ] after flag.srt: Running in %.3f s and %.3f s; after flag.fin: --Done-- in %.3f s and "
      "%.3f s\n",
      site.label.c_str(), seconds(*running[0] - *watch.started()),
      seconds(*running[1] - *watch.started()), seconds(*done[0] - *watch.finished()),
      seconds(*done[1] - *watch.finished()));

  // Counts of the form 100k+1: the finish flag is looked up after the 1st,
  // 101st, ... operation, and the count includes the operation just done.
  Rows net = b.station(2).screen(), dir = b.station(3).screen();
  long long writes = number_after(net, "Writes ="), reads = number_after(net, "Reads  =");
  long long total = number_after(dir, "Total =");
  EXPECT_TRUE(screen_has(net, "Read & Write")) << dump(net);
  EXPECT_TRUE(screen_has(net, "Sec = ")) << dump(net);
  EXPECT_TRUE(screen_has(dir, "File Lookup")) << dump(dir);
  EXPECT_TRUE(screen_has(dir, "Sec = ")) << dump(dir);
  ASSERT_GT(writes, 0) << dump(net);
  ASSERT_GT(total, 0) << dump(dir);
  // With 301 writes the remainder is 1, and the reads must then be 602, two for each write.
  EXPECT_EQ(writes % 100, 1) << writes;
  EXPECT_EQ(reads, 2 * writes);
  EXPECT_EQ(total % 100, 1) << total;
  std::printf(
      "[ %s ] network speed load: %lld writes, %lld reads; directory access load: %lld look-ups\n",
      site.label.c_str(), writes, reads, total);

  // Each load station's own file holds its run's record: the counts shown,
  // how it ended, and when it saw the flags in server time (this machine's
  // clock is the server's), within the mapping's uncertainty and the
  // switching times measured above.
  const auto net_records = load_records(site.server_dir + "/load2.jsonl");
  const auto dir_records = load_records(site.server_dir + "/load3.jsonl");
  // Exactly one run per station, which also makes index 0 valid below.
  ASSERT_EQ(net_records.size(), 1u);
  ASSERT_EQ(dir_records.size(), 1u);
  const nlohmann::json& nr = net_records[0];
  const nlohmann::json& dr = dir_records[0];
  EXPECT_EQ(nr["load"], "network");
  EXPECT_EQ(nr["station"], 2);
  EXPECT_EQ(nr["reads_per_write"], 2);
  EXPECT_EQ(nr["counts"]["writes"], writes);
  EXPECT_EQ(nr["counts"]["reads"], reads);
  EXPECT_EQ(dr["load"], "directory");
  EXPECT_EQ(dr["counts"]["total"], total);
  for (const nlohmann::json* r : {&nr, &dr}) {
    SCOPED_TRACE(r->dump());
    EXPECT_EQ((*r)["ended_by"], "finish_flag");
    EXPECT_EQ((*r)["failed_operations"], 0);
    // seconds_shown is compared as text, so the record has to hold the very digits on the screen.
    EXPECT_TRUE(
        screen_has(r == &nr ? net : dir, "Sec = " + (*r)["seconds_shown"].get<std::string>()));
    const double u = (*r)["clock"]["uncertainty_s"].get<double>();
    EXPECT_LT(u, 2.0);
    const double srt = record_seconds((*r)["clock"], "srt_seen_server_utc");
    const double fin = record_seconds((*r)["clock"], "fin_seen_server_utc");
    // A load may see a flag up to 2 s after it appears; u widens the range on both sides and 0.05
    // s is slack. With the flag at 100.0 and u at 0.1, the recorded time must lie between 99.85
    // and 102.15.
    EXPECT_GE(srt, real_seconds(*watch.started()) - u - 0.05);
    EXPECT_LE(srt, real_seconds(*watch.started()) + u + 2.05);
    EXPECT_GE(fin, real_seconds(*watch.finished()) - u - 0.05);
    EXPECT_LE(fin, real_seconds(*watch.finished()) + u + 2.05);
  }

  // The timing station shows its averages, has written the report and waits
  // for the key that removes "flag.fin".
  Rows timing;
  ASSERT_TRUE(b.station(1).wait_for([](const Rows& r) { return screen_has(r, "TOTAL Average"); },
                                    10s, &timing))
      << dump(timing);
  std::printf("[ %s ] timing station:\n%s", site.label.c_str(), dump(timing).c_str());
  EXPECT_TRUE(file_exists(site.server_dir + "/flag.fin"));
  EXPECT_FALSE(file_exists(site.server_dir + "/flag.srt"));
  ASSERT_NO_FATAL_FAILURE(expect_one_report_block(read_file(site.server_dir + "/timed.dat")));
  b.station(1).keys({"Space"});
  limit = Clock::now() + 5s;
  while (file_exists(site.server_dir + "/flag.fin") && Clock::now() < limit)
    std::this_thread::sleep_for(10ms);
  EXPECT_FALSE(file_exists(site.server_dir + "/flag.fin"));

  // The averages have to be gone before the Escape that expect_clean_exit sends, so that it
  // reaches the main menu.
  ASSERT_TRUE(
      b.station(1).wait_for([](const Rows& r) { return !screen_has(r, "TOTAL Average"); }, 5s));
  ASSERT_NO_FATAL_FAILURE(b.expect_clean_exit(1));
  ASSERT_NO_FATAL_FAILURE(b.leave_load_station(2));
  ASSERT_NO_FATAL_FAILURE(b.leave_load_station(3));

  // Nothing left but the counter, the settings and the report: no flag, no
  // private load file, no test file.
  EXPECT_EQ(list_dir(site.server_dir),
            (std::vector<std::string>{"file.ini", "load2.jsonl", "load3.jsonl", "number.ini",
                                      "timed.dat", "timed.jsonl"}));
  // When both are the same directory, the exact listing above has already covered this.
  if (site.root_dir != site.server_dir) {
    // Other programs (other tests' stations on this file system) use numbered
    // names in a shared root while their tests run, for seconds: a name left
    // by this benchmark stays, one of theirs goes.
    std::vector<std::string> extra;
    // Up to 300 passes 100 ms apart, about 30 s. The list is rebuilt on each pass, so a name that
    // disappears drops out.
    for (int i = 0; i < 300; ++i) {
      extra.clear();
      for (auto& n : numbered_names(site.root_dir))
        if (!std::count(b.root_numbers_before.begin(), b.root_numbers_before.end(), n))
          extra.push_back(n);
      if (extra.empty()) break;
      std::this_thread::sleep_for(100ms);
    }
    // The message is evaluated only on failure, when extra has at least one name, so front() is
    // not called on an empty list.
    EXPECT_TRUE(extra.empty()) << "test file left in " << site.root_dir << ": " << extra.front();
  }
}

}  // namespace karvold::testing
