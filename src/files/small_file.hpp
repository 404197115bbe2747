// files/small_file.hpp - a whole small file read in one go: the system files
// the mount and host facts come from (/proc, /sys, /etc). Bounded, never waits
// on a FIFO, never becomes the controlling terminal.
#pragma once
#include <cstddef>
#include <optional>
#include <string>

namespace karvold::files {

// A whole file's bytes, or nullopt when it cannot be read; at most `limit`
// bytes.
std::optional<std::string> read_small_file(const std::string& path, std::size_t limit = 1 << 20);

}  // namespace karvold::files
