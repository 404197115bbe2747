// tests/results/record_fixture.hpp - a complete test record and load record
// with every field set, for round trips and verdict cases.
#pragma once
#include "results/records.hpp"

namespace karvold::results::testing {

// A 32 MB test over NFS, twelve measurements of 400 ms each, no verdicts.
TestRecord sample_test();
// A network load of station 2 with a mapped clock.
LoadRecord sample_load();

}  // namespace karvold::results::testing
