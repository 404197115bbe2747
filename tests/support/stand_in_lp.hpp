// tests/support/stand_in_lp.hpp - a stand-in `lp` first on PATH, for the
// printer device and the print server load.
#pragma once
#include <string>

#include "support/temp_dir.hpp"

namespace karvold::testing {

// A stand-in `lp`: a shell script in a directory that is all of PATH. PATH is
// restored when it goes.
class StandInLp {
 public:
  // `body` is the script after "#!/bin/sh"; empty: no lp on PATH at all.
  explicit StandInLp(const std::string& body);
  ~StandInLp();
  StandInLp(const StandInLp&) = delete;
  StandInLp& operator=(const StandInLp&) = delete;
  std::string file(const std::string& name) const { return bin_.file(name); }
  std::string read(const std::string& name) const { return bin_.read(name); }
  bool has(const std::string& name) const { return bin_.has(name); }

 private:
  TempDir bin_;
  std::string old_path_;
  bool had_path_ = false;
};

}  // namespace karvold::testing
