// A file server behind a veth pair shaped by tc (env/link-up): the veth's
// nominal speed in the link facts, --link-mbit for the speed the interface
// cannot know, and faster-than-link against it: the writes of a view with
// sshfs's write-behind are flagged, those of a view with caches off are not.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <map>
#include <nlohmann/json.hpp>
#include <string>

#include "files/host_facts.hpp"
#include "files/mount_facts.hpp"
#include "share_env.hpp"
#include "support/run_karvold.hpp"

namespace karvold::testing {
namespace {

using nlohmann::json;

// Runs karvold on views of a server directory and compares the rates it records with the speed of
// the link. SetUp fills kv_ with key=value pairs from the state file, and skips the test unless
// the link is up; the tests take the view directories, the interface name and the shaped rate from
// that map. test_in performs one measured run and returns its JSON record, from which
// nanosecond_mbit recomputes rates. The runs share one server directory, so test_in empties it
// beforehand and TearDown afterwards.
class ShapedLink : public ::testing::Test {
 protected:
  void SetUp() override {
    const char* path = std::getenv("KARVOLD_LINK_STATE");
    if (!path || !*path) GTEST_SKIP() << "KARVOLD_LINK_STATE is not set (run through ctest)";
    std::ifstream in(path);
    if (!in) GTEST_SKIP() << "no shaped link environment: " << path << " is missing";
    for (std::string line; std::getline(in, line);)
      if (const auto eq = line.find('='); eq != std::string::npos)
        kv_[line.substr(0, eq)] = line.substr(eq + 1);
    // count() is asked first because operator[] would insert the missing key.
    if (kv_.count("skip")) GTEST_SKIP() << "shaped link environment not available: " << kv_["skip"];
    if (kv_["ready"] != "1") GTEST_SKIP() << "the shaped link did not come up (see link_env_up)";
    // stoi throws on a missing or non-numeric rate, so no test goes on with mbit_ at 0.
    mbit_ = std::stoi(kv_["mbit"]);
  }
  // gtest calls this after a skipped SetUp too, when kv_ may be empty.
  void TearDown() override {
    if (kv_.count("server_dir")) clear_dir(kv_["server_dir"]);
  }

  // A batch test of 4 MB in a view, the link's speed given; its record.
  json test_in(const std::string& view) {
    clear_dir(kv_["server_dir"]);
    const KarvoldRun r = run_karvold(
        {"test", "--size", "4", "--json", "--fin-hold", "0", "--link-mbit", std::to_string(mbit_)},
        kv_[view], std::chrono::seconds(90));
    EXPECT_EQ(r.status, 0) << r.err;
    // With exceptions off, bad output parses to a discarded value, which is not an object; the
    // caller then gets an empty one.
    const json rec = json::parse(r.out, nullptr, false);
    EXPECT_TRUE(rec.is_object()) << r.out;
    return rec.is_object() ? rec : json::object();
  }

  std::map<std::string, std::string> kv_;
  int mbit_ = 0;
};

// Bits per nanosecond times 1e3 is Mbit/s: 4,000,000 bytes in 320,000,000 ns give 100.
double nanosecond_mbit(const json& m) {
  return m["bytes"].get<double>() * 8 * 1e3 / m["elapsed_ns"].get<double>();
}

TEST_F(ShapedLink, VethReportsItsNominalSpeed) {
  const auto m = files::mount_facts(kv_["direct"]);
  ASSERT_TRUE(m);
  const files::LinkFacts l = files::link_facts(*m);
  EXPECT_EQ(l.interface, kv_["interface"]);
  std::ifstream speed("/sys/class/net/" + kv_["interface"] + "/speed");
  int reported = 0;
  ASSERT_TRUE(speed >> reported);
  // Compared with sysfs and not with mbit_: shaping by tc leaves the speed the interface reports
  // as it was.
  EXPECT_EQ(l.speed_mbit, reported) << "shaped to " << mbit_ << ", the veth still says so";
  EXPECT_TRUE(l.nominal);
  EXPECT_NE(l.note.find("nominal"), std::string::npos) << l.note;
}

TEST_F(ShapedLink, CachedWritesAreFasterThanTheGivenSpeedDirectOnesAreNot) {
  for (const char* view : {"direct", "cached"}) {
    SCOPED_TRACE(view);
    const json rec = test_in(view);
    ASSERT_TRUE(rec.contains("measurements"));
    EXPECT_EQ(rec["link"]["speed_mbit"], mbit_);
    EXPECT_EQ(rec["link"]["speed_from"], "given");
    EXPECT_EQ(rec["link"]["interface"], kv_["interface"]);
    int flagged_writes = 0, flagged = 0;
    for (const auto& v : rec["verdicts"]) {
      if (v["code"] != "faster-than-link") continue;
      ++flagged;
      const std::string op = v["operation"];
      flagged_writes += op == "sequential_write" || op == "random_write";
      for (const auto& m : rec["measurements"])
        if (m["block"] == v["block"] && m["operation"] == v["operation"]) {
          // The flag is checked against the record's own figures for the same block and operation.
          EXPECT_GT(nanosecond_mbit(m), mbit_) << v.dump();
        }
    }
    for (const auto& m : rec["measurements"])
      std::printf("%s %5d B %-16s %9.2f Mbit/s (ns figure)\n", view, m["block"].get<int>(),
                  m["operation"].get<std::string>().c_str(), nanosecond_mbit(m));
    // view is a const char*, so a plain == would compare pointers.
    if (std::string_view(view) == "direct") {
      // Every byte crossed the shaped link: no figure beyond it.
      EXPECT_EQ(flagged, 0) << rec["verdicts"].dump();
      for (const auto& m : rec["measurements"]) EXPECT_LE(nanosecond_mbit(m), mbit_) << m.dump();
    } else {
      // One flagged write is enough; flagged reads are neither required nor refused here.
      EXPECT_GT(flagged_writes, 0)
          << "write-behind should outrun the link: " << rec["verdicts"].dump();
    }
  }
}

TEST_F(ShapedLink, CheckReportsTheNominalAndTheGivenSpeed) {
  struct Case {
    std::vector<std::string> args;
    const char* level;
    const char* says;
  };
  for (const Case& c :
       {Case{{"check", "--size", "1", "--json"}, "warning", "nominal"},
        Case{{"check", "--size", "1", "--json", "--link-mbit", std::to_string(mbit_)},
             "ok",
             "Mbit/s as given"}}) {
    // The argument count names the case in a failure: 4 without --link-mbit, 6 with it.
    SCOPED_TRACE(c.args.size());
    const KarvoldRun r = run_karvold(c.args, kv_["direct"], std::chrono::seconds(90));
    const json j = json::parse(r.out, nullptr, false);
    ASSERT_TRUE(j.is_object()) << r.out << r.err;
    const json* link = nullptr;
    for (const auto& f : j["findings"])
      if (f["probe"] == "link") link = &f;
    // link points into j and is valid only as long as j.
    ASSERT_NE(link, nullptr) << j.dump();
    EXPECT_EQ((*link)["level"], c.level);
    EXPECT_NE((*link)["sentence"].get<std::string>().find(c.says), std::string::npos)
        << (*link)["sentence"];
    EXPECT_EQ((*link)["figures"]["interface"], kv_["interface"]);
  }
}

}  // namespace
}  // namespace karvold::testing
