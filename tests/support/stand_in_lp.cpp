// tests/support/stand_in_lp.cpp - the stand-in lp's directory and PATH.
#include "support/stand_in_lp.hpp"

#include <sys/stat.h>

#include <cstdlib>

namespace karvold::testing {

StandInLp::StandInLp(const std::string& body) {
  const char* path = std::getenv("PATH");
  had_path_ = path != nullptr;
  if (path) old_path_ = path;
  if (!body.empty()) {
    bin_.write("lp", "#!/bin/sh\n" + body + "\n");
    ::chmod(bin_.file("lp").c_str(), 0755);
  }
  // The stand-in's directory alone, so an lp installed on the machine is never
  // found; the scripts call their tools by absolute path.
  ::setenv("PATH", bin_.path().c_str(), 1);
}

StandInLp::~StandInLp() {
  if (had_path_) {
    ::setenv("PATH", old_path_.c_str(), 1);
  } else {
    ::unsetenv("PATH");
  }
}

}  // namespace karvold::testing
