// Records over the sshfs views of the share: what the mount table says of
// them, and the clock mapping through a real network file system with a
// station clock hours off.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cmath>
#include <cstdio>
#include <nlohmann/json.hpp>
#include <set>
#include <string>
#include <vector>

#include "files/dos_files.hpp"
#include "files/host_facts.hpp"
#include "files/mount_facts.hpp"
#include "results/clock_mapping.hpp"
#include "results/plan.hpp"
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

// A batch test's write passes and their flush in `view`: the codes of the
// write-behind verdicts by pass, and whether each write pass was flushed.
struct FlushedTest {
  nlohmann::json record;
  std::set<std::string> write_behind;  // "16384 sequential_write", ...
  std::size_t flushed = 0;
};
FlushedTest flushed_test(const ShareEnv& env, const std::string& view,
                         const std::vector<std::string>& extra = {}, int mb = 8) {
  // Each run in a directory of its own, made through the view: a view with
  // sshfs's caches on would still see files of an earlier run removed on the
  // server.
  static int runs = 0;
  const std::string dir = view + "/wb" + std::to_string(++runs);
  EXPECT_EQ(::mkdir(dir.c_str(), 0777), 0) << dir;
  std::vector<std::string> args{"test", "--size", std::to_string(mb), "--json", "--fin-hold", "0"};
  args.insert(args.end(), extra.begin(), extra.end());
  const KarvoldRun r = run_karvold(args, dir, std::chrono::seconds(100));
  EXPECT_EQ(r.status, 0) << r.err;
  FlushedTest t;
  t.record = nlohmann::json::parse(r.out, nullptr, false);
  if (!t.record.is_object()) return t;
  for (const auto& m : t.record["measurements"]) {
    EXPECT_EQ(m["io_mode"], "direct");  // sshfs takes direct I/O at every size
    if (!m.contains("flush_ns")) continue;
    ++t.flushed;
    std::printf("%s %d %s: pass %.1f ms, flush %.1f ms (idle %.1f ms), %s Mbit/s\n", view.c_str(),
                m["block"].get<int>(), m["operation"].get<std::string>().c_str(),
                m["elapsed_ns"].get<double>() / 1e6, m["flush_ns"].get<double>() / 1e6,
                m["idle_flush_ns"].get<double>() / 1e6, m["mbit_shown"].get<std::string>().c_str());
  }
  for (const auto& v : t.record["verdicts"])
    if (v["code"] == "write-behind")
      t.write_behind.insert(std::to_string(v["block"].get<int>()) + " " +
                            v["operation"].get<std::string>());
  clear_dir(env.server_dir);
  return t;
}

// The write-behind finding of `karvold check --peer PEER` in `view`.
nlohmann::json write_behind_finding(const std::string& view, const std::string& peer) {
  const KarvoldRun c = run_karvold({"check", "--size", "2", "--json", "--peer", peer}, view,
                                   std::chrono::seconds(100));
  const auto j = nlohmann::json::parse(c.out, nullptr, false);
  EXPECT_TRUE(j.is_object()) << c.out << c.err;
  if (!j.is_object()) return {};
  for (const auto& f : j["findings"])
    if (f["probe"] == "peer.write_behind") {
      std::printf("check in %s: %s\n", view.c_str(), f["sentence"].get<std::string>().c_str());
      EXPECT_EQ(f["sentence"].get<std::string>().rfind("write-behind: ", 0), 0u);
      EXPECT_TRUE(f["figures"]["commit_ms"].is_number());
      EXPECT_EQ(f["figures"]["burst_bytes"], 16 << 20);
      return f;
    }
  ADD_FAILURE() << "no write-behind finding: " << j.dump();
  return {};
}

