// report/file_notes.cpp - what one input file gave and skipped, said in one line.
#include <string_view>
#include <utility>

#include "report/model.hpp"
#include "results/records.hpp"

namespace karvold::report {

namespace {

// A reason, which names many ("lines outside any block"), said of one: "line
// outside any block", "figure that is not a number".
std::string said_of_one(std::string why) {
  // The order counts: the two longer " that are not ..." entries must come before " that are ",
  // which would otherwise change the verb and leave the plural noun behind. "figures that are not
  // numbers" first becomes "figure that are not numbers", then "figure that is not a number".
  static constexpr std::pair<std::string_view, std::string_view> kOne[] = {
      {"lines", "line"},
      {"blocks", "block"},
      {"records", "record"},
      {"figures", "figure"},
      {"fields", "field"},
      {"entries", "entry"},
      {"operations", "operation"},
      {"stamps", "stamp"},
      {"bytes", "byte"},
      {"measurements", "measurement"},
      {" that are not numbers", " that is not a number"},
      {" that are not objects", " that is not an object"},
      {" that are ", " that is "},
      {" that do ", " that does "}};
  for (const auto& [many, one] : kOne) {
    std::size_t at = 0;
    while ((at = why.find(many, at)) != std::string::npos) {
      const std::size_t end = at + many.size();
      // Entries that begin with a space bring their own boundary; a noun must stand alone or
      // follow a hyphen, so "bytes" inside "kilobytes" is left as it is.
      const bool word =
          many.front() == ' ' || ((at == 0 || why[at - 1] == ' ' || why[at - 1] == '-') &&
                                  (end == why.size() || why[end] == ' '));
      if (word) {
        why.replace(at, many.size(), one);
        // One replacement per entry: a later plural of the same noun stays.
        break;
      }
      at = end;
    }
  }
  return why;
}

}  // namespace

// Empty when there is nothing to tell. An unreadable file gives its error alone; any other error
// comes last, after what was skipped.
std::string FileNotes::summary() const {
  std::string s;
  auto add = [&s](const std::string& part) { s += (s.empty() ? "" : "; ") + part; };
  if (unreadable) return file + ": " + error;
  std::size_t total = 0;
  std::string reasons;
  // A first_line of 0 means no line is known, and the bracket is left out.
  for (const auto& [why, r] : skipped) {
    total += r.count;
    reasons += (reasons.empty() ? "" : ", ") + std::to_string(r.count) + " " +
               (r.count == 1 ? said_of_one(why) : why) +
               (r.first_line ? " (first at line " + std::to_string(r.first_line) + ")" : "");
  }
  if (total) add("skipped " + reasons);
  if (newer_schema)
    add(std::to_string(newer_schema) + " record" + (newer_schema == 1 ? "" : "s") + " of schema " +
        std::to_string(newest_schema) + ", newer than this report knows (" +
        std::to_string(results::kSchema) + "): read for the fields it knows");
  if (!unknown_fields.empty())
    add("fields not known to this version ignored: " + unknown_fields.text());
  if (!wrong_type_fields.empty())
    add("fields of another type than this version reads, read as absent: " +
        wrong_type_fields.text());
  if (!error.empty()) add(error);
  if (s.empty()) return s;
  return file + ": " + s;
}

}  // namespace karvold::report
