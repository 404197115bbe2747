// Control bytes planted in every text of every record kind (the test record,
// the load record, the names of fields this version does not know) never
// reach an output raw: the table, its notes, each trial, the text chart, the
// CSV (where no text cell starts as a formula), the JSON and the latencies.
#include <gtest/gtest.h>

#include <functional>

#include "report_support.hpp"
#include "results/record_edges.hpp"
#include "support/temp_dir.hpp"

namespace karvold::report {
namespace {

using nlohmann::json;
using testing::run;

// A text that would recolour and retitle a terminal and start a formula; the
// second leads with a tab, as a spreadsheet's guard must also see.
const std::string kHostile = "=HOSTILE\x1b[31m\x1b]0;title\x07\xc2\x9b\x7f\t\r\nend";
const std::string kTabFirst = "\t=HOSTILE\x1b[0m";

// Two trials of a series with every optional text present, and a load run.
std::vector<json> base_records() {
  std::vector<json> out;
  for (int trial = 1; trial <= 2; ++trial) {
    results::TestRecord r = results::testing::edge_test();
    r.series = results::Series{"series-1", trial, 2, "mount", "series-2"};
    r.io.reason = "direct I/O refused";
    r.link.note = "speed unknown";
    r.timed_dat.error = "not written";
    r.outcome.note = "cut short";
    r.outcome.failure = results::Failure{512, results::Operation::sequential_read, "EIO"};
    r.measurements[0].flush_error = "EIO";
    r.verdicts.push_back({"too-short", results::Scope::measurement, 512,
                          results::Operation::sequential_write, "a sentence", false});
    r.verdicts.push_back(
        {"no-load", results::Scope::test, std::nullopt, std::nullopt, "another sentence", true});
    r.write_behind_probe = results::WriteBehindProbe{"2026-12-23T12:00:00.000Z", false, 3.5, 1.0};
    r.check = results::CheckCitation{
        "check.jsonl", r.start_utc, "warning", true, {{"peer.create", "warning", "seen late"}}};
    r.share = results::Share{"smb://fs1/share", "libsmbclient", "flush", "a note", std::nullopt};
    r.start_utc += (trial - 1) * 30000000000LL;
    out.push_back(json::parse(results::to_line(r)));
  }
  results::LoadRecord l = results::testing::edge_load();
  l.print = results::PrintResult{100, false, "refused"};
  l.share = results::Share{"smb://fs1/share", "libsmbclient", "flush", "a note", std::nullopt};
  out.push_back(json::parse(results::to_line(l)));
  return out;
}

// Values whose text the readers match against names or times: planted one
// at a time, as they make the rest of the record read otherwise.
bool structural(const std::string& key) {
  for (const char* k : {"kind", "operation", "scope", "mode", "io_mode", "unit", "time"})
    if (key == k) return true;
  return key.size() > 4 && key.compare(key.size() - 4, 4, "_utc") == 0;
}

void each_text(json& j, const std::string& key,
               const std::function<void(json&, const std::string&)>& f) {
  if (j.is_string()) return f(j, key);
  if (j.is_array())
    for (json& e : j) each_text(e, key, f);
  if (j.is_object())
    for (auto& [k, v] : j.items()) each_text(v, k, f);
}

struct Case {
  std::string name;
  std::function<void(std::vector<json>&)> plant;
  bool shown;  // the planted texts must show (cleaned) in the table, CSV and JSON
};

std::vector<Case> cases() {
  std::vector<Case> out;
  for (const std::string& text : {kHostile, kTabFirst})
    out.push_back({"every text" + std::string(text == kTabFirst ? ", tab first" : ""),
                   [text](std::vector<json>& records) {
                     for (json& r : records) {
                       each_text(r, "", [&](json& v, const std::string& key) {
                         if (!structural(key)) v = text;
                       });
                       r[text] = "an unknown field";  // a name of a field, as the notes give it
                       r["measurements"][0][text] = 1;
                     }
                   },
                   true});
  for (const char* key : {"kind", "operation", "scope", "mode", "io_mode", "unit", "time",
                          "start_utc", "srt_server_utc", "checked_utc", "operations"})
    out.push_back({std::string("only ") + key,
                   [key](std::vector<json>& records) {
                     for (json& r : records) {
                       each_text(r, "", [&](json& v, const std::string& k) {
                         if (k == key) v = kHostile;
                       });
                       if (std::string(key) == "operations")
                         for (json& o : r["/latency/operations"_json_pointer]) o = kHostile;
                     }
                   },
                   false});
  return out;
}

// The first raw control byte (C0 but a line end, LF or the CSV's CR LF; DEL;
// C1 as UTF-8), or npos.
std::size_t raw_control(const std::string& s) {
  for (std::size_t i = 0; i < s.size(); ++i) {
    const auto c = static_cast<unsigned char>(s[i]);
    if (c == '\r' && i + 1 < s.size() && s[i + 1] == '\n') continue;
    if ((c < 0x20 && c != '\n') || c == 0x7F) return i;
    if (c == 0xC2 && i + 1 < s.size() && static_cast<unsigned char>(s[i + 1]) >= 0x80 &&
        static_cast<unsigned char>(s[i + 1]) < 0xA0)
      return i;
  }
  return std::string::npos;
}

// The cells of CSV text (quoted cells with doubled quotes; rows end in CR LF).
std::vector<std::string> csv_cells(const std::string& text) {
  std::vector<std::string> cells(1);
  bool quoted = false;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (quoted) {
      if (c == '"' && i + 1 < text.size() && text[i + 1] == '"') {
        cells.back() += '"';
        ++i;
      } else if (c == '"') {
        quoted = false;
      } else {
        cells.back() += c;
      }
    } else if (c == '"' && cells.back().empty()) {
      quoted = true;
    } else if (c == '\r' && i + 1 < text.size() && text[i + 1] == '\n') {
      cells.emplace_back();
      ++i;
    } else if (c == ',') {
      cells.emplace_back();
    } else {
      cells.back() += c;
    }
  }
  return cells;
}

bool starts_as_formula(const std::string& cell) {
  if (cell.empty()) return false;
  if (cell[0] == '-')  // a negative figure is no formula
    return cell.size() < 2 || !((cell[1] >= '0' && cell[1] <= '9') || cell[1] == '.');
  return std::string("=+@\t\r\n").find(cell[0]) != std::string::npos;
}

TEST(RecordTexts, ControlBytesInEveryTextReachNoOutputRaw) {
  for (const Case& c : cases()) {
    SCOPED_TRACE(c.name);
    std::vector<json> records = base_records();
    c.plant(records);
    karvold::testing::TempDir dir;
    dir.write("timed.jsonl", records[0].dump() + "\n" + records[1].dump() + "\n");
    dir.write("load2.jsonl", records[2].dump() + "\n");
    ReportOptions o;
    o.dir = dir.path();
    o.last = 0;
    using F = ReportOptions::Format;
    struct Output {
      const char* name;
      std::function<void(ReportOptions&)> set;
      bool shows_texts;
    };
    const Output outputs[] = {
        {"table", [](ReportOptions&) {}, true},
        {"each trial", [](ReportOptions& x) { x.each_trial = true; }, true},
        {"csv", [](ReportOptions& x) { x.format = F::csv; }, true},
        {"json", [](ReportOptions& x) { x.format = F::json; }, true},
        {"text chart", [](ReportOptions& x) { x.chart = "-"; }, false},
        {"latency table", [](ReportOptions& x) { x.latency = true; }, false},
        {"latency csv",
         [](ReportOptions& x) {
           x.latency = true;
           x.format = F::csv;
         },
         false},
        {"latency json",
         [](ReportOptions& x) {
           x.latency = true;
           x.format = F::json;
         },
         false},
        {"timeline",
         [](ReportOptions& x) {
           x.timeline = true;
           x.chart = "-";
         },
         false},
    };
    for (const Output& out : outputs) {
      SCOPED_TRACE(out.name);
      ReportOptions x = o;
      out.set(x);
      const testing::Run r = run(x);
      EXPECT_EQ(r.status, c.name == "only kind" ? 1 : 0) << r.err;  // no record of a known kind
      for (const std::string* s : {&r.out, &r.err}) {
        const std::size_t at = raw_control(*s);
        EXPECT_EQ(at, std::string::npos) << s->substr(at == std::string::npos ? 0 : at, 80);
      }
      if (c.shown && out.shows_texts) {
        EXPECT_NE(r.out.find("HOSTILE"), std::string::npos);
      }
      if (x.format == F::csv) {
        for (const std::string& cell : csv_cells(r.out)) {
          EXPECT_FALSE(starts_as_formula(cell)) << cell;
        }
      }
    }
  }
}

}  // namespace
}  // namespace karvold::report
