// `karvold report` on the sshfs share of the station tests: a real benchmark
// run by three stations leaves its "timed.dat" block on the server, and the
// report read through a station's view shows the block's figures in every
// output.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>

#include <cstdio>
#include <sstream>

#include "share/scenario.hpp"
#include "share/share_env.hpp"
#include "support/temp_dir.hpp"

namespace karvold::testing {
namespace {

struct Cli {
  int status;
  std::string out;
};

Cli report(const std::string& args) {
  const std::string cmd = std::string(KARVOLD_REPORT_CLI) + " report " + args + " 2>/dev/null";
  FILE* p = ::popen(cmd.c_str(), "r");
  std::string out;
  char buf[4096];
  for (std::size_t n; (n = std::fread(buf, 1, sizeof buf, p)) > 0;) out.append(buf, n);
  const int st = ::pclose(p);
  return {WIFEXITED(st) ? WEXITSTATUS(st) : -1, out};
}

// The twelve figures of the block's four rows, as the file writes them.
std::vector<std::string> block_figures(const std::string& bytes) {
  std::vector<std::string> figures;
  for (const char* row :
       {"Sequential Write ", "Sequential Read  ", "Random Reads     ", "Random Writes    "}) {
    const std::size_t at = bytes.find(row);
    if (at == std::string::npos) return {};
    std::istringstream line(bytes.substr(at + 17, bytes.find('\r', at) - at - 17));
    for (std::string f; line >> f;) figures.push_back(f);
  }
  return figures;
}

TEST(ReportOnTheShare, ABenchmarksBlockThroughAStationsView) {
  ShareEnv env = ShareEnv::load();
  if (!env.ready) GTEST_SKIP() << env.reason;
  clear_dir(env.server_dir);
  ASSERT_EQ(::mkdir((env.server_dir + "/bench").c_str(), 0755), 0);
  StationSite site{"sshfs", {}, env.server_dir + "/bench", env.server_dir};
  for (int i = 0; i < 3; ++i)
    site.station_dirs.push_back(env.stations[static_cast<std::size_t>(i)] + "/bench");
  ASSERT_NO_FATAL_FAILURE(run_full_benchmark(site, KARVOLD_BINARY));
  const std::vector<std::string> figures = block_figures(read_file(site.server_dir + "/timed.dat"));
  ASSERT_EQ(figures.size(), 12u);

  const std::string view = " --dir " + site.station_dirs[1];
  const Cli table = report(view);
  ASSERT_EQ(table.status, 0);
  std::printf("%s", table.out.c_str());  // the table of a real test, for the log
  EXPECT_NE(table.out.find("1 of 1 test found"), std::string::npos) << table.out;
  EXPECT_NE(table.out.find(Benchmark::kLan), std::string::npos);
  EXPECT_NE(table.out.find(Benchmark::kComment), std::string::npos);
  const Cli csv = report("--csv" + view);
  const Cli json = report("--json" + view);
  for (const std::string& f : figures) {
    SCOPED_TRACE(f);
    EXPECT_NE(table.out.find(f), std::string::npos);
    EXPECT_NE(csv.out.find("," + f + ","), std::string::npos);
    EXPECT_NE(json.out.find("\"mbit_shown\":\"" + f + "\""), std::string::npos);
  }
  TempDir out;
  EXPECT_EQ(report("--chart " + out.file("share.svg") + view).status, 0);
  EXPECT_EQ(report("--chart " + out.file("share.png") + view).status, 0);
  EXPECT_NE(out.read("share.svg").find(std::string("server: ") + Benchmark::kLan),
            std::string::npos);
  EXPECT_GT(out.read("share.png").size(), 10000u);
  const Cli text = report("--chart -" + view);
  EXPECT_EQ(text.status, 0);
  EXPECT_NE(text.out.find("Block size (bytes)"), std::string::npos);
  clear_dir(env.server_dir);
}

}  // namespace
}  // namespace karvold::testing
