// bench/support/drained_pty.hpp - a pseudo-terminal of 80 x 25 whose output
// is read away as fast as it comes, so a benchmark can run the real terminal
// backend without a terminal of its own.
#pragma once
#include <pty.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <thread>

namespace karvold::bench {

class DrainedPty {
 public:
  DrainedPty() {
    winsize ws{};
    ws.ws_row = 25;
    ws.ws_col = 80;
    if (openpty(&master_, &slave_, nullptr, nullptr, &ws) != 0) {
      std::perror("openpty");
      std::exit(1);
    }
    drainer_ = std::thread([this] {
      char buf[65536];
      while (::read(master_, buf, sizeof buf) > 0) {
      }
    });
  }
  ~DrainedPty() {
    ::close(slave_);
    drainer_.join();  // the read ends with EIO once the slave is closed
    ::close(master_);
  }
  DrainedPty(const DrainedPty&) = delete;
  DrainedPty& operator=(const DrainedPty&) = delete;
  int slave() const { return slave_; }

 private:
  int master_ = -1, slave_ = -1;
  std::thread drainer_;
};

}  // namespace karvold::bench
