// tests/settings/station_fixture.hpp - helpers for the settings tests: a
// station on a temporary directory, the FILE box as the main menu draws it,
// and child processes (a read-only view of a directory, a start barrier).
#pragma once
#include <functional>
#include <string>

#include "screen/scripted/scripted_console.hpp"
#include "settings/station.hpp"
#include "support/temp_dir.hpp"

namespace karvold::testing {

std::string bytes_of(const char* s, std::size_t n);  // a fixture with NULs inside
std::string record_bytes(const settings::SettingsRecord& rec);

// The FILE box as the main menu leaves it: window rows 3-14, columns 14-56,
// black cleared, framed, labels written, cursor hidden, the text position
// after the key line.
void draw_file_box(screen::Screen& s);

// Runs `body` in a child process whose view of `tmp` is read-only (a
// read-only bind mount in a mount namespace of its own when root; otherwise
// the write bits of the directory and its files are taken away). `body` gets the directory's
// descriptor in that view and returns a text for the parent to check.
// Returns false (with `why`) when a read-only view cannot be arranged here.
bool run_read_only(const TempDir& tmp, const std::function<std::string(int dirfd)>& body,
                   std::string& result, std::string& why);

// Starts `count` children that wait at one barrier, then each run `body`
// (given its index) and hand back its text. Bounded: a child that has not
// answered within `timeout_s` seconds is killed and gives "<timeout>".
std::vector<std::string> run_together(int count, const std::function<std::string(int)>& body,
                                      int timeout_s = 20);

}  // namespace karvold::testing
