// cli/size_choice_test.cpp - one rule for the test size of `test` and `check`
// (--size, else file.ini; refused outside 1..255 before anything is made),
// check's exit statuses, its check.jsonl record and the test record that
// cites it.
#include "cli/size_choice.hpp"

#include <gtest/gtest.h>
#include <unistd.h>

#include <nlohmann/json.hpp>
#include <sstream>

#include "cli/check.hpp"
#include "files/host_facts.hpp"
#include "files/mount_facts.hpp"
#include "results/check_record.hpp"
#include "support/run_karvold.hpp"
#include "support/temp_dir.hpp"

namespace karvold::testing {
namespace {

using Names = std::vector<std::string>;

// Builds a 400-byte file.ini that is all NUL except for the size text at offset 80. The replace
// overwrites as many bytes as it writes, so the length stays 400 while the text fits in the 320
// bytes from there: "300" fills bytes 80 to 82 and the NUL at 83 ends it.
std::string settings_with_size(const std::string& size) {
  std::string ini(400, '\0');
  ini.replace(80, size.size(), size);
  return ini;
}

// Calls choose_test_size directly, with no program run and no file: `given` stands for the option
// and `saved` for the setting, each nullopt when absent. The option wins even over a valid setting
// (8 over 200 gives 8).
TEST(TestSize, OptionElseSavedSettingWithinRange) {
  struct Case {
    const char* name;
    std::optional<int> given, saved;
    int mb;            // 0: refused
    const char* says;  // in the refusal, or the source taken
  };
  const Case cases[] = {
      {"option", 8, std::nullopt, 8, "--size"},
      {"option over the setting", 8, 200, 8, "--size"},
      {"setting", std::nullopt, 32, 32, "file.ini"},
      {"largest setting", std::nullopt, 255, 255, "file.ini"},
      {"no file.ini", std::nullopt, std::nullopt, 0, "there is no file.ini here"},
      {"setting 0", std::nullopt, 0, 0, "file.ini gives 0 MB, outside 1..255"},
      {"setting 300", std::nullopt, 300, 0, "file.ini gives 300 MB, outside 1..255"},
      {"setting negative", std::nullopt, -4, 0, "file.ini gives -4 MB"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const cli::TestSize s = cli::choose_test_size(c.given, c.saved);
    EXPECT_EQ(s.mb, c.mb);
    // mb and taken() must agree: 0 MB is the mark of a refusal, so no accepted size may be 0.
    EXPECT_EQ(s.taken(), c.mb != 0);
    if (s.taken()) {
      // An accepted size must name its source exactly, whereas a refusal is only searched for the
      // fragment in `says`.
      EXPECT_EQ(s.from, c.says);
    } else {
      EXPECT_NE(s.refusal.find(c.says), std::string::npos) << s.refusal;
      // Whatever the cause, a refusal has to tell the user both ways to set a size.
      for (const char* how : {"--size MB", "FILE dialog"})
        EXPECT_NE(s.refusal.find(how), std::string::npos) << s.refusal;
    }
  }
}

// Both commands, one table: a size neither gives is refused with status 2
// and nothing made; a size given runs.
TEST(TestSize, TestAndCheckRefuseWithoutASizeAndRunWithOne) {
  struct Case {
    const char* name;
    std::optional<std::string> ini_size;  // nullopt: no file.ini
    std::vector<std::string> args;
    int status;
    const char* says;  // on standard error
  };
  const Case cases[] = {
      {"no file.ini", std::nullopt, {}, 2, "no file.ini"},
      {"size 0", "0", {}, 2, "file.ini gives 0 MB"},
      {"size blank", "", {}, 2, "file.ini gives 0 MB"},
      {"size 300", "300", {}, 2, "file.ini gives 300 MB"},
      {"--size given, no file.ini", std::nullopt, {"--size", "1"}, 0, ""},
      {"--size given over size 0", "0", {"--size", "1"}, 0, ""},
      {"file.ini's size", "1", {}, 0, ""},
  };
  for (const char* command : {"test", "check"}) {
    for (const Case& c : cases) {
      SCOPED_TRACE(std::string(command) + ": " + c.name);
      TempDir dir;
      // A nullopt writes no file at all, which is a different case from a file.ini whose size
      // field is blank.
      if (c.ini_size) dir.write("file.ini", settings_with_size(*c.ini_size));
      // Taken after file.ini is planted, so the comparison below finds only what the program
      // itself made.
      const Names before = dir.names();
      std::vector<std::string> args{command};
      args.insert(args.end(), c.args.begin(), c.args.end());
      const KarvoldRun r = run_karvold(args, dir.path());
      EXPECT_EQ(r.status, c.status) << r.err;
      if (c.status == 2) {
        // rfind with position 0 matches only at the start, so the refusal must be the first thing
        // on standard error and name the command that was run.
        EXPECT_EQ(r.err.rfind("karvold " + std::string(command) + ": no test size: ", 0), 0u)
            << r.err;
        EXPECT_NE(r.err.find(c.says), std::string::npos) << r.err;
        EXPECT_NE(r.err.find("--size MB"), std::string::npos) << r.err;
        EXPECT_EQ(dir.names(), before);  // nothing created
        EXPECT_TRUE(r.out.empty()) << r.out;
      } else if (std::string(command) == "test") {
        // Each accepted row asks for 1 MB, by option or by file.ini, so one fixed text serves them
        // all. In the row with both, file.ini says 0, so seeing 1 MB shows that the option won.
        EXPECT_NE(r.out.find(", 1 MB, "), std::string::npos) << r.out;
      } else {
        EXPECT_NE(r.out.find("test size 1 MB ("), std::string::npos) << r.out;
      }
    }
  }
}

// Checks check_status on made-up findings first, then the same rule through the real command. A
// warning alone gives 0, or 1 under strict; a problem gives 1 either way.
TEST(CheckStatus, WarningsPrintedProblemsFailStrictCountsWarnings) {
  struct Case {
    const char* name;
    std::vector<cli::Level> levels;
    int status, strict_status;
  };
  using L = cli::Level;
  const Case cases[] = {
      {"all ok", {L::kOk, L::kOk}, 0, 0},
      {"warnings only", {L::kOk, L::kWarning, L::kWarning}, 0, 1},
      {"a problem", {L::kWarning, L::kProblem, L::kOk}, 1, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    cli::CheckResult r;
    // Only the level differs between findings; the other fields are fillers.
    for (L l : c.levels) r.findings.push_back({"p", l, "s", nlohmann::json::object()});
    EXPECT_EQ(cli::check_status(r, false), c.status);
    EXPECT_EQ(cli::check_status(r, true), c.strict_status);
  }
  // The command: a local directory gives the not-network warning.
  TempDir dir;
  // Relies on the temporary directory being on a local file system, which yields a warning but no
  // problem. The same warning then gives status 0 here and 1 with --strict below.
  const KarvoldRun plain = run_karvold({"check", "--size", "1"}, dir.path());
  EXPECT_EQ(plain.status, 0) << plain.out;
  EXPECT_NE(plain.out.find("warning  mount.shared"), std::string::npos) << plain.out;
  const KarvoldRun strict = run_karvold({"check", "--size", "1", "--strict"}, dir.path());
  EXPECT_EQ(strict.status, 1) << strict.out;
  EXPECT_NE(strict.out.find("warning  mount.shared"), std::string::npos) << strict.out;
}

// Parses a file of one JSON record per line. A missing file gives an empty vector, so callers can
// assert on the count; a malformed line throws and fails the test.
std::vector<nlohmann::json> lines_of(const TempDir& dir, const char* name) {
  std::vector<nlohmann::json> out;
  std::istringstream in(dir.has(name) ? dir.read(name) : "");
  for (std::string line; std::getline(in, line);) out.push_back(nlohmann::json::parse(line));
  return out;
}

TEST(CheckRecord, EachCheckAppendsItsFindingsWithTheMount) {
  TempDir dir;
  const KarvoldRun a = run_karvold({"check", "--size", "1", "--json"}, dir.path());
  // Differs from the first run in size and strictness, so the second record can be told from the
  // first and the order of appending is checked.
  const KarvoldRun b = run_karvold({"check", "--size", "2", "--strict"}, dir.path());
  ASSERT_EQ(a.status, 0) << a.err;
  const auto recs = lines_of(dir, "check.jsonl");
  ASSERT_EQ(recs.size(), 2u);
  // The whole output is parsed as one document, so --json must print nothing else on standard
  // output.
  const nlohmann::json shown = nlohmann::json::parse(a.out);
  const auto mount = files::mount_facts(dir.path());
  ASSERT_TRUE(mount);
  const nlohmann::json& r = recs[0];
  EXPECT_EQ(r["kind"], "check");
  EXPECT_EQ(r["schema"], 1);
  EXPECT_EQ(r["program"]["name"], "karvold");
  EXPECT_EQ(r["host"], files::host_facts().host);
  EXPECT_TRUE(results::parse_utc(r["time"].get<std::string>()));
  // Compares the whole object, so an extra or missing key fails too.
  EXPECT_EQ(r["mount"], (nlohmann::json{{"source", mount->source},
                                        {"type", mount->type},
                                        {"mount_point", mount->mount_point}}));
  EXPECT_EQ(r["findings"], shown["findings"]);
  EXPECT_EQ(r["result"], "warning");
  EXPECT_EQ(recs[1]["size_mb"], 2);
  EXPECT_EQ(recs[1]["strict"], true);
}

// A test cites the latest check from its host on its mount, and not one of
// another mount made later.
TEST(CheckRecord, TestRecordCitesTheLatestCheckOfItsMount) {
  // Used only to learn the mount. Each case runs in a TempDir of its own, and the planted checks
  // match only because those directories lie on this same mount.
  TempDir dir;
  const auto mount = files::mount_facts(dir.path());
  ASSERT_TRUE(mount);
  const std::string host = files::host_facts().host;
  // Makes one line of check.jsonl with the program's own writer. The cases join these with +,
  // which relies on to_line ending each record with a newline.
  auto check = [&](const std::string& mount_point, const std::string& time) {
    results::CheckRecord c;
    c.host = host;
    c.time = *results::parse_utc(time);
    // Source and type are always those of the real mount, so "/elsewhere" differs by its mount
    // point alone.
    c.mount = {mount->source, mount->type, mount_point};
    c.result = "ok";
    c.caching_measured = true;
    c.findings = {{"peer.create", "ok", "seen after 1.0 ms", {{"seen_ms", 1.0}}},
                  {"peer.delete", "ok", "gone after 1.0 ms", {{"gone_ms", 1.0}}}};
    return results::to_line(c);
  };
  struct Case {
    const char* name;
    std::string lines;
    std::optional<std::string> cited;
  };
  // In the second case, taking the first match would cite 2 January and taking the newest of all
  // would cite 4 January; only the newest on this mount gives 3 January.
  const Case cases[] = {
      {"the matching check", check(mount->mount_point, "2026-01-02T10:00:00.000Z"),
       "2026-01-02T10:00:00.000Z"},
      {"the later of two, another mount's after both",
       check(mount->mount_point, "2026-01-02T10:00:00.000Z") +
           check(mount->mount_point, "2026-01-03T10:00:00.000Z") +
           check("/elsewhere", "2026-01-04T10:00:00.000Z"),
       "2026-01-03T10:00:00.000Z"},
      {"another mount's only", check("/elsewhere", "2026-01-04T10:00:00.000Z"), std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir d;
    d.write("check.jsonl", c.lines);
    const KarvoldRun r = run_karvold({"test", "--size", "1", "--json"}, d.path());
    ASSERT_EQ(r.status, 0) << r.err;
    const nlohmann::json rec = nlohmann::json::parse(r.out);
    // Has to be an ASSERT: reading a missing key from a const json is undefined, so the case must
    // stop before the lookups below.
    ASSERT_EQ(rec.contains("check"), c.cited.has_value()) << rec.dump();
    if (c.cited) {
      EXPECT_EQ(rec["check"]["time"], *c.cited);
      EXPECT_EQ(rec["check"]["record"], "check.jsonl");
      EXPECT_EQ(rec["check"]["findings"].size(), 2u);
    }
    // The record appended to timed.jsonl must equal the printed one, citation included.
    EXPECT_EQ(lines_of(d, "timed.jsonl").back(), rec);
  }
}

}  // namespace
}  // namespace karvold::testing
