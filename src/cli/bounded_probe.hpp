// cli/bounded_probe.hpp - runs one probe of the share in a child process with a
// deadline, so a share that stops answering (a FUSE server that hangs) costs a
// bounded wait: the child is killed and abandoned, the caller told it hung.
#pragma once
#include <chrono>
#include <functional>
#include <string>

namespace karvold::cli {

// What a probe sends back from the child: a verdict and its figures as text.
struct ProbeReply {
  bool ok = false;
  std::string text;  // free-form, at most kMaxReply bytes
  static constexpr std::size_t kMaxReply = 16384;
};

struct ProbeOutcome {
  enum State { kDone, kHung, kCrashed } state = kCrashed;
  ProbeReply reply;
  double seconds = 0;  // wall time the parent waited
};

//   auto r = run_bounded(5s, [](ProbeReply& out) { out.ok = ...; out.text = "..."; });
//   if (r.state == ProbeOutcome::kHung) ... nothing answered within 5 s ...
// The body runs in a forked child (the caller must have no other threads); it
// must not touch the parent's state, only fill `out`.
ProbeOutcome run_bounded(std::chrono::milliseconds limit,
                         const std::function<void(ProbeReply&)>& body);

}  // namespace karvold::cli
