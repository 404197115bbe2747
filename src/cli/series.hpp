// cli/series.hpp - the parts of `karvold test --trials` that decide before
// any trial runs: the order the trials take over the directories, the
// series' identifiers, and whether the directories named may hold a series.
#pragma once
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace karvold::cli {

inline constexpr int kFewestTrials = 2;
inline constexpr int kMostTrials = 100;
// Two marker duties per directory (files/owned_markers.hpp has room for them).
inline constexpr std::size_t kMostDirs = 8;

// The directory of each trial in run order: round k runs every directory
// once, the list rotated by k (A B, B A, A B, ... / A B C, B C A, C A B, ...),
// so that none always goes first or always follows the same one.
std::vector<std::size_t> interleaved_order(std::size_t dirs, int trials);

// "host-20261223T154012Z-3f9a0c12": the host, the start in UTC to the
// second, and 32 random bits; `n` directories get n identifiers that differ
// in their random part.
std::vector<std::string> series_ids(const std::string& host, std::int64_t start_utc_ns,
                                    std::size_t n);

// Why the directories cannot hold a series, or nullopt when they can. Each
// must be a writable directory, each a different one (the same directory
// under two paths counts once: device and inode), and each on the file
// system of the current directory, the share the load stations watch.
std::optional<std::string> refuse_series_dirs(const std::vector<std::string>& paths);

}  // namespace karvold::cli
