// tests/report/make_timeline_fixture.cpp - writes the timeline fixture
// (timeline_fixture.hpp) into the directory given:
//   make_timeline_fixture tests/report/fixtures/timeline
#include <cstdio>

#include "timeline_fixture.hpp"

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: make_timeline_fixture DIR\n");
    return 2;
  }
  karvold::report::testing::write_timeline_fixture(argv[1]);
  return 0;
}
