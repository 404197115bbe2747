// load/latency_log.cpp - the per-second close of a timed load run's latencies.
#include "load/latency_log.hpp"

namespace karvold::load {

LatencyLog::LatencyLog(std::initializer_list<const char*> operations, std::int64_t limit)
    : limit_(limit) {
  for (const char* n : operations)
    if (names_.size() < kMostKinds) names_.emplace_back(n);
  current_.resize(names_.size());
  whole_.resize(names_.size());
  seconds_.reserve(static_cast<std::size_t>(limit_));
}

LatencyLog::LatencyLog(const std::array<const char*, kMostKinds>& operations, std::int64_t limit)
    : limit_(limit) {
  for (const char* n : operations)
    if (n != nullptr) names_.emplace_back(n);
  current_.resize(names_.size());
  whole_.resize(names_.size());
  seconds_.reserve(static_cast<std::size_t>(limit_));
}

void LatencyLog::begin(std::int64_t now_ns) {
  begin_ns_ = now_ns;
  next_ns_ = now_ns + kSecondNs;
  second_ = 0;
}

void LatencyLog::close_second() {
  if (static_cast<std::int64_t>(seconds_.size()) < limit_) {
    Second s{second_, {}};
    for (std::size_t k = 0; k < current_.size(); ++k) s.counts[k] = results::summarize(current_[k]);
    seconds_.push_back(s);
  } else {
    ++dropped_;
  }
  for (std::size_t k = 0; k < current_.size(); ++k) {
    if (current_[k].count() != 0 || current_[k].dropped() != 0) {
      whole_[k].merge(current_[k]);
      current_[k] = results::LatencyHistogram{};
    }
  }
  ++second_;
}

// Closes the second that ended and any that passed with no operation ending
// in them (a stall: those show 0 operations).
void LatencyLog::roll(std::int64_t now_ns) {
  while (now_ns >= next_ns_) {
    close_second();
    next_ns_ += kSecondNs;
  }
}

void LatencyLog::finish() {
  close_second();
  next_ns_ = INT64_MAX;
}

}  // namespace karvold::load
