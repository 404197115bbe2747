// report/markdown.hpp - the Markdown writer (`--markdown`): each view's rows
// as a GitHub-flavoured pipe table, its notes as a list below. Every text
// from a record is escaped, so that no comment becomes markup or a tag.
#pragma once
#include <ostream>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "report/model.hpp"
#include "report/table_rows.hpp"

namespace karvold::report {

// A cell's texts are wrapped no narrower than this (a page wraps them itself).
inline constexpr std::size_t kMarkdownTextWidth = 60;

// `s` as literal Markdown text: markup characters escaped, line ends and
// tabs as spaces, other controls as printable() shows them.
std::string markdown_text(std::string_view s);

// The first row is the table's head; a row without cells, a heading.
void write_markdown_rows(std::ostream& out, const std::vector<TableRow>& rows);
// "- **a** text" per note, under `heading`; nothing when there is none.
void write_markdown_notes(std::ostream& out, const std::string& heading,
                          const std::vector<std::pair<std::string, std::string>>& notes);

// The tests side by side in one table, their verdicts and notes below.
void write_markdown_table(std::ostream& out, const std::vector<const Test*>& tests);

}  // namespace karvold::report
