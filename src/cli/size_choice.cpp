// cli/size_choice.cpp - the test size from the option or the saved setting.
#include "cli/size_choice.hpp"

#include "results/test_file_size.hpp"

namespace karvold::cli {

// Picks the test size: a `given` value in range wins, and `saved` counts only when nothing was
// given, so --size 300 with 100 saved is refused, not replaced by 100. A refusal leaves `mb` at 0,
// and its non-empty text is what makes taken() false.
TestSize choose_test_size(std::optional<int> given, std::optional<int> saved) {
  TestSize s;
  if (given && results::test_size_in_range(*given)) {
    s.mb = *given;
    s.from = "--size";
    return s;
  }
  if (!given && saved && results::test_size_in_range(*saved)) {
    s.mb = *saved;
    s.from = "file.ini";
    return s;
  }
  const std::string range =
      std::to_string(results::kSmallestTestMb) + ".." + std::to_string(results::kLargestTestMb);
  std::string why;
  if (given)
    why = "--size " + std::to_string(*given) + " is outside " + range + " MB";
  else if (!saved)
    why = "there is no file.ini here";
  else
    why = "file.ini gives " + std::to_string(*saved) + " MB, outside " + range;
  s.refusal = "no test size: " + why + "; give one with --size MB (" + range +
              "), or save one in the FILE dialog (karvold without arguments, key F)";
  return s;
}

}  // namespace karvold::cli
