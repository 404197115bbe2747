// `karvold test --latency` over an sshfs view whose link adds a round trip
// (env/up --delay): each 512-byte read is one request to the server, so its
// median time lies between the link's round trip, measured on its own, and
// that round trip plus 2 ms.
#include <arpa/inet.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sched.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <nlohmann/json.hpp>
#include <string>
#include <thread>
#include <vector>

#include "share_env.hpp"
#include "support/run_karvold.hpp"

namespace karvold::testing {
namespace {

// The network round trip from a station's namespace to the server: the
// median of TCP connections to a closed port of the server's address, each
// refused by the server's kernel after one trip there and back. Nothing of
// sshd, the SFTP server or FUSE is in it. 0 with `why` set when no probe
// could be taken.
double round_trip_ms(const std::string& netns, const std::string& addr, std::string& why) {
  std::vector<double> ms;
  std::thread probe([&] {  // a thread of its own: setns moves only the calling thread
    const int ns = ::open(netns.c_str(), O_RDONLY | O_CLOEXEC);
    if (ns < 0 || ::setns(ns, CLONE_NEWNET) != 0) {
      why = netns + ": " + std::strerror(errno);
      if (ns >= 0) ::close(ns);
      return;
    }
    ::close(ns);
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_port = htons(1);
    if (::inet_pton(AF_INET, addr.c_str(), &to.sin_addr) != 1) {
      why = "not an IPv4 address: " + addr;
      return;
    }
    for (int i = 0; i < 21; ++i) {
      const int s = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
      const auto t0 = std::chrono::steady_clock::now();
      int err = 0;
      if (::connect(s, reinterpret_cast<const sockaddr*>(&to), sizeof to) != 0 &&
          errno == EINPROGRESS) {
        pollfd p{s, POLLOUT, 0};
        if (::poll(&p, 1, 2000) == 1) {
          socklen_t len = sizeof err;
          ::getsockopt(s, SOL_SOCKET, SO_ERROR, &err, &len);
        } else {
          err = ETIMEDOUT;
        }
      }
      const auto t1 = std::chrono::steady_clock::now();
      ::close(s);
      if (err != ECONNREFUSED) {
        why = "a connection to " + addr + ":1 was not refused: " + std::strerror(err);
        return;
      }
      ms.push_back(std::chrono::duration<double, std::milli>(t1 - t0).count());
    }
  });
  probe.join();
  if (ms.empty()) return 0;
  std::sort(ms.begin(), ms.end());
  std::printf("round trip to %s: min %.3f ms, median %.3f ms, max %.3f ms\n", addr.c_str(),
              ms.front(), ms[ms.size() / 2], ms.back());
  return ms[ms.size() / 2];
}

TEST(ShareLatency, SmallReadsTakeOneRoundTripOfADelayedLink) {
  const ShareEnv env = ShareEnv::load(1);
  if (!env.ready) GTEST_SKIP() << env.reason;
  if (env.netns.empty() || env.delay_ms == 0)
    GTEST_SKIP() << "the share's link adds no round trip (env/up without --delay)";
  std::string why;
  const double rtt = round_trip_ms(env.netns[0], env.server_addr, why);
  ASSERT_GT(rtt, 0) << why;
  EXPECT_GE(rtt, env.delay_ms) << "the link adds " << env.delay_ms << " ms";

  const std::string dir = env.stations[0] + "/latency";
  ASSERT_EQ(::mkdir(dir.c_str(), 0777), 0) << dir << ": " << std::strerror(errno);
  const KarvoldRun r =
      run_karvold({"test", "--size", "1", "--latency", "--json", "--fin-hold", "0"}, dir,
                  std::chrono::seconds(110));
  clear_dir(env.server_dir);
  ASSERT_EQ(r.status, 0) << r.err;
  const auto rec = nlohmann::json::parse(r.out);
  int checked = 0;
  for (const auto& m : rec["measurements"]) {
    const std::string op = m["operation"];
    const double p50 = m["latency"]["p50_ns"].get<double>() / 1e6;
    std::printf("%5d %-16s p50 %.3f ms, p99 %.3f ms\n", m["block"].get<int>(), op.c_str(), p50,
                m["latency"]["p99_ns"].get<double>() / 1e6);
    if (m["block"] != 512 || (op != "sequential_read" && op != "random_read")) continue;
    SCOPED_TRACE(op);
    ++checked;
    EXPECT_EQ(m["io_mode"], "direct");  // every read reaches the server
    EXPECT_GE(p50, rtt);
    EXPECT_LE(p50, rtt + 2.0);
  }
  EXPECT_EQ(checked, 2) << rec["measurements"].dump();
}

}  // namespace
}  // namespace karvold::testing
