// report/file_notes.cpp - what one input file gave and skipped, said in one line.
#include "report/model.hpp"
#include "results/records.hpp"

namespace karvold::report {

// Builds the one-line summary of a file's notes by joining the parts that apply with "; ", and
// gives an empty string when there is nothing to tell. An unreadable file yields its error alone,
// since nothing else was gathered from it.
std::string FileNotes::summary() const {
  std::string s;
  auto add = [&s](const std::string& part) { s += (s.empty() ? "" : "; ") + part; };
  if (unreadable) return file + ": " + error;
  std::size_t total = 0;
  std::string reasons;
  for (const auto& [why, r] : skipped) {
    total += r.count;
    reasons += (reasons.empty() ? "" : ", ") + std::to_string(r.count) + " " + why +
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
