// report/markdown.cpp - the views' rows as GitHub-flavoured pipe tables, for
// tickets and wikis: one table per view (as wide as it needs), the lines of
// a cell joined by <br>, the notes as a list below.
#include "report/markdown.hpp"

#include "report/table_rows.hpp"
#include "report/text.hpp"

namespace karvold::report {

std::string markdown_text(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  std::string flat(s);
  for (char& c : flat)
    if (c == '\r' || c == '\n' || c == '\t') c = ' ';
  for (const char c : printable(flat)) {
    switch (c) {
      // Whatever would start markup, a link, an HTML tag or end the cell is
      // taken as the character itself.
      case '\\':
      case '`':
      case '*':
      case '_':
      case '[':
      case ']':
      case '<':
      case '>':
      case '|':
      case '~':
      case '&':
        out += '\\';
        out += c;
        break;
      default:
        out += c;
    }
  }
  return out;
}

namespace {

std::string cell_text(const Cell& cell) {
  std::string s;
  for (const std::string& line : cell) {
    // Lines of a cell as the text table wraps them: a continued word or
    // figure range joins the line before.
    std::string trimmed = line;
    while (!trimmed.empty() && trimmed.front() == ' ') trimmed.erase(0, 1);
    if (trimmed.empty()) continue;
    s += (s.empty() ? "" : "<br>") + markdown_text(trimmed);
  }
  return s.empty() ? " " : s;
}

}  // namespace

void write_markdown_rows(std::ostream& out, const std::vector<TableRow>& rows) {
  if (rows.empty()) return;
  const std::size_t columns = rows.front().cells.size();
  const auto put = [&](const TableRow& r, bool head) {
    std::string label = r.label;
    std::size_t indent = 0;
    while (indent < label.size() && label[indent] == ' ') ++indent;
    label = markdown_text(label.substr(indent));
    // A heading row without figures stands out; an indented row is its part.
    if (r.cells.empty() && !head) label = "**" + label + "**";
    if (indent) label = "&nbsp;&nbsp;" + label;
    out << "| " << label;
    for (std::size_t i = 0; i < columns; ++i)
      out << " | " << (i < r.cells.size() ? cell_text(r.cells[i]) : std::string(" "));
    out << " |\n";
  };
  put(rows.front(), true);
  out << "|---";
  for (std::size_t i = 0; i < columns; ++i) out << "|---";
  out << "|\n";
  for (std::size_t i = 1; i < rows.size(); ++i) put(rows[i], false);
}

void write_markdown_notes(std::ostream& out, const std::string& heading,
                          const std::vector<std::pair<std::string, std::string>>& notes) {
  if (notes.empty()) return;
  out << "\n" << markdown_text(heading) << "\n\n";
  for (const auto& [mark, text] : notes)
    out << "- " << (mark.empty() ? "" : "**" + markdown_text(mark) + "** ") << markdown_text(text)
        << '\n';
}

void write_markdown_table(std::ostream& out, const std::vector<const Test*>& tests) {
  TableNotes notes;
  // One table of every test: a page scrolls sideways where a terminal cannot.
  const TableGroup group = table_group(tests, 0, tests.size(), kMarkdownTextWidth, notes);
  write_markdown_rows(out, group.rows);
  std::vector<std::pair<std::string, std::string>> list;
  for (const Footnote& f : notes.list) list.emplace_back(f.mark, footnote_text(tests, f));
  write_markdown_notes(out, "Verdicts and notes:", list);
}

}  // namespace karvold::report
