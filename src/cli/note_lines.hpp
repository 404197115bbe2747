// cli/note_lines.hpp - the notes of `karvold test`'s summary (its verdicts,
// the loads it met) wrapped as the report wraps its notes, by the report's
// own wrap: at the terminal's width, or where standard output is no
// terminal at COLUMNS where that is set, and otherwise one line each. A
// note's subject (its code and the pass it is about) stays whole on its
// first line, so that `grep 'too-short (512 B'` still finds it.
//
//   const std::size_t width = note_width();
//   std::fputs(note_lines("  ", "too-short (512 B sequential_write):", sentence, width).c_str(),
//              stdout);
#pragma once
#include <cstddef>
#include <string>

namespace karvold::cli {

// The width the notes wrap to; 0: none (one line per note).
std::size_t note_width();

// `indent` + `subject` + " " + `text` in lines of at most `width`
// characters (the subject's line may be longer where the subject alone is),
// each after the first indented two more; each line ends with '\n'.
std::string note_lines(const std::string& indent, const std::string& subject,
                       const std::string& text, std::size_t width);

}  // namespace karvold::cli
