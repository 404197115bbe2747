// tests/support/temp_dir.hpp - a real temporary directory for one test, opened
// as a SharedDir, removed with everything in it at the end.
#pragma once
#include <string>
#include <vector>

#include "files/dos_files.hpp"

namespace karvold::testing {

class TempDir {
 public:
  TempDir();
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;

  const std::string& path() const { return path_; }
  files::SharedDir dir() const { return files::SharedDir(fd_); }
  std::string file(const std::string& name) const { return path_ + "/" + name; }

  // Whole-file helpers for fixtures (binary, no translation).
  void write(const std::string& name, const std::string& bytes) const;
  std::string read(const std::string& name) const;
  bool has(const std::string& name) const;
  // Names in the directory, sorted.
  std::vector<std::string> names() const;

 private:
  std::string path_;
  int fd_ = -1;
};

}  // namespace karvold::testing
