// Records over the sshfs views of the share: what the mount table says of
// them, and the clock mapping through a real network file system with a
// station clock hours off.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cmath>
#include <cstdio>
#include <nlohmann/json.hpp>
#include <set>

#include "files/dos_files.hpp"
#include "files/host_facts.hpp"
#include "files/mount_facts.hpp"
#include "results/clock_mapping.hpp"
#include "results/verdicts.hpp"
#include "share_env.hpp"
#include "support/run_karvold.hpp"

namespace karvold::testing {
namespace {

class ShareRecords : public ::testing::Test {
 protected:
  void SetUp() override {
    env_ = ShareEnv::load();
    if (!env_.ready) GTEST_SKIP() << env_.reason;
    ASSERT_FALSE(env_.stations.empty());
    view_ = env_.stations[0];
    fd_ = files::Fd(::open(view_.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    ASSERT_TRUE(fd_.ok()) << view_;
  }
  void TearDown() override {
    if (fd_.ok()) ::unlinkat(fd_.get(), "load9.jsonl", 0);
  }
  ShareEnv env_;
  std::string view_;
  files::Fd fd_;
};

TEST_F(ShareRecords, MountFactsAndVerdictsOfAView) {
  const auto m = files::mount_facts(view_);
  ASSERT_TRUE(m);
  EXPECT_EQ(m->type, "fuse.sshfs");
  EXPECT_TRUE(m->network);
  EXPECT_EQ(m->mount_point, view_);
  const auto v = results::judge_mount(*m);
  ASSERT_EQ(v.size(), 1u);
  EXPECT_EQ(v[0].code, "client-caching-unknown");
  const files::LinkFacts l = files::link_facts(*m);
  EXPECT_FALSE(l.speed_mbit) << "a loopback server has no link speed";
}

// A batch test in a view: a network file system (not-network quiet) whose
// FUSE client's caching the mount table cannot show (client-caching-unknown
// fires), the link speed of a loopback server unknown (faster-than-link quiet).
TEST_F(ShareRecords, BatchTestInAViewJudgesItsMount) {
  clear_dir(env_.server_dir);
  const KarvoldRun r = run_karvold({"test", "--size", "1", "--json", "--fin-hold", "0"}, view_);
  ASSERT_EQ(r.status, 0) << r.err;
  const auto rec = nlohmann::json::parse(r.out);
  EXPECT_EQ(rec["filesystem"]["type"], "fuse.sshfs");
  EXPECT_TRUE(rec["filesystem"]["network"].get<bool>());
  EXPECT_TRUE(rec["link"]["speed_mbit"].is_null());
  std::set<std::string> codes;
  for (const auto& v : rec["verdicts"]) codes.insert(v["code"].get<std::string>());
  EXPECT_TRUE(codes.count("client-caching-unknown")) << rec["verdicts"].dump();
  EXPECT_FALSE(codes.count("not-network"));
  EXPECT_FALSE(codes.count("faster-than-link"));
  EXPECT_EQ(codes.count("buffered-io"), rec["io"]["mode"] == "buffered" ? 1u : 0u);
  // The flags' times come from the server, at sshfs's whole seconds.
  EXPECT_EQ(rec["flags"]["resolution_s"], 1.0);
  EXPECT_FALSE(rec["flags"]["srt_server_utc"].is_null());
  clear_dir(env_.server_dir);
}

TEST_F(ShareRecords, ClockMappingThroughSshfsWithAClockHoursOff) {
  const files::SharedDir dir(fd_.get());
  for (const results::UtcNs skew :
       {results::UtcNs{0}, results::UtcNs{4 * 3600 * 1000000000LL + 250000000},
        results::UtcNs{-9 * 3600 * 1000000000LL}}) {
    SCOPED_TRACE(skew);
    const results::RealClock clock = [skew] { return results::system_real_clock() + skew; };
    const auto p = results::probe_server_clock(
        dir, "load9.jsonl", results::clock_probe_line({}, "h", 9, clock()), clock);
    ASSERT_EQ(p.error, 0);
    // SFTP version 3 carries whole seconds.
    EXPECT_EQ(p.sample.server_mtime % 1000000000, 0);
    const results::UtcNs stamps[] = {p.sample.server_mtime};
    const double res = results::detect_resolution(stamps, "fuse.sshfs");
    EXPECT_EQ(res, 1.0);
    const auto m = results::map_clock(p.sample, res);
    EXPECT_LE(std::abs(m.offset_s + static_cast<double>(skew) / 1e9), m.uncertainty_s);
    std::printf("sshfs probe: write %.1f ms, uncertainty %.3f s\n",
                static_cast<double>(p.sample.local_after - p.sample.local_before) / 1e6,
                m.uncertainty_s);
  }
}

}  // namespace
}  // namespace karvold::testing
