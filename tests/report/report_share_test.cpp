// `karvold report` on the sshfs share of the station tests: a real benchmark
// run by three stations leaves its "timed.dat" block on the server, and the
// report read through a station's view shows the block's figures in every
// output; three batch tests (quiet, loaded, a short file) leave records that
// every output of the report shows as the records hold them.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <nlohmann/json.hpp>
#include <regex>
#include <sstream>
#include <thread>

#include "share/scenario.hpp"
#include "share/share_env.hpp"
#include "support/background_shell.hpp"
#include "support/temp_dir.hpp"
#include "support/timed_dat_text.hpp"

namespace karvold::testing {
namespace {

struct Cli {
  int status;
  std::string out;
};

Cli run_cli(const std::string& program, const std::string& args) {
  const ProgramRun r = run_shell(program + " report " + args);
  return {r.status, r.out};
}

Cli report(const std::string& args) {
  return run_cli(KARVOLD_REPORT_CLI, args);
}

TEST(ReportOnTheShare, ABenchmarksBlockThroughAStationsView) {
  ShareEnv env = ShareEnv::load();
  if (!env.ready) GTEST_SKIP() << env.reason;
  clear_dir(env.server_dir);
  ASSERT_EQ(::mkdir((env.server_dir + "/bench").c_str(), 0755), 0);
  StationSite site{"sshfs", {}, env.server_dir + "/bench", env.server_dir};
  for (int i = 0; i < 3; ++i)
    site.station_dirs.push_back(env.stations[static_cast<std::size_t>(i)] + "/bench");
  ASSERT_NO_FATAL_FAILURE(run_full_benchmark(site, KARVOLD_BINARY));
  const std::vector<std::string> figures = block_figures(read_file(site.server_dir + "/timed.dat"));
  ASSERT_EQ(figures.size(), 12u);

  const std::string view = " --dir " + site.station_dirs[1];
  const Cli table = report(view);
  ASSERT_EQ(table.status, 0);
  std::printf("%s", table.out.c_str());  // the table of a real test, for the log
  EXPECT_NE(table.out.find("1 of 1 test found"), std::string::npos) << table.out;
  EXPECT_NE(table.out.find(Benchmark::kLan), std::string::npos);
  EXPECT_NE(table.out.find(Benchmark::kComment), std::string::npos);
  const Cli csv = report("--csv" + view);
  const Cli json = report("--json" + view);
  // The station's figures beside the precise ones in CSV and JSON; the
  // table shows the precise ones, by the record's nanoseconds.
  for (const std::string& f : figures) {
    SCOPED_TRACE(f);
    EXPECT_NE(csv.out.find("," + f + ","), std::string::npos);
    EXPECT_NE(json.out.find("\"mbit_shown\":\"" + f + "\""), std::string::npos);
  }
  std::istringstream record_lines(read_file(site.server_dir + "/timed.jsonl"));
  for (std::string line; std::getline(record_lines, line);)
    for (const nlohmann::json& m : nlohmann::json::parse(line)["measurements"]) {
      char precise[64];
      std::snprintf(precise, sizeof precise, "%.4f",
                    m["bytes"].get<double>() * 8 / m["elapsed_ns"].get<double>() * 1000);
      EXPECT_NE(table.out.find(precise), std::string::npos) << precise << "\n" << table.out;
    }
  TempDir out;
  EXPECT_EQ(report("--chart " + out.file("share.svg") + view).status, 0);
  EXPECT_EQ(report("--chart " + out.file("share.png") + view).status, 0);
  EXPECT_NE(out.read("share.svg").find(std::string("server: ") + Benchmark::kLan),
            std::string::npos);
  EXPECT_GT(out.read("share.png").size(), 10000u);
  const Cli text = report("--chart -" + view);
  EXPECT_EQ(text.status, 0);
  EXPECT_NE(text.out.find("Block size (bytes)"), std::string::npos);
  clear_dir(env.server_dir);
}

using namespace std::chrono_literals;
using nlohmann::json;

std::vector<json> jsonl(const std::string& bytes) {
  std::vector<json> lines;
  std::istringstream in(bytes);
  for (std::string line; std::getline(in, line);)
    if (!line.empty()) lines.push_back(json::parse(line));
  return lines;
}

// Three batch tests through the first view (a quiet one, one while load
// stations run in the second and third, a 1 MB one whose short passes get
// verdicts), then the report through the second view: every output shows
// the records' figures.
TEST(ReportOnTheShare, ThreeBatchTestsQuietLoadedAndShortInEveryOutput) {
  ShareEnv env = ShareEnv::load();
  if (!env.ready) GTEST_SKIP() << env.reason;
  ASSERT_GE(env.stations.size(), 3u);
  clear_dir(env.server_dir);
  ASSERT_EQ(::mkdir((env.server_dir + "/trio").c_str(), 0755), 0);
  std::vector<std::string> view;
  for (int i = 0; i < 3; ++i) view.push_back(env.stations[static_cast<std::size_t>(i)] + "/trio");
  const std::string server = env.server_dir + "/trio";
  const std::string bin = KARVOLD_BINARY;
  TempDir logs;
  auto test = [&](const std::string& options, const std::string& log) {
    BackgroundShell t("cd " + view[0] + " && exec " + bin + " test " + options + " >" +
                      logs.file(log) + " 2>&1");
    return t.wait(90s);
  };

  ASSERT_EQ(test("--size 2 --comment quiet --fin-hold 0", "quiet.log"), 0)
      << logs.read("quiet.log");
  BackgroundShell network("cd " + view[1] + " && exec " + bin + " load network --runs 1 >" +
                          logs.file("network.log") + " 2>&1");
  BackgroundShell directory("cd " + view[2] + " && exec " + bin + " load directory --runs 1 >" +
                            logs.file("directory.log") + " 2>&1");
  // Both waiting for flag.srt: each has written the clock line of its wait.
  auto load_files = [&] {
    int n = 0;
    for (const std::string& name : list_dir(server)) n += name.rfind("load", 0) == 0;
    return n;
  };
  for (const auto limit = std::chrono::steady_clock::now() + 30s;
       load_files() < 2 && std::chrono::steady_clock::now() < limit;)
    std::this_thread::sleep_for(20ms);
  ASSERT_EQ(load_files(), 2) << logs.read("network.log") << logs.read("directory.log");
  // Tests further apart than the join of load runs to tests allows (a run's
  // clock uncertainty and the flags' resolution), as a series is: loads that
  // began within that of the quiet test's end would count for it too.
  ASSERT_TRUE(wait_past_join_allowance(server, server));
  ASSERT_EQ(test("--size 2 --comment loaded", "loaded.log"), 0) << logs.read("loaded.log");
  ASSERT_EQ(network.wait(30s), 0) << logs.read("network.log");
  ASSERT_EQ(directory.wait(30s), 0) << logs.read("directory.log");
  // As far from the loaded test's end and the loads' sighting of it.
  ASSERT_TRUE(wait_past_join_allowance(server, server));
  ASSERT_EQ(test("--size 1 --comment short --fin-hold 0", "short.log"), 0)
      << logs.read("short.log");

  const std::vector<json> records = jsonl(read_file(server + "/timed.jsonl"));
  ASSERT_EQ(records.size(), 3u);
  EXPECT_EQ(records[0]["loads"].size(), 0u);
  ASSERT_EQ(records[1]["loads"].size(), 2u) << records[1]["loads"].dump();
  for (const json& l : records[1]["loads"])  // the bound the tests' spacing assumed
    EXPECT_LE(l["uncertainty_s"].get<double>(),
              kLoadUncertaintyBoundS + records[1]["flags"]["resolution_s"].get<double>() / 2)
        << l.dump();
  EXPECT_EQ(records[2]["loads"].size(), 0u);
  bool short_pass = false;
  for (const json& v : records[2]["verdicts"]) short_pass |= v["code"] == "too-short";
  ASSERT_TRUE(short_pass) << records[2]["verdicts"].dump();

  auto karvold_report = [&](const std::string& args) {
    return run_cli(bin, args + " --dir " + view[1]);
  };
  const Cli table = karvold_report("");
  ASSERT_EQ(table.status, 0);
  std::printf("%s", table.out.c_str());  // the table of three real tests, for the log
  EXPECT_NE(table.out.find("3 of 3 tests found"), std::string::npos) << table.out;
  // The loads under the loaded test only, each with its rate to one decimal.
  EXPECT_TRUE(std::regex_search(
      table.out, std::regex(R"(Loads \(op/s\) +none +\d+ (network|directory) +none\n)")))
      << table.out;
  for (const json& l : records[1]["loads"]) {
    SCOPED_TRACE(l.dump());
    EXPECT_NE(table.out.find(std::to_string(l["station"].get<int>()) + " " +
                             l["load"].get<std::string>()),
              std::string::npos);
    char rate[32];
    std::snprintf(rate, sizeof rate, "  %.1f\n", l["rate"].get<double>());
    EXPECT_NE(table.out.find(rate), std::string::npos) << table.out;
  }
  // The short test's number carries a letter, and the notes explain it.
  const std::size_t notes = table.out.find("Verdicts and notes:");
  ASSERT_NE(notes, std::string::npos) << table.out;
  EXPECT_TRUE(std::regex_search(table.out.substr(notes), std::regex(R"(#3[^:]*:\s+too-short)")))
      << table.out;

  // The CSV as a spreadsheet reads it: Python's csv module.
  const Cli csv = karvold_report("--csv");
  ASSERT_EQ(csv.status, 0);
  logs.write("report.csv", csv.out);
  logs.write("read_csv.py",
             "import csv, sys\n"
             "with open(sys.argv[1], newline='') as f:\n"
             "    rows = csv.DictReader(f)\n"
             "    print(','.join(rows.fieldnames))\n"
             "    for r in rows:\n"
             "        if r['row'] == 'measurement':\n"
             "            print(r['test'], r['block'], r['operation'], r['mbit'],\n"
             "                  r['mbit_shown'], r['shown_differs'], r['comment'])\n"
             "        else:\n"
             "            print('load', r['test'], r['load_station'], r['load'])\n");
  BackgroundShell python("exec python3 " + logs.file("read_csv.py") + " " +
                         logs.file("report.csv") + " >" + logs.file("csv.txt") + " 2>&1");
  ASSERT_EQ(python.wait(30s), 0) << logs.read("csv.txt");
  std::istringstream rows(logs.read("csv.txt"));
  std::string header;
  std::getline(rows, header);
  EXPECT_EQ(header,
            "test,row,date,date_is_end,duration_s,source,station,host,evaluator,lan,comment,"
            "file_size_mb,block,operation,mbit,mbit_shown,shown_differs,seconds,verdicts,"
            "test_verdicts,read,write,total,load_station,load,load_rate,load_start_delay_s,"
            "load_stop_delay_s,load_found_by_report");
  // Each precise figure is bytes x 8 / elapsed ns of its record, the station's
  // beside it, marked exactly where the two lie more than 0.5% apart.
  std::map<std::string, std::string> from_csv;
  int n = 0, load_rows = 0;
  for (std::string line; std::getline(rows, line);) {
    std::istringstream row(line);
    std::string test, block, operation, mbit, shown, differs, comment;
    row >> test;
    if (test == "load") {
      ++load_rows;
      continue;
    }
    row >> block >> operation >> mbit >> shown >> differs >> comment;
    ++n;
    EXPECT_EQ(comment, records[std::stoul(test) - 1]["comment"]);
    from_csv[test + " " + block + " " + operation] = mbit + " " + shown + " " + differs;
  }
  EXPECT_EQ(n, 36);
  EXPECT_EQ(load_rows, 2);  // one row per load run joined, under the loaded test
  std::map<std::string, std::string> from_records;
  for (std::size_t t = 0; t < records.size(); ++t)
    for (const json& m : records[t]["measurements"]) {
      const double precise = m["bytes"].get<double>() * 8 / m["elapsed_ns"].get<double>() * 1000;
      char text[64];
      std::snprintf(text, sizeof text, "%.4f", precise);
      const double shown = std::stod(m["mbit_shown"].get<std::string>());
      const bool differs = std::fabs(shown - precise) > 0.005 * precise;
      from_records[std::to_string(t + 1) + " " + std::to_string(m["block"].get<int>()) + " " +
                   m["operation"].get<std::string>()] = std::string(text) + " " +
                                                        m["mbit_shown"].get<std::string>() +
                                                        (differs ? " true" : " false");
    }
  EXPECT_EQ(from_csv, from_records);
  // The table marks exactly the figures that differ: one note says so.
  std::string unwrapped = table.out;
  for (std::size_t at; (at = unwrapped.find("\n     ")) != std::string::npos;)
    unwrapped.replace(at, 6, " ");
  const std::size_t marked = unwrapped.find("lies more than 0.5%");
  const bool any_differs = logs.read("csv.txt").find(" true ") != std::string::npos;
  EXPECT_EQ(marked != std::string::npos, any_differs) << table.out;
  // Nothing on standard error, and no load verdict beside the loads listed.
  const ProgramRun quiet = run_shell(bin + " report --dir " + view[1] + " 2>&1 >/dev/null");
  EXPECT_EQ(quiet.out, "");
  const std::size_t no_load = unwrapped.find(": no-load: ");
  ASSERT_NE(no_load, std::string::npos) << table.out;  // said of the quiet and the short test
  const std::string said_of = unwrapped.substr(0, no_load).substr(unwrapped.rfind('\n', no_load));
  EXPECT_EQ(said_of.find("#2"), std::string::npos) << said_of;

  const Cli array = karvold_report("--json");
  ASSERT_EQ(array.status, 0);
  const json tests = json::parse(array.out);
  ASSERT_TRUE(tests.is_array());
  ASSERT_EQ(tests.size(), 3u);
  for (std::size_t t = 0; t < 3; ++t) {
    EXPECT_EQ(tests[t]["comment"], records[t]["comment"]);
    EXPECT_EQ(tests[t]["measurements"], records[t]["measurements"]);
  }

  EXPECT_EQ(karvold_report("--chart " + logs.file("trio.svg")).status, 0);
  EXPECT_EQ(karvold_report("--chart " + logs.file("trio.png")).status, 0);
  const std::string svg = logs.read("trio.svg");
  for (const char* series :
       {R"(#1 \d{4}-\d\d-\d\d \d\d:\d\d quiet)", R"(#2 \d{4}-\d\d-\d\d \d\d:\d\d loaded)",
        R"(#3 \d{4}-\d\d-\d\d \d\d:\d\d short)", "seq\\. write", "seq\\. read", "random read",
        "random write", R"(has a verdict \(see the table\))"})
    EXPECT_TRUE(std::regex_search(svg, std::regex(series))) << series;
  const std::string png = logs.read("trio.png");
  EXPECT_GT(png.size(), 20000u);
  EXPECT_EQ(png.substr(0, 8), "\x89PNG\r\n\x1a\n");
  // KARVOLD_KEEP_CHART=FILE keeps a copy of the chart to look at.
  if (const char* keep = std::getenv("KARVOLD_KEEP_CHART"))
    if (std::FILE* f = std::fopen(keep, "wb")) {
      std::fwrite(png.data(), 1, png.size(), f);
      std::fclose(f);
    }
  const Cli text = karvold_report("--chart -");
  EXPECT_EQ(text.status, 0);
  EXPECT_NE(text.out.find("Block size (bytes)"), std::string::npos) << text.out;
  std::printf("%s", text.out.c_str());
  clear_dir(env.server_dir);
}

}  // namespace
}  // namespace karvold::testing
