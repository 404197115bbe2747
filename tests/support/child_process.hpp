// tests/support/child_process.hpp - runs a piece of a test in a child process
// with a time limit, so that a call that would block for good (an open of a
// FIFO, a read with no writer) fails the test instead of hanging it; and the
// pieces every such child shares: its text handed back through a pipe, read
// with a deadline, exceptions turned into text.
#pragma once
#include <chrono>
#include <functional>
#include <string>

namespace karvold::testing {

// Runs `body` in a forked child and returns the text it returned; "<timeout>"
// when it has not finished within `timeout_s` seconds (the child is killed),
// "<exception: ...>" when it threw, "<died N>" when it ended otherwise.
std::string run_in_child(const std::function<std::string()>& body, int timeout_s = 10);

// The whole of `s` to `fd`, as far as it takes it.
void write_all(int fd, const std::string& s);
// Appends what `fd` gives until its end (true) or until `deadline` (false).
bool read_until_end(int fd, std::string& out, std::chrono::steady_clock::time_point deadline);
// body()'s text, or "<exception: ...>" when it threw.
std::string guarded(const std::function<std::string()>& body);

}  // namespace karvold::testing
