// tests/share/local_stations_test.cpp - three real karvold processes in one
// local directory run one benchmark: two load stations wait, the timing
// station runs a 1 MB test, both loads stop by themselves with their counts.
#include <gtest/gtest.h>

#include "scenario.hpp"
#include "support/temp_dir.hpp"

namespace karvold::testing {
namespace {

TEST(LocalStations, ThreeStationsInOneDirectoryRunOneBenchmark) {
  TempDir dir;
  StationSite site{
      "local", {dir.path(), dir.path(), dir.path()}, dir.path(), mount_root(dir.path())};
  run_full_benchmark(site, KARVOLD_BINARY);
}

}  // namespace
}  // namespace karvold::testing
