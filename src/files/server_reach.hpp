// files/server_reach.hpp - whether a TCP connection to a server can be made
// within a time, made before a protocol's client library connects: the
// libraries' own connects wait for the kernel's SYN retries (libnfs, about
// two minutes) or for a fixed time of their own (libsmbclient, 5 s) whatever
// their timeout says, and cannot be cut short by a stop asked for.
#pragma once
#include <atomic>
#include <string>

namespace karvold::files {

// 0 when a connection to `host` port `port` is made within `timeout_ms`
// (and closed again at once); otherwise why not: ETIMEDOUT for a host that
// does not answer, ECONNREFUSED, EHOSTUNREACH (also for a name that does not
// resolve), or EINTR when `stop` held a signal's number while waiting (it is
// looked at every 100 ms).
int server_reach_error(const std::string& host, int port, int timeout_ms,
                       const std::atomic<int>* stop = nullptr);

}  // namespace karvold::files