// Caches off (sshfs_sync): every write is on the server when it returns. The
// flush after each write pass still waits for the server's own write-back
// (its files lie on a disk), so a verdict here may fire on a short pass; it
// then cannot say more than the flush does. No read pass is flushed.
TEST_F(ShareRecords, FlushAfterEachWritePassWithCachesOff) {
  const FlushedTest t = flushed_test(env_, view_, {}, 8);
  EXPECT_EQ(t.flushed, results::kWritePasses);
  for (const auto& v : t.record["verdicts"])
    if (v["code"] == "write-behind") {
      EXPECT_NE(v["operation"].get<std::string>().find("write"), std::string::npos);
      EXPECT_NE(v["sentence"].get<std::string>().find("The flush alone cannot tell"),
                std::string::npos);
    }
  for (const auto& m : t.record["measurements"])
    if (m.contains("flush_ns")) {
      EXPECT_GE(m["flush_ns"].get<std::int64_t>(), 0);
      EXPECT_GE(m["idle_flush_ns"].get<std::int64_t>(), 0);
      EXPECT_FALSE(m.contains("flush_error")) << m.dump();
    }
  // Through another caches-off view the burst's last block is there at once.
  const auto f = write_behind_finding(view_, env_.stations[1]);
  EXPECT_EQ(f.value("level", ""), "ok") << f.dump();
}

// sshfs's shipped options send writes without waiting for the server: the
// flush after the large-block write passes still has the tail to wait for.
// --no-flush is the interactive station's sequence. The check names
// write-behind beside the server's commit cost.
TEST_F(ShareRecords, WriteBehindOnAViewWithDefaultOptions) {
  const std::string cached = env_.mount_view("wbcached", "cached");
  ASSERT_FALSE(cached.empty());
  const FlushedTest t = flushed_test(env_, cached);
  EXPECT_EQ(t.flushed, results::kWritePasses);
  EXPECT_TRUE(t.write_behind.count("16384 sequential_write")) << t.record["verdicts"].dump();
  for (const auto& pass : t.write_behind)
    EXPECT_NE(pass.find("write"), std::string::npos) << pass;  // write passes only

  const FlushedTest plain = flushed_test(env_, cached, {"--no-flush"}, 4);
  EXPECT_EQ(plain.flushed, 0u);
  EXPECT_TRUE(plain.write_behind.empty());

  // Through a caches-off view the burst's last block is late: this client
  // holds writes back.
  const auto f = write_behind_finding(cached, view_);
  EXPECT_EQ(f.value("level", ""), "warning") << f.dump();
  EXPECT_NE(f.value("sentence", "").find("this client holds writes back"), std::string::npos);

  // A test after a check in its directory: the record carries the check's
  // finding, and a write-behind verdict points where the check pointed (to
  // this client where it found writes held back, as it does on this view
  // unless a loaded machine lets the burst through in time).
  ASSERT_EQ(::mkdir((cached + "/checked").c_str(), 0777), 0);
  const auto here = write_behind_finding(cached + "/checked", view_ + "/checked");
  const bool held =
      here.value("sentence", "").find("this client holds writes back") != std::string::npos;
  if (!held) std::printf("the check in checked/ found no write-behind: %s\n", here.dump().c_str());
  const KarvoldRun r = run_karvold({"test", "--size", "8", "--json", "--fin-hold", "0"},
                                   cached + "/checked", std::chrono::seconds(100));
  ASSERT_EQ(r.status, 0) << r.err;
  const auto rec = nlohmann::json::parse(r.out, nullptr, false);
  ASSERT_TRUE(rec.is_object()) << r.out;
  const auto probe = rec.value("write_behind_probe", nlohmann::json::object());
  EXPECT_EQ(probe.value("peer_saw_at_once", nlohmann::json()), !held) << probe.dump();
  const char* cause = held ? "Client write-behind is indicated" : "The server's write-back";
  for (const auto& v : rec["verdicts"])
    if (v["code"] == "write-behind") {
      EXPECT_NE(v["sentence"].get<std::string>().find(cause), std::string::npos) << v["sentence"];
    }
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
