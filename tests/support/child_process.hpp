// tests/support/child_process.hpp - runs a piece of a test in a child process
// with a time limit, so that a call that would block for good (an open of a
// FIFO, a read with no writer) fails the test instead of hanging it.
#pragma once
#include <functional>
#include <string>

namespace karvold::testing {

// Runs `body` in a forked child and returns the text it returned; "<timeout>"
// when it has not finished within `timeout_s` seconds (the child is killed),
// "<exception: ...>" when it threw, "<died N>" when it ended otherwise.
std::string run_in_child(const std::function<std::string()>& body, int timeout_s = 10);

}  // namespace karvold::testing
