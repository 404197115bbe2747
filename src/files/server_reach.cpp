// files/server_reach.cpp - a TCP connect with a deadline.
#include "files/server_reach.hpp"

#include <netdb.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>

namespace karvold::files {

// Starts a non-blocking connect to the first address the name resolves to, then polls until the
// attempt ends, the time is up or a stop is asked for. The variable error carries the state:
// EINPROGRESS keeps the loop going, while any other value ends it and is returned, 0 meaning
// connected.
int server_reach_error(const std::string& host, int port, int timeout_ms,
                       const std::atomic<int>* stop) {
  addrinfo hints{};
  hints.ai_socktype = SOCK_STREAM;
  hints.ai_flags = AI_NUMERICSERV;
  addrinfo* found = nullptr;
  if (::getaddrinfo(host.c_str(), std::to_string(port).c_str(), &hints, &found) != 0 || !found)
    return EHOSTUNREACH;
  int error = 0;
  const int fd = ::socket(found->ai_family, found->ai_socktype | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
  if (fd < 0) {
    error = errno;
  } else {
    if (::connect(fd, found->ai_addr, found->ai_addrlen) != 0) {
      error = errno;
      const auto deadline =
          std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
      // In slices, so that a stop asked for ends the wait at once.
      while (error == EINPROGRESS) {
        if (stop && stop->load() != 0) {
          error = EINTR;
          break;
        }
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
            deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0) {
          error = ETIMEDOUT;
          break;
        }
        pollfd p{fd, POLLOUT, 0};
        // With 250 ms left the waits are 100, 100 and about 50 ms. One that runs out leaves error
        // at EINPROGRESS, so stop and the clock are looked at again.
        const int n = ::poll(&p, 1, static_cast<int>(std::min<long>(left.count(), 100)));
        // Writable only means the attempt has ended; SO_ERROR overwrites error with its outcome, 0
        // or the reason.
        socklen_t len = sizeof error;
        if (n < 0 && errno != EINTR)
          error = errno;
        else if (n > 0 && ::getsockopt(fd, SOL_SOCKET, SO_ERROR, &error, &len) != 0)
          error = errno;
      }
    }
    ::close(fd);
  }
  ::freeaddrinfo(found);
  return error;
}

}  // namespace karvold::files
