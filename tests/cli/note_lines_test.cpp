// cli/note_lines_test.cpp - a note's lines at a width: the subject never
// broken, the lines after the first indented, nothing lost.
#include "cli/note_lines.hpp"

#include <gtest/gtest.h>

namespace karvold::cli {
namespace {

TEST(NoteLines, TheSubjectStaysWholeOnTheFirstLine) {
  struct Case {
    const char* name;
    std::size_t width;
    const char* subject;
    const char* text;
    const char* lines;
  };
  const Case cases[] = {
      {"no width: one line", 0, "too-short (512 B sequential_write):", "This pass took 3 ms.",
       "  too-short (512 B sequential_write): This pass took 3 ms.\n"},
      {"fits", 80, "no-load:", "No load station ran.", "  no-load: No load station ran.\n"},
      {"wrapped at spaces, the rest indented", 30,
       "no-load:", "No load station ran during this test, though the settings say so.",
       "  no-load: No load station\n"
       "    ran during this test,\n"
       "    though the settings say\n"
       "    so.\n"},
      // Narrower than the subject: the subject's line is longer, the
      // subject never broken at its spaces.
      {"subject wider than the width", 12, "too-short (512 B sequential_write):", "A B",
       "  too-short (512 B sequential_write):\n"
       "    A B\n"},
      {"no subject", 20, "", "Figures by the nanosecond clock",
       "  Figures by the\n"
       "    nanosecond clock\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(note_lines("  ", c.subject, c.text, c.width), c.lines);
  }
}

}  // namespace
}  // namespace karvold::cli
