// cli/size_choice.hpp - the one rule by which `karvold test` and `karvold check`
// take the test file's size: the option, else the saved setting (file.ini);
// neither runs nor assumes a size outside 1..255 MB.
#pragma once
#include <optional>
#include <string>

namespace karvold::cli {

struct TestSize {
  int mb = 0;           // 1..255 when taken
  std::string from;     // "--size" or "file.ini"
  std::string refusal;  // why no size was taken, and how to give one; "" when taken
  bool taken() const { return refusal.empty(); }
};

// `given`: the --size option. `saved`: the settings' size field as read,
// nullopt where there is no file.ini.
TestSize choose_test_size(std::optional<int> given, std::optional<int> saved);

}  // namespace karvold::cli
