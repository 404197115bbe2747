// cli/output_streams.hpp - standard output and standard error as a command's
// outputs. A closed one (a pipe or socket whose reader went away: `| head`,
// a fan-out tool or an ssh session that ended) ends the command as a
// stopping signal does, SIGPIPE being one of them; a write that fails
// otherwise (a full disk, /dev/full) fails the command. Either is said on
// standard error while that can still be read.
//
//   start_outputs("karvold report");   // before the command writes anything
//   ... the command ...
//   return finish_outputs(status);
#pragma once
#include <cstdio>

namespace karvold::cli {

// Before the command writes anything: `name` begins the messages about the
// outputs ("karvold test"; a literal, it must outlive the command). SIGPIPE
// goes to a handler that says the closed output and then ends the process
// by SIGPIPE as it would have ended without one: a command with no stop of
// its own to wind up (a check, a report) ends so; faces with their own
// handlers (test, load) take SIGPIPE with the other stopping signals.
// Standard output, where it is no terminal, gets a buffer of 1 MiB: what a
// command prints is then written by the flushes that keep the errno of a
// failure (flush_stdout, finish_outputs), not by glibc's own, which lose it.
void start_outputs(const char* name);

// Whether `fd` is a pipe or socket that no one reads any more. Only
// async-signal-safe calls.
bool output_closed(int fd);

// "karvold test: standard output: Broken pipe" on standard error where
// standard output is closed and standard error is not. Only async-signal-safe
// calls: a handler's last words.
void say_closed_output();

// After a write to `f` (stdout or stderr) by a thread that may block SIGPIPE
// (the stop thread of cli/signal_stop.hpp takes it for every thread): a
// failed write to a closed output asks for the stop SIGPIPE asks for, which
// the thread that waits for the signals takes.
void stop_if_closed(std::FILE* f);

// Flushes standard output where a command's lines must be out now, keeping
// the first failure's errno for finish_outputs (a failed flush gives its
// buffer up, and the errno with it).
void flush_stdout();

// The command's end: standard output (and std::cout) and standard error
// flushed, a copy of each closed so that a write the file system defers to
// the close (NFS) is seen, each failure said where standard error still
// takes it. Returns the exit status: `status`, or 128 + SIGPIPE for a closed
// output, or 1 for an output that failed otherwise where `status` was 0.
int finish_outputs(int status);

}  // namespace karvold::cli
