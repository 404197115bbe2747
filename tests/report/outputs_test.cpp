// The outputs of the fixture: the table as text, the CSV as a spreadsheet
// reads it, the JSON array, and the same figure strings in every one.
#include "report/outputs.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <fstream>
#include <functional>
#include <nlohmann/json.hpp>
#include <sstream>

#include "report/chart.hpp"
#include "report/sources.hpp"
#include "report/table_rows.hpp"
#include "report/text.hpp"
#include "report_support.hpp"
#include "support/child_program.hpp"
#include "support/temp_dir.hpp"

namespace karvold::report {
namespace {

using nlohmann::json;
using testing::fixture_options;
using testing::kFixtures;
using testing::run;

std::vector<std::string> lines_of(const std::string& text) {
  std::vector<std::string> lines;
  std::size_t from = 0;
  while (from < text.size()) {
    std::size_t nl = text.find('\n', from);
    if (nl == std::string::npos) nl = text.size();
    lines.push_back(text.substr(from, nl - from));
    from = nl + 1;
  }
  return lines;
}

std::vector<json> fixture_records() {
  std::ifstream in(kFixtures + "/timed.jsonl");
  std::vector<json> records;
  for (std::string line; std::getline(in, line);) records.push_back(json::parse(line));
  return records;
}

TEST(Table, FixtureSideBySide) {
  const auto r = run(fixture_options());
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.err, "");
  const std::vector<std::string> lines = lines_of(r.out);
  for (const std::string& l : lines) EXPECT_LE(text_width(l), kTableWidth) << l;
  // Golden rows, written out here rather than taken from the code's tables.
  // The figures are those by the nanosecond clock; "e" marks those whose
  // millisecond form lies more than 0.5% away (278.4743 against 279.6203 is
  // 0.41%: no mark). Dates are starts, with durations; the timed.dat-only
  // test's is its block's, the end.
  const char* expected[] = {
      "4 of 4 tests found, oldest first",
      "Test             #1 a           #2 b           #3             #4 cb",
      "Date             2026-12-21     2026-12-23     2026-12-23     2026-12-23",
      "                 10:00:00 (end) 14:36:30       14:58:39       15:30:44",
      "                                for 210 s      for 212 s      for 1.2 s",
      "Server (LAN)     lab share, old lab share      lab share      lab share",
      "File size (MB)   8              32             32             1",
      "Station          (timed.dat)    1 ws-timing    1 ws-timing    1 ws-timing",
      "  random read    79.9867        96.2092        50.2959        278.4743 d",
      "Mbit/s, 16384 B",
      "  seq. read      599.1863 d     711.7973       420.6638       7466.7882 fe",
      "  random read    239.6745       287.9827       160.9206       2034.3634 de",
      "  16384 B        299.5931       362.9959       205.8949       1864.1351 g",
      "  read           39.7133        48.5592        27.9441        62.6016",
      "Loads (op/s)     unknown        none           2 network      none",
      "                                                812.5",
      "                                               3 disk h",
      "Verdicts and notes:",
      "  a  #1: from timed.dat alone: no provenance (no record says how, where or with",
      "  b  #2; #4: no-load: No load station ran during this test, though the settings",
      "  c  #4: buffered-io: Buffered I/O: the figures may include this station's own",
      "  d  #4 (512 B seq. write, 512 B seq. read, 4096 B seq. write, 4096 B seq. read,",
      "  e  #4 (4096 B seq. write, 4096 B seq. read, 16384 B seq. write, 16384 B seq.",
      "  f  #4 (16384 B seq. read): clock-ceiling: At the clock's ceiling: a pass of",
      "  g  #4: this column average takes in a pass at the clock's ceiling, counted as",
  };
  for (const char* e : expected)
    EXPECT_NE(std::find(lines.begin(), lines.end(), e), lines.end()) << e << "\n" << r.out;
  // One letter for one verdict across tests: #1's short passes share #4's.
  EXPECT_NE(r.out.find("#1 (16384 B seq. write, 16384 B seq. read):\n     too-short:"),
            std::string::npos)
      << r.out;
  EXPECT_NE(r.out.find("  h  #3: load of station 3 (disk) found by the report"), std::string::npos);
  // Its load started a little before the test's mark, within the mapping's
  // bound: said to run with the test, each figure with its bound.
  std::string flat = r.out;
  for (std::size_t at; (at = flat.find("\n     ")) != std::string::npos;) flat.replace(at, 6, " ");
  EXPECT_NE(flat.find("by server time it started with the test (-0.1 s, within its 1.5 s "
                      "uncertainty), stopped with the test (+0.4 s, within its 1.5 s uncertainty)"),
            std::string::npos)
      << flat;
}

TEST(Table, MoreTestsThanFitWrapIntoGroups) {
  ReportOptions o;
  o.files = {kFixtures + "/timed.jsonl", kFixtures + "/timed.jsonl", kFixtures + "/load3.jsonl"};
  o.last = 0;
  const auto r = run(o);
  ASSERT_EQ(r.status, 0) << r.err;
  const std::vector<std::string> lines = lines_of(r.out);
  std::vector<std::string> headers;
  for (const std::string& l : lines) {
    EXPECT_LE(text_width(l), kTableWidth) << l;
    if (l.rfind("Test ", 0) == 0) headers.push_back(l);
  }
  ASSERT_EQ(headers.size(), 2u);
  EXPECT_EQ(headers[0], "Test             #1 a           #2 a           #3             #4");
  EXPECT_EQ(headers[1], "Test             #5 ca          #6 ca");
  // One list after the last group: a verdict keeps its letter across groups.
  std::size_t lists = 0;
  for (const std::string& l : lines) lists += l == "Verdicts and notes:";
  EXPECT_EQ(lists, 1u);
  const auto second = std::find(lines.begin(), lines.end(), headers[1]);
  const auto list = std::find(lines.begin(), lines.end(), "Verdicts and notes:");
  EXPECT_LT(second, list);
  EXPECT_NE(r.out.find("  a  #1; #2; #5; #6: no-load:"), std::string::npos) << r.out;
}

// One note marking places of several tests, some twice and not one after
// the other: each place is listed once, the tests in the order first marked,
// each with its figures in the order they were marked.
TEST(Table, NotePlacesListedOnceInTheOrderMarked) {
  std::vector<report::Test> held(4);
  std::vector<const report::Test*> tests;
  for (std::size_t i = 0; i < held.size(); ++i) {
    held[i].number = 10 + i;
    tests.push_back(&held[i]);
  }
  TableNotes notes;
  struct Mark {
    std::size_t test;
    int block, op;
    const char* text;
  };
  const Mark marks[] = {
      {2, 0, 1, "first"},   {0, -1, -1, "first"}, {2, 2, 3, "first"},
      {1, -1, -1, "first"}, {2, 0, 1, "first"},   {0, -1, -1, "first"},
      {0, 1, 0, "first"},   {2, 2, 3, "first"},   {3, 1, 2, "second"},
  };
  for (const Mark& m : marks) EXPECT_EQ(notes.add(m.test, "k", m.text, m.block, m.op), "a");
  ASSERT_EQ(notes.list.size(), 1u);
  EXPECT_EQ(notes.list[0].places.size(), 6u);
  EXPECT_EQ(footnote_text(tests, notes.list[0]),
            "#12 (512 B seq. read, 16384 B random write); #10 (4096 B seq. write); #11; "
            "#13 (4096 B random read): first (said of the first; the others alike, each with "
            "its own figures)");
  // Another key is another mark; the same place under it is its own.
  EXPECT_EQ(notes.add(2, "other", "other", 0, 1), "b");
  EXPECT_EQ(footnote_text(tests, notes.list[1]), "#12 (512 B seq. read): other");
}

TEST(Csv, ReadBackByPythonsCsvModule) {
  ReportOptions o = fixture_options();
  o.format = ReportOptions::Format::csv;
  const auto r = run(o);
  ASSERT_EQ(r.status, 0) << r.err;
  ::karvold::testing::TempDir tmp;
  tmp.write("report.csv", r.out);
  const std::string script =
      "import csv, json, sys\n"
      "rows = list(csv.DictReader(open(sys.argv[1], newline='')))\n"
      "print(json.dumps(rows))\n";
  tmp.write("read.py", script);
  const ::karvold::testing::ProgramRun py =
      ::karvold::testing::run_program({"python3", tmp.file("read.py"), tmp.file("report.csv")});
  if (py.status != 0) GTEST_SKIP() << "python3 not usable here: " << py.err;
  const json rows = json::parse(py.out);
  // 4 tests x 12 measurements, and a row for each of the 2 loads joined to #3.
  ASSERT_EQ(rows.size(), 50u);
  EXPECT_EQ(rows[0]["lan"], "lab share, old switch");  // a comma, quoted
  EXPECT_EQ(rows[0]["date"], "2026-12-21 10:00:00");
  EXPECT_EQ(rows[0]["date_is_end"], "true");  // timed.dat alone: the block's date, the end
  EXPECT_EQ(rows[0]["source"], "timed.dat");
  EXPECT_EQ(rows[0]["row"], "measurement");
  std::size_t seen = 0;
  for (const json& row : rows) {
    if (row["test"] != "4" || row["block"] != "16384" || row["operation"] != "sequential_read")
      continue;
    ++seen;
    // 1 MB in 1,123,456 ns; the station's 1 ms clock showed the ceiling.
    EXPECT_EQ(row["mbit"], "7466.7882");
    EXPECT_EQ(row["mbit_shown"], "8388.6080");
    EXPECT_EQ(row["shown_differs"], "true");
    EXPECT_EQ(row["date"], "2026-12-23 15:30:44");
    EXPECT_EQ(row["date_is_end"], "false");
    EXPECT_EQ(row["duration_s"], "1.200");
    EXPECT_EQ(row["seconds"], "0.0010");
    EXPECT_EQ(row["verdicts"], "clock-ceiling");
    EXPECT_EQ(row["test_verdicts"], "buffered-io;no-load");
  }
  EXPECT_EQ(seen, 1u);
  // The loads of #3, each on its own row after the test's measurements.
  struct Load {
    const char *station, *load, *rate, *start, *stop, *found;
  };
  const Load loads[] = {{"2", "network", "812.5", "0.3", "0.8", "false"},
                        {"3", "disk", "40.25", "-0.1", "0.4", "true"}};
  for (std::size_t i = 0; i < 2; ++i) {
    SCOPED_TRACE(loads[i].load);
    const json& row = rows[36 + i];
    EXPECT_EQ(row["row"], "load");
    EXPECT_EQ(row["test"], "3");
    EXPECT_EQ(row["comment"], "with loads");
    EXPECT_EQ(row["block"], "");
    EXPECT_EQ(row["mbit"], "");
    EXPECT_EQ(row["load_station"], loads[i].station);
    EXPECT_EQ(row["load"], loads[i].load);
    EXPECT_EQ(row["load_rate"], loads[i].rate);
    EXPECT_EQ(row["load_start_delay_s"], loads[i].start);
    EXPECT_EQ(row["load_stop_delay_s"], loads[i].stop);
    EXPECT_EQ(row["load_found_by_report"], loads[i].found);
  }
  for (std::size_t i = 0; i < 36; ++i) EXPECT_EQ(rows[i]["row"], "measurement") << i;
}

TEST(Json, TheRecordsAsTheyStandAndTheBlockAsARecord) {
  ReportOptions o = fixture_options();
  o.format = ReportOptions::Format::json;
  const auto r = run(o);
  ASSERT_EQ(r.status, 0) << r.err;
  const json got = json::parse(r.out);
  ASSERT_TRUE(got.is_array());
  ASSERT_EQ(got.size(), 4u);
  const std::vector<json> records = fixture_records();
  for (std::size_t i = 0; i < 3; ++i) {
    SCOPED_TRACE(i);
    json record = got[i + 1];
    ASSERT_TRUE(record.contains("report"));
    record.erase("report");
    EXPECT_EQ(record, records[i]);
  }
  EXPECT_EQ(got[2]["report"]["loads_found"][0]["station"], 3);
  EXPECT_EQ(got[2]["report"]["loads_found"][0]["rate"], 40.25);
  const json& block = got[0];
  EXPECT_EQ(block["timed_dat"]["offset"], 0);
  EXPECT_EQ(block["settings"]["lan"], "lab share, old switch");
  ASSERT_EQ(block["measurements"].size(), 12u);
  EXPECT_EQ(block["measurements"][0]["mbit_shown"], "29.9995");
  EXPECT_EQ(block["averages"]["total_shown"], "35.3112");
  EXPECT_EQ(block["report"]["column_averages_shown"][1], "101.0676");
}

// --json passes each record through as its file holds it: numbers as
// written, raw DEL and C1 controls escaped where they stand, a record nested
// beyond the readers' bound skipped rather than walked.
TEST(Json, RecordsPassedThroughByteForByte) {
  std::ifstream in(kFixtures + "/timed.jsonl");
  std::string line;
  std::getline(in, line);
  // Numbers as another tool writes them, and raw controls in a text.
  std::string odd = line;
  odd.replace(odd.find("\"comment\":\"quiet\""), 17,
              "\"comment\":\"q\x7fu\xc2\x85iet\",\"x\":1.50,\"y\":1E2");
  const std::string deep =
      "{\"schema\":1,\"kind\":\"test\",\"report\":{},\"z\":" + std::string(100000, '[') +
      std::string(100000, ']') + "}";
  struct Case {
    const char* name;
    std::string file;
    std::size_t records;
    const char* holds;  // a text the output holds as it stands
  };
  const Case cases[] = {
      {"numbers of another tool and raw controls", odd + "\n", 1,
       "\"comment\":\"q\\u007fu\\u0085iet\",\"x\":1.50,\"y\":1E2"},
      {"a record nested 100,000 deep with a report member", deep + "\n" + line + "\n", 1,
       "\"comment\":\"quiet\""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ::karvold::testing::TempDir tmp;
    tmp.write("timed.jsonl", c.file);
    ReportOptions o;
    o.dir = tmp.path();
    o.format = ReportOptions::Format::json;
    const auto r = run(o);
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_NE(r.out.find(c.holds), std::string::npos) << r.out.substr(0, 400);
    EXPECT_EQ(r.out.find('\x7f'), std::string::npos);
    EXPECT_EQ(r.out.find("\xc2\x85"), std::string::npos);
    const json array = json::parse(r.out, nullptr, false);
    ASSERT_TRUE(array.is_array());
    EXPECT_EQ(array.size(), c.records);
  }
}

// Texts a station typed, as the outputs must carry them: no formula for a
// spreadsheet, no control character for a terminal; and a load verdict made
// before a load's record came in.
TEST(Outputs, HostileTextsAndProvisionalLoads) {
  json quiet = fixture_records()[0];
  quiet["comment"] = "=HYPERLINK(\"http://x\") \u009b31m\u001b[2J";
  quiet["verdicts"] = {{{"code", "no-load"},
                        {"scope", "test"},
                        {"sentence", "No load station ran during this test."},
                        {"provisional", true}}};
  quiet["report"] = {{"theirs", 1}};
  ::karvold::testing::TempDir tmp;
  tmp.write("timed.jsonl", quiet.dump() + "\n");
  // A disk load of station 5 over the test's window (14:36:31 to 14:39:58).
  std::ifstream in(kFixtures + "/load3.jsonl");
  std::string load;
  std::getline(in, load);
  json l = json::parse(load);
  l["station"] = 5;
  l["clock"]["srt_seen_server_utc"] = "2026-12-23T14:36:31.500Z";
  l["clock"]["fin_seen_server_utc"] = "2026-12-23T14:39:58.700Z";
  tmp.write("load5.jsonl", l.dump() + "\n");
  ReportOptions o;
  o.dir = tmp.path();
  auto table = run(o);
  ASSERT_EQ(table.status, 0) << table.err;
  // The notes as one line each, without their wrapping.
  for (std::size_t at; (at = table.out.find("\n     ")) != std::string::npos;)
    table.out.replace(at, 6, " ");
  // The provisional no-load verdict judged again over the run found: withdrawn.
  EXPECT_NE(table.out.find("  a  #1: no-load: withdrawn; re-judged by the report over the load "
                           "runs listed under Loads, it no longer holds"),
            std::string::npos)
      << table.out;
  EXPECT_EQ(table.out.find("No load station ran during this test"), std::string::npos) << table.out;
  EXPECT_NE(table.out.find("5 disk b"), std::string::npos);
  // Counted from the middle of the flags' whole-second stamps, as the station counts.
  EXPECT_NE(table.out.find("started with the test (+0.0 s, within its 1.5 s uncertainty), "
                           "stopped with the test (+0.2 s, within its 1.5 s uncertainty)"),
            std::string::npos)
      << table.out;
  o.format = ReportOptions::Format::csv;
  const auto csv = run(o);
  EXPECT_NE(csv.out.find(",\"'=HYPERLINK(\"\"http://x\"\") ?31m?[2J\","), std::string::npos)
      << csv.out;
  o.format = ReportOptions::Format::json;
  const auto js = run(o);
  EXPECT_EQ(js.out.find("\xc2\x9b"), std::string::npos);
  const json array = json::parse(js.out);
  EXPECT_EQ(array[0]["comment"], quiet["comment"]);
  EXPECT_EQ(array[0]["report"]["line"], 1);
  EXPECT_EQ(array[0]["report"]["loads_found"][0]["station"], 5);
  EXPECT_EQ(table.out.find("\x1b"), std::string::npos);
  EXPECT_EQ(csv.out.find("\x1b"), std::string::npos);
  EXPECT_EQ(js.out.find("\x1b"), std::string::npos);
}

// Every text cell of the CSV that a record fills, not only the typed
// settings: a date that is no date line and the verdict codes too.
TEST(Csv, EveryTextCellIsGuardedAgainstFormulas) {
  struct Case {
    const char* what;
    std::function<void(json&)> change;
    const char* cell;  // as the CSV must hold it
  };
  const Case cases[] = {
      {"date",
       [](json& r) {
         // Without a start time the record is dated by its start_local text.
         r.erase("timed_dat");
         r.erase("start_utc");
         r["start_local"] = "=1+2";
       },
       ",'=1+2,"},
      {"measurement verdict",
       [](json& r) {
         r["verdicts"] = {{{"code", "@SUM(A1)"},
                           {"scope", "measurement"},
                           {"block", 512},
                           {"operation", "sequential_write"},
                           {"sentence", "s"}}};
       },
       ",'@SUM(A1),"},
      {"test verdict",
       [](json& r) {
         r["verdicts"] = {{{"code", "+cmd|x"}, {"scope", "test"}, {"sentence", "s"}}};
       },
       // Followed by the "no-load" the report judges: none ran, the settings wait.
       ",'+cmd|x;no-load,"},
      {"comment", [](json& r) { r["comment"] = "-2+3"; }, ",'-2+3,"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    json record = fixture_records()[0];
    c.change(record);
    ::karvold::testing::TempDir tmp;
    tmp.write("timed.jsonl", record.dump() + "\n");
    ReportOptions o;
    o.dir = tmp.path();
    o.format = ReportOptions::Format::csv;
    const auto csv = run(o);
    ASSERT_EQ(csv.status, 0) << csv.err;
    EXPECT_NE(csv.out.find(c.cell), std::string::npos) << csv.out;
  }
}

// Every figure of two tests in every output: the one by the nanosecond clock,
// bytes x 8 / elapsed nanoseconds of the record, with the station's string
// beside it in CSV and JSON, and a mark in the table exactly where the two lie
// more than 0.5% apart.
TEST(SameFigures, EveryOutputShowsTheRecordsStrings) {
  const std::vector<json> records = fixture_records();
  ReportOptions o = fixture_options();
  o.last = 2;  // the test with loads and the short one
  const std::string table = run(o).out;
  o.format = ReportOptions::Format::csv;
  const std::string csv = run(o).out;
  o.format = ReportOptions::Format::json;
  const json array = json::parse(run(o).out);
  Inputs in;
  read_directory(kFixtures, in);
  merge(in);
  const std::vector<const report::Test*> two = {&in.tests[2], &in.tests[3]};
  std::size_t left_out = 0;
  const std::string script = chart_script(two, "svg", left_out);
  EXPECT_EQ(left_out, 0u);

  const std::vector<std::string> lines = lines_of(table);
  // The letter of the note on figures whose two forms differ, in this table.
  std::string flat = table;
  for (std::size_t at; (at = flat.find("\n     ")) != std::string::npos;) flat.replace(at, 6, " ");
  const std::size_t note = flat.find(
      ": the figure by the 1 ms clock, as timed.dat and the screen show it, lies more than 0.5%");
  ASSERT_NE(note, std::string::npos) << table;
  const char differs_mark = flat[flat.rfind('\n', note) + 3];
  std::size_t marked = 0;
  for (std::size_t t = 0; t < 2; ++t) {
    const json& rec = records[1 + t];
    for (const json& m : rec["measurements"]) {
      const std::string shown = m["mbit_shown"];
      const double rate = m["bytes"].get<double>() * 8 / m["elapsed_ns"].get<double>() * 1000;
      char text[64];
      std::snprintf(text, sizeof text, "%.4f", rate);
      const std::string figure = text;
      const bool differs = std::fabs(std::stod(shown) - rate) > 0.005 * rate;
      marked += differs;
      const int b = block_index(m["block"].get<int>());
      const int op = operation_index(m["operation"].get<std::string>());
      SCOPED_TRACE(shown + " shown, " + figure + " precise");
      // Table: the row of the operation under its block's heading, the test's
      // column, the note's mark after it exactly where the two differ.
      const std::string heading = "Mbit/s, " + std::to_string(kBlocks[b]) + " B";
      const auto at = std::find(lines.begin(), lines.end(), heading);
      ASSERT_NE(at, lines.end());
      const std::string& row = *(at + 1 + op);
      ASSERT_GE(row.size(), 17 + 15 * t + figure.size());
      const std::string cell = (row + std::string(15, ' ')).substr(17 + 15 * t, 15);
      EXPECT_EQ(cell.substr(0, figure.size() + 1), figure + " ") << row;
      EXPECT_EQ(cell.find(differs_mark, figure.size()) != std::string::npos, differs) << row;
      // CSV: its row, the precise figure and then the station's.
      EXPECT_NE(csv.find("," + std::to_string(kBlocks[b]) + "," +
                         std::string(kOperations[static_cast<std::size_t>(op)].key) + "," + figure +
                         "," + shown + "," + (differs ? "true" : "false") + ","),
                std::string::npos);
      // JSON: the record itself, and the figures the report adds beside it.
      bool found = false;
      for (const json& jm : array[t]["measurements"])
        found |= jm["block"] == m["block"] && jm["operation"] == m["operation"] &&
                 jm["mbit_shown"] == shown;
      EXPECT_TRUE(found);
      bool added = false;
      for (const json& f : array[t]["report"]["figures"])
        added |= f["block"] == m["block"] && f["operation"] == m["operation"] &&
                 f["mbit"] == figure && f["mbit_shown"] == shown && f["shown_differs"] == differs;
      EXPECT_TRUE(added);
      // Chart: the data point, block size and figure string.
      EXPECT_NE(script.find("\n" + std::to_string(kBlocks[b]) + " " + figure + "\n"),
                std::string::npos);
    }
    for (const char* avg : {"read_shown", "write_shown", "total_shown"}) {
      const std::string figure = rec["averages"][avg];
      EXPECT_NE(table.find(figure), std::string::npos) << figure;
      EXPECT_NE(csv.find("," + figure + ","), std::string::npos) << figure;
    }
  }
  EXPECT_EQ(marked, 6u);  // the short test's: the fixture holds both kinds
}

}  // namespace
}  // namespace karvold::report

namespace karvold::report {
namespace {

// The program's own files read without a word: a load station's clock line,
// a stopped test's empty averages.
TEST(Outputs, OwnFilesReadQuietlyAndNumbersStayPut) {
  json stopped = fixture_records()[0];
  stopped["averages"] = {{"read_shown", ""}, {"write_shown", ""}, {"total_shown", ""}};
  stopped["outcome"] = {
      {"complete", false},
      {"failure", {{"block", 512}, {"operation", "random_read"}, {"reason", "x"}}}};
  ::karvold::testing::TempDir tmp;
  tmp.write("timed.jsonl", stopped.dump() + "\n");
  tmp.write("load2.jsonl",
            "{\"schema\":1,\"kind\":\"clock\",\"host\":\"ws\",\"station\":2,"
            "\"local_utc\":\"2026-12-23T14:30:00.000Z\"}\n");
  ReportOptions o;
  o.dir = tmp.path();
  const auto quiet = run(o);
  EXPECT_EQ(quiet.status, 0);
  EXPECT_EQ(quiet.err, "");

  // A test's number is its place in the whole history, in every selection.
  struct Case {
    const char* match;
    const char* number;
  } cases[] = {{"short", "#4"}, {"quiet", "#2"}, {"before the switch", "#1"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.match);
    ReportOptions m = fixture_options();
    m.match = c.match;
    const auto r = run(m);
    EXPECT_EQ(r.out.find("\nTest             " + std::string(c.number)) != std::string::npos, true)
        << r.out;
  }
  // Nothing found: still a JSON array.
  ReportOptions none = fixture_options();
  none.match = "nothing like it";
  none.format = ReportOptions::Format::json;
  const auto empty = run(none);
  EXPECT_EQ(empty.status, 1);
  EXPECT_EQ(empty.out, "[]\n");
  // An existing chart file is refused before anything is printed.
  ::karvold::testing::TempDir out;
  out.write("c.svg", "mine");
  ReportOptions chart = fixture_options();
  chart.chart = out.file("c.svg");
  const auto refused = run(chart);
  EXPECT_EQ(refused.status, 1);
  EXPECT_EQ(refused.out, "");
  EXPECT_NE(refused.err.find("exists; --force overwrites it"), std::string::npos) << refused.err;
}

// A test known only from timed.dat: the verdicts its figures allow, its
// provenance said, its date marked as the end.
TEST(Outputs, TimedDatAloneIsJudgedFromItsFigures) {
  ReportOptions o = fixture_options();
  o.match = "before the switch";
  auto r = run(o);
  ASSERT_EQ(r.status, 0) << r.err;
  for (std::size_t at; (at = r.out.find("\n     ")) != std::string::npos;)
    r.out.replace(at, 6, " ");
  EXPECT_NE(r.out.find("from timed.dat alone: no provenance"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("10:00:00 (end)"), std::string::npos) << r.out;
  // 8 MB at 400 and 600 Mbit/s: 168 and 112 ms, passes too short for the 1 ms clock.
  EXPECT_NE(r.out.find("#1 (16384 B seq. write, 16384 B seq. read): too-short: This pass took "
                       "168 ms"),
            std::string::npos)
      << r.out;
}

// --json copies a record's line as its file holds it, read again by its
// offset: bytes as they were read and parsed are copied; bytes changed since
// (the same length, so the offset still fits) are checked again, and a line
// that no longer reads is not copied.
TEST(JsonOutput, ARecordChangedSinceItWasReadIsCheckedAgain) {
  std::ifstream fixture(kFixtures + "/timed.jsonl");
  std::string line;
  std::getline(fixture, line);
  ASSERT_FALSE(line.empty());
  const std::size_t colon = line.find(':');
  ASSERT_NE(colon, std::string::npos);
  struct Case {
    const char* name;
    char at_colon;
    bool copied;
  };
  for (const Case& c : {Case{"unchanged", ':', true}, Case{"no longer JSON", '#', false}}) {
    SCOPED_TRACE(c.name);
    karvold::testing::TempDir tmp;
    tmp.write("timed.jsonl", line + "\n");
    Inputs in;
    read_file(tmp.file("timed.jsonl"), in);
    merge(in);
    ASSERT_EQ(in.tests.size(), 1u);
    std::string changed = line;
    changed[colon] = c.at_colon;
    tmp.write("timed.jsonl", changed + "\n");
    std::ostringstream out;
    write_json(out, {&in.tests[0]}, {});
    const json array = json::parse(out.str());  // valid JSON either way
    ASSERT_EQ(array.size(), 1u);
    EXPECT_EQ(out.str().find(changed.substr(0, changed.size() - 1)) != std::string::npos, c.copied);
    EXPECT_EQ(array[0]["report"]["test"], 1);
  }
}

}  // namespace
}  // namespace karvold::report
