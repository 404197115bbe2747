// The readers: timed.dat blocks as the program writes them and as damaged
// files hold them, the records and their faults, and the merge of the two.
#include "report/sources.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdio>
#include <fstream>
#include <map>

#include "../results/join_cases.hpp"
#include "evaluation/timed_dat_block.hpp"
#include "report/selection.hpp"
#include "report_support.hpp"
#include "results/records.hpp"
#include "support/record.hpp"
#include "support/temp_dir.hpp"
#include "support/timed_dat_text.hpp"

namespace karvold::report {
namespace {

using karvold::testing::crlf;
using karvold::testing::set_field;

// A block exactly as the evaluation test appends it.
std::string real_block(std::string_view comment, float ms, int mday) {
  settings::SettingsRecord r;
  set_field(r, settings::evaluator_name, "Ann");
  set_field(r, settings::lan_description, "Test LAN");
  set_field(r, settings::timed_file_size, "1");
  set_field(r, settings::workstation_comment, comment);
  evaluation::Matrix time{}, rate{};
  for (std::size_t b = 0; b < results::kBlockCount; ++b)
    for (std::size_t op = 0; op < results::kOperationCount; ++op) {
      time[b][op] = ms * static_cast<float>(op + 1);
      rate[b][op] = evaluation::transfer_rate(1048576, time[b][op]);
    }
  return evaluation::build_timed_dat(r, time, rate, karvold::testing::december(mday));
}

TEST(TimedDat, RealBlocksAtTheirOffsetsWithEitherLineEnd) {
  const std::string first = real_block("first run", 2000.0f, 23);
  // 0 ms everywhere: the no-time stand-in in every average.
  const std::string second = real_block("second \x1b]0;owned\x07 \x84", 0.0f, 24);
  for (bool with_cr : {true, false}) {
    SCOPED_TRACE(with_cr ? "CR LF" : "LF");
    const std::string a = with_cr ? crlf(first) : first;
    const std::string data = a + (with_cr ? crlf(second) : second);
    FileNotes notes;
    const std::vector<report::Test> blocks = parse_timed_dat(data, "timed.dat", notes);
    ASSERT_EQ(blocks.size(), 2u);
    EXPECT_EQ(notes.summary(), "");
    EXPECT_EQ(blocks[0].offset, 0u);
    EXPECT_EQ(blocks[1].offset, a.size());
    EXPECT_EQ(blocks[0].date_line, "Wed Dec 23 09:00:00 2026");
    EXPECT_EQ(blocks[0].evaluator, "Ann");
    EXPECT_EQ(blocks[0].lan, "Test LAN");
    EXPECT_EQ(blocks[0].file_size, "1");
    EXPECT_EQ(blocks[0].comment, "first run");
    // Every figure as the block writes it: rows, column averages, averages.
    EXPECT_EQ(blocks[0].mbit[0][0], "4.1943");
    EXPECT_EQ(blocks[0].mbit[2][3], "1.0486");
    EXPECT_NE(first.find("Column Average   " + blocks[0].column_average[0]), std::string::npos);
    EXPECT_NE(first.find("Read  MBits / Second  " + blocks[0].read), std::string::npos);
    EXPECT_NE(first.find("TOTAL MBits / Second  " + blocks[0].total), std::string::npos);
    EXPECT_EQ(blocks[1].total, "0.0000*");
    EXPECT_EQ(blocks[1].column_average[2], "0.0000*");
    // Control bytes never reach the output; CP437 becomes UTF-8.
    EXPECT_EQ(blocks[1].comment, "second ?]0;owned? \xc3\xa4");
  }
}

// The reader's cases stand in tests/results/timed_dat_test.cpp; here what the
// report makes of what it skipped.
TEST(TimedDat, SkippedPartsAreNotedOncePerReason) {
  const std::string good = crlf(real_block("good", 2000.0f, 23));
  const std::string other = crlf(real_block("other", 1000.0f, 24));
  FileNotes notes;
  notes.file = "timed.dat";
  const std::string data =
      good + std::string(1, '\0') + other.substr(0, other.find("Random Reads"));
  const std::vector<report::Test> blocks = parse_timed_dat(data, "timed.dat", notes);
  ASSERT_EQ(blocks.size(), 2u);
  EXPECT_EQ(notes.tests, 2u);
  EXPECT_EQ(notes.summary(),
            "timed.dat: skipped 1 incomplete last block (shown with what it has) (first at line "
            "22); holds binary data (NUL bytes)");
  EXPECT_EQ(blocks[1].source, Source::timed_dat);
  EXPECT_EQ(blocks[1].mbit[2][2], "");
}

// A reason said of one skipped thing agrees in number, of many as it stands.
TEST(FileNotesSummary, OneSkippedIsSaidInTheSingular) {
  struct Case {
    const char* why;
    std::size_t count;
    const char* says;
  };
  const Case cases[] = {
      {"lines outside any block", 1, "skipped 1 line outside any block"},
      {"lines outside any block", 2, "skipped 2 lines outside any block"},
      {"figures that are not numbers", 1, "skipped 1 figure that is not a number"},
      {"list entries that are not objects", 1, "skipped 1 list entry that is not an object"},
      {"time stamps that do not read", 1, "skipped 1 time stamp that does not read"},
      {"records without a schema version", 1, "skipped 1 record without a schema version"},
      {"measurements of an unknown block size", 1,
       "skipped 1 measurement of an unknown block size"},
      {"truncated last line", 1, "skipped 1 truncated last line"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.says);
    FileNotes notes;
    notes.file = "f";
    notes.skip(c.why, 0, c.count);
    EXPECT_EQ(notes.summary(), std::string("f: ") + c.says);
  }
}

// An editor's end-of-file mark, with this program's blocks after it: read on
// past it, the bytes counted, the later block at its offset in the file.
TEST(TimedDat, EndOfFileBytesAreReadPastAndCounted) {
  const std::string good = crlf(real_block("good", 2000.0f, 23));
  const std::string other = crlf(real_block("other", 1000.0f, 24));
  struct Case {
    const char* name;
    std::string data;
    const char* note;
  };
  const Case cases[] = {
      {"byte 26 between two blocks", good + "\x1a" + other,
       "skipped 1 end-of-file byte (26), read on past them"},
      {"byte 26 padding on a line of its own", good + "\r\n\x1a\x1a\x1a" + other,
       "skipped 3 end-of-file bytes (26), read on past them"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    FileNotes notes;
    notes.file = "timed.dat";
    const std::vector<report::Test> blocks = parse_timed_dat(c.data, "timed.dat", notes);
    ASSERT_EQ(blocks.size(), 2u);
    EXPECT_EQ(blocks[1].comment, "other");
    EXPECT_NE(notes.summary().find(c.note), std::string::npos) << notes.summary();
  }
}

TEST(Records, FixtureDirectoryMergedOncePerTest) {
  Inputs in;
  ASSERT_TRUE(read_directory(testing::kFixtures, in));
  ASSERT_EQ(in.notes.size(), 5u);  // timed.jsonl, timed.dat, three load files
  for (const FileNotes& n : in.notes) EXPECT_EQ(n.summary(), "") << n.file;
  EXPECT_EQ(in.tests.size(), 7u);
  merge(in);
  ASSERT_EQ(in.tests.size(), 4u);
  EXPECT_EQ(in.tests[0].source, Source::timed_dat);
  EXPECT_EQ(in.tests[0].comment, "before the switch");
  for (std::size_t i = 1; i < 4; ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(in.tests[i].source, Source::record);
    EXPECT_TRUE(in.tests[i].matched_block);
  }
  const report::Test& quiet = in.tests[1];
  EXPECT_EQ(quiet.mbit[2][1], "712.0304");
  EXPECT_EQ(quiet.seconds[2][1], "0.3770");
  EXPECT_EQ(quiet.column_average[2], "362.9959");  // from the block
  EXPECT_EQ(quiet.read, "48.5592");                // the record's, as the screen showed it
  EXPECT_TRUE(quiet.loads.empty());
  const report::Test& loaded = in.tests[2];
  ASSERT_EQ(loaded.loads.size(), 2u);
  EXPECT_FALSE(loaded.loads[0].found_by_report);
  EXPECT_EQ(loaded.loads[0].rate, "812.5");
  EXPECT_TRUE(loaded.loads[1].found_by_report);
  EXPECT_EQ(loaded.loads[1].station, 3);
  EXPECT_EQ(loaded.loads[1].rate, "40.25");
  // From the middle of the flags' whole-second stamps, as the station counts.
  EXPECT_EQ(loaded.loads[1].start_delay, "-0.1");
  EXPECT_EQ(loaded.loads[1].stop_delay, "0.4");
  // The record's provisional load verdicts judged again over what was joined:
  // no "no-load" under listed loads, "no-load" where none ran though the
  // settings say load stations wait.
  EXPECT_TRUE(loaded.withdrawn.empty());
  for (const ShownVerdict& v : loaded.verdicts) EXPECT_NE(v.code, "no-load");
  ASSERT_FALSE(quiet.verdicts.empty());
  EXPECT_EQ(quiet.verdicts.back().code, "no-load");
  EXPECT_TRUE(quiet.verdicts.back().rejudged);
  const report::Test& shorter = in.tests[3];
  // 9 too short, 1 at the ceiling, 1 buffered, and no-load judged by the report.
  ASSERT_EQ(shorter.verdicts.size(), 12u);
  EXPECT_EQ(shorter.verdicts[10].block, -1);
  EXPECT_EQ(shorter.verdicts[10].code, "buffered-io");
  EXPECT_EQ(shorter.verdicts.back().block, -1);
  EXPECT_EQ(shorter.verdicts.back().code, "no-load");
  EXPECT_TRUE(shorter.verdicts.back().rejudged);
  // Numbered by its place in the whole history, dated by its start.
  EXPECT_EQ(shorter.number, 4u);
  EXPECT_EQ(shorter.date_line, "Wed Dec 23 15:30:44 2026");
  EXPECT_FALSE(shorter.date_is_end);
  EXPECT_DOUBLE_EQ(shorter.duration_s, 1.2);
  EXPECT_TRUE(in.tests[0].date_is_end);  // timed.dat alone: its block's date, the end
}

TEST(Records, BadLinesSkippedAndSaidOnce) {
  std::ifstream in(testing::kFixtures + "/timed.jsonl");
  std::string good;
  std::getline(in, good);
  std::string newer = good;
  newer.replace(newer.find("\"schema\":1"), 10, "\"schema\":2,\"tier\":\"gold\"");
  std::string inf = good;
  inf.replace(inf.find("\"mbit_shown\":\"") + 14, 7, "inf\",\"x\":\"1");
  std::string many_names = good;
  many_names.pop_back();  // its closing brace
  for (int i = 0; i < 100000; ++i) many_names += ",\"a" + std::to_string(100000 + i) + "\":0";
  many_names += "}";
  struct Case {
    const char* name;
    std::string data;
    std::size_t tests;
    std::vector<const char*> notes;
  };
  const Case cases[] = {
      {"empty", "", 0, {}},
      {"truncated last line", good + "\n" + good.substr(0, 300), 1, {"1 truncated last line"}},
      {"not JSON",
       "hello\n" + good + "\n{\"schema\":1\n",
       1,
       {"2 lines that are not JSON records (first at line 1)"}},
      {"binary",
       std::string("\0\x01\x02\xff\n\x89PNG\r\n", 11) + good + "\n",
       1,
       {"lines that are not JSON records"}},
      {"newer schema",
       newer + "\n" + newer + "\n",
       2,
       {"2 records of schema 2, newer than this report knows (1)", "ignored: tier"}},
      {"inf", inf + "\n", 1, {"1 figure that is not a number", "ignored: measurements.x"}},
      {"no schema, unknown kind",
       "{\"kind\":\"test\"}\n{\"schema\":1,\"kind\":\"mystery\"}\n" + good + "\r\n",
       1,
       {"1 record without a schema version", "1 record of an unknown kind"}},
      {"a line too long",
       "{\"a\":\"" + std::string(5 << 20, 'x') + "\"}\n" + good + "\n",
       1,
       {"1 line too long for a record"}},
      {"nested 100,000 deep, with a report member",
       "{\"schema\":1,\"kind\":\"test\",\"report\":1,\"x\":" + std::string(100000, '[') +
           std::string(100000, ']') + "}\n" + good + "\n",
       1,
       {"1 line nested too deeply (first at line 1)"}},
      {"CR line ends", good + "\r" + good + "\r" + good, 3, {}},
      {"CR, LF and CR LF", good + "\r" + good + "\n" + good + "\r\n\r\n", 3, {}},
      {"a hundred thousand unknown names",
       many_names + "\n",
       1,
       {"fields not known to this version ignored: a100000, a100001, a100002, a100003, a100004 "
        "and more than 1019 more"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ::karvold::testing::TempDir tmp;
    tmp.write("timed.jsonl", c.data);
    Inputs got;
    read_file(tmp.file("timed.jsonl"), got);
    EXPECT_EQ(got.tests.size(), c.tests);
    ASSERT_EQ(got.notes.size(), 1u);
    const std::string summary = got.notes[0].summary();
    for (const char* note : c.notes) {
      EXPECT_NE(summary.find(note), std::string::npos) << summary;
    }
    if (c.notes.empty()) {
      EXPECT_EQ(summary, "");
    }
    // Said once: one line for the whole file, of a few names at most.
    EXPECT_EQ(summary.find('\n'), std::string::npos);
    EXPECT_LT(summary.size(), 1000u);
  }
}

// Records as the program's own writer makes them: every field known to the
// report, every figure as written, the verdicts on their figures.
TEST(Records, WrittenByTheResultsLibrary) {
  namespace rs = results;
  constexpr std::int64_t kSecond = 1000000000;
  rs::TestRecord r;
  r.program.version = "1.0.0";
  r.start_utc = 1798036800 * kSecond;  // 2026-12-23 14:40:00 UTC
  r.end_utc = r.start_utc + 100 * kSecond;
  r.start_local = "Wed Dec 23 14:40:00 2026";
  r.host = "ws1";
  r.station = 4;
  r.settings.lan = "Test LAN \x84";  // CP437 in the record, UTF-8 in the file
  r.settings.file_size = "1";
  r.comment = "from the writer";
  r.timed_dat = {"timed.dat", 0, "Wed Dec 23 14:41:40 2026", true, std::nullopt};
  for (int b : {512, 4096, 16384})
    for (int op = 0; op < 4; ++op) {
      rs::Measurement m;
      m.block = b;
      m.operation = static_cast<rs::Operation>(op);
      m.mbit_shown = std::to_string(b) + "." + std::to_string(1000 + op);
      m.seconds_shown = "0.0" + std::to_string(10 + op) + "0";
      r.measurements.push_back(m);
    }
  r.averages = {"1.2345", "2.3456", "3.4567", 1.2345, 2.3456, 3.4567};
  r.verdicts.push_back({"too-short", rs::Scope::measurement, 512, rs::Operation::sequential_read,
                        "This pass took 11 ms.", false});
  r.verdicts.push_back({"too-short", rs::Scope::measurement, 4096, rs::Operation::random_write,
                        "This pass took 13 ms.", false});
  r.verdicts.push_back({"no-load", rs::Scope::test, std::nullopt, std::nullopt,
                        "No load station ran during this test.", true});
  r.flags.srt_server_utc = r.start_utc + kSecond;
  r.flags.fin_server_utc = r.end_utc - kSecond;
  rs::LoadRecord l;
  l.station = 2;
  l.load = "directory";
  l.ops_per_second = 1234.5;
  l.start_utc = r.start_utc;
  l.end_utc = r.end_utc;
  l.clock.uncertainty_s = 1.0;
  l.clock.srt_seen_server_utc = r.start_utc + 2 * kSecond;
  l.clock.fin_seen_server_utc = r.end_utc;
  ::karvold::testing::TempDir tmp;
  tmp.write("timed.jsonl", rs::to_line(r));
  tmp.write("load2.jsonl", rs::to_line(l));

  Inputs in;
  ASSERT_TRUE(read_directory(tmp.path(), in));
  for (const FileNotes& n : in.notes) EXPECT_EQ(n.summary(), "") << n.file;
  merge(in);
  ASSERT_EQ(in.tests.size(), 1u);
  const report::Test& t = in.tests[0];
  // Dated by its start, with its duration; the block's date line is its end.
  EXPECT_EQ(t.date_line, "Wed Dec 23 14:40:00 2026");
  EXPECT_FALSE(t.date_is_end);
  EXPECT_DOUBLE_EQ(t.duration_s, 100.0);
  EXPECT_EQ(t.dat_date_line, "Wed Dec 23 14:41:40 2026");
  EXPECT_EQ(t.lan, "Test LAN \xc3\xa4");
  EXPECT_EQ(t.mbit[1][2], "4096.1002");
  EXPECT_EQ(t.seconds[2][3], "0.0130");
  EXPECT_EQ(t.total, "3.4567");
  // The provisional "no-load" judged again over the run the report joined:
  // it no longer holds, and nothing else is found against the load.
  ASSERT_EQ(t.verdicts.size(), 2u);
  EXPECT_EQ(t.verdicts[0].block, 0);
  EXPECT_EQ(t.verdicts[0].op, 1);
  for (const ShownVerdict& v : t.verdicts) EXPECT_EQ(v.code, "too-short");
  EXPECT_EQ(t.withdrawn, std::vector<std::string>{"no-load"});
  ASSERT_EQ(t.loads.size(), 1u);
  EXPECT_TRUE(t.loads[0].found_by_report);
  EXPECT_EQ(t.loads[0].rate, "1234.5");
  // From the middle of the flags' whole-second stamps, as the station counts.
  EXPECT_EQ(t.loads[0].start_delay, "0.5");
  EXPECT_EQ(t.loads[0].stop_delay, "0.5");

  ReportOptions o;
  o.dir = tmp.path();
  std::string table = testing::run(o).out;
  for (std::size_t at; (at = table.find("\n     ")) != std::string::npos;)
    table.replace(at, 6, " ");
  // One note for both short passes, the sentence of the first.
  EXPECT_NE(table.find("#1 (512 B seq. read, 4096 B random write): too-short: This pass took 11 "
                       "ms. (said of the first; the others alike, each with its own figures)"),
            std::string::npos)
      << table;
  // The table says the provisional verdict was judged again and withdrawn,
  // and keeps no "no-load" beside the load it lists.
  EXPECT_NE(table.find("#1: no-load: withdrawn; re-judged by the report over the load runs "
                       "listed under Loads, it no longer holds"),
            std::string::npos)
      << table;
  EXPECT_EQ(table.find("No load station ran"), std::string::npos) << table;
  EXPECT_EQ(table.find("provisional"), std::string::npos) << table;
}

// The report joins the load records that came after a test by the station's
// own rule: the same table of cases as the station's join.
TEST(Records, LoadsJoinedByTheStationsRule) {
  for (const results::testing::JoinCase& c : results::testing::join_cases()) {
    SCOPED_TRACE(c.name);
    results::TestRecord r;
    r.start_local = "Wed Dec 23 14:40:00 2026";
    r.flags = {results::testing::kJoinWindow.srt_server, results::testing::kJoinWindow.fin_server,
               results::testing::kJoinWindow.resolution_s};
    ::karvold::testing::TempDir tmp;
    tmp.write("timed.jsonl", results::to_line(r));
    std::map<std::string, std::string> files;
    for (const results::GatheredLoad& g : c.runs) files[g.file] += results::to_line(g.record);
    for (const auto& [name, text] : files) tmp.write(name, text);
    Inputs in;
    ASSERT_TRUE(read_directory(tmp.path(), in));
    merge(in);
    ASSERT_EQ(in.tests.size(), 1u);
    const std::vector<LoadRun>& loads = in.tests[0].loads;
    ASSERT_EQ(loads.size(), c.joined.size());
    for (std::size_t i = 0; i < loads.size(); ++i) {
      EXPECT_TRUE(loads[i].found_by_report);
      EXPECT_EQ(loads[i].station, c.runs[c.joined[i]].record.station);
    }
    if (!loads.empty()) {
      char want[32];
      std::snprintf(want, sizeof want, "%.1f", c.start_delay);
      EXPECT_EQ(loads[0].start_delay, want);
    }
    // Late start judged again by the report over the runs it found.
    bool late = false;
    for (const ShownVerdict& v : in.tests[0].verdicts)
      late |= v.code == "load-late-start" && v.rejudged;
    EXPECT_EQ(late, c.late_start);
    // A run the station listed is not found again; a second of one number is.
    if (c.joined.size() == 2) {
      r.loads =
          results::join_loads(results::testing::kJoinWindow, std::span(&c.runs[c.joined[0]], 1));
      tmp.write("timed.jsonl", results::to_line(r));
      Inputs again;
      ASSERT_TRUE(read_directory(tmp.path(), again));
      merge(again);
      ASSERT_EQ(again.tests[0].loads.size(), 2u);
      EXPECT_FALSE(again.tests[0].loads[0].found_by_report);
      EXPECT_TRUE(again.tests[0].loads[1].found_by_report);
    }
  }
}

TEST(Records, NotAFile) {
  ::karvold::testing::TempDir tmp;
  ASSERT_EQ(::mkfifo(tmp.file("timed.jsonl").c_str(), 0600), 0);
  Inputs in;
  read_file(tmp.file("timed.jsonl"), in);  // must not block on the FIFO
  ASSERT_EQ(in.notes.size(), 1u);
  EXPECT_NE(in.notes[0].summary().find("not a regular file"), std::string::npos);
  Inputs none;
  EXPECT_FALSE(read_directory(tmp.file("absent"), none));
}

TEST(Dates, LinesAndTimes) {
  EXPECT_EQ(date_key("Wed Dec 23 14:40:00 2026"), 20261223144000);
  EXPECT_EQ(date_key("Wed Dec 23 14:40:00 2026 "), -1);
  EXPECT_EQ(date_key("Wed Foo 23 14:40:00 2026"), -1);
  double s = 0;
  ASSERT_TRUE(parse_utc("2026-12-23T14:40:00.250Z", s));
  EXPECT_DOUBLE_EQ(s, 1798036800.25);
  EXPECT_FALSE(parse_utc("2026-12-23 14:40:00", s));
  EXPECT_TRUE(valid_figure("0.0000*"));
  EXPECT_TRUE(valid_figure("16777.2160"));
  for (const char* bad : {"inf", "nan", "-1.0000", "4.19", "1e3", "", "4.1943x"}) {
    SCOPED_TRACE(bad);
    EXPECT_FALSE(valid_figure(bad));
  }
}

// A selection read as a stream holds the tests it shows, numbered in the
// whole history, merged with their blocks and joined to their loads exactly
// as the whole history read and merged shows them; the files named in any
// order (a block read before its record's file).
TEST(StreamedSelection, IsTheWholeHistorysSelection) {
  std::vector<std::string> dir_paths;
  FileNotes failure;
  ASSERT_TRUE(directory_files(testing::kFixtures, dir_paths, failure));
  std::vector<std::string> reversed(dir_paths.rbegin(), dir_paths.rend());
  Inputs whole;
  for (const std::string& p : dir_paths) read_file(p, whole);
  merge(whole);
  ASSERT_EQ(whole.tests.size(), 4u);
  struct Case {
    const char* name;
    Selection selection;
  };
  Selection last1, last2, match, since, all;
  last1.last = 1;
  last2.last = 2;
  match.last = 5;
  match.match_lower = "switch";
  since.last = 2;
  since.since = whole.tests[2].date_key;
  all.all_loads = true;
  for (const Case& c : {Case{"last 1", last1}, Case{"last 2", last2}, Case{"match", match},
                        Case{"since", since}, Case{"all", all}})
    for (const auto* paths : {&dir_paths, &reversed}) {
      SCOPED_TRACE(std::string(c.name) + (paths == &reversed ? ", reversed" : ""));
      std::vector<const report::Test*> want;
      for (const report::Test& t : whole.tests)
        if (c.selection.passes(t)) want.push_back(&t);
      const std::size_t found = want.size();
      if (c.selection.last > 0 && want.size() > c.selection.last)
        want.erase(want.begin(), want.end() - static_cast<std::ptrdiff_t>(c.selection.last));
      const Selected got = read_selected(*paths, c.selection);
      EXPECT_EQ(got.total, whole.tests.size());
      EXPECT_EQ(got.found, found);
      ASSERT_EQ(got.tests.size(), want.size());
      for (std::size_t i = 0; i < want.size(); ++i) {
        const report::Test& g = got.tests[i];
        EXPECT_EQ(g.number, want[i]->number);
        EXPECT_EQ(g.comment, want[i]->comment);
        EXPECT_EQ(g.source, want[i]->source);
        EXPECT_EQ(g.matched_block, want[i]->matched_block);
        EXPECT_EQ(g.column_average, want[i]->column_average);
        ASSERT_EQ(g.loads.size(), want[i]->loads.size());
        for (std::size_t k = 0; k < g.loads.size(); ++k)
          EXPECT_EQ(g.loads[k].record + g.loads[k].start_delay,
                    want[i]->loads[k].record + want[i]->loads[k].start_delay);
        EXPECT_EQ(g.withdrawn, want[i]->withdrawn);
        EXPECT_EQ(g.verdicts.size(), want[i]->verdicts.size());
      }
      // Only load records a kept test may meet are held, unless all are asked for.
      if (c.selection.all_loads) {
        EXPECT_EQ(got.loads.size(), whole.loads.size());
      } else {
        EXPECT_LE(got.loads.size(), whole.loads.size());
      }
      std::vector<std::string> notes;
      for (const FileNotes& n : got.notes) notes.push_back(n.file);
      EXPECT_EQ(notes, *paths);
    }
}

}  // namespace
}  // namespace karvold::report
