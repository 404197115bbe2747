// tests/support/temp_dir.cpp - temporary directories for file tests.
#include "support/temp_dir.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>

namespace karvold::testing {

TempDir::TempDir() {
  const char* base = std::getenv("TMPDIR");
  // An unset and an empty TMPDIR both fall back to /tmp. mkdtemp overwrites the six X's in place,
  // so the string must be writable and afterwards holds the real name.
  std::string tmpl = std::string(base && *base ? base : "/tmp") + "/karvold-test-XXXXXX";
  if (!mkdtemp(tmpl.data())) throw std::runtime_error("mkdtemp failed");
  path_ = tmpl;
  // dir() hands out this descriptor, which stays open until the destructor; O_CLOEXEC keeps it out
  // of programs a test executes.
  fd_ = ::open(path_.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd_ < 0) throw std::runtime_error("open of temp dir failed");
}

TempDir::~TempDir() {
  if (fd_ >= 0) ::close(fd_);
  std::error_code ec;
  // Removal needs owner access, which a test may have taken away; the error_code overloads keep
  // failures from throwing out of the destructor.
  std::filesystem::permissions(path_, std::filesystem::perms::owner_all,
                               std::filesystem::perm_options::add, ec);
  std::filesystem::remove_all(path_, ec);
}

void TempDir::write(const std::string& name, const std::string& bytes) const {
  std::ofstream out(file(name), std::ios::binary | std::ios::trunc);
  out << bytes;
}

std::string TempDir::read(const std::string& name) const {
  std::ifstream in(file(name), std::ios::binary);
  std::ostringstream ss;
  // A file that cannot be opened reads as "", just like an empty one; has() tells them apart.
  ss << in.rdbuf();
  return ss.str();
}

bool TempDir::has(const std::string& name) const {
  std::error_code ec;
  // The link itself is examined, so a dangling symlink counts as present.
  return std::filesystem::symlink_status(file(name), ec).type() !=
         std::filesystem::file_type::not_found;
}

std::vector<std::string> TempDir::names() const {
  std::vector<std::string> out;
  for (const auto& e : std::filesystem::directory_iterator(path_))
    out.push_back(e.path().filename().string());
  // Directory iteration has no specified order; sorting is bytewise, "B" before "a".
  std::sort(out.begin(), out.end());
  return out;
}

}  // namespace karvold::testing
