// cli/command_line.cpp - the subcommand table of CLI11 options, their
// validators (each names what the option takes), and the dispatch.
#include "cli/command_line.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <CLI/CLI.hpp>
#include <array>
#include <cstdio>
#include <string>

#include "cli/batch.hpp"
#include "cli/bounded_probe.hpp"
#include "cli/check.hpp"
#include "cli/options.hpp"
#include "report/report.hpp"
#include "results/facts.hpp"

namespace karvold::cli {

namespace {

// Lengths the FILE dialog and the comment box can hold.
constexpr std::size_t kNameChars = 26;
constexpr std::size_t kCommentChars = 41;

// The load table's names in its order: "network, disk, print or directory".
std::string load_choices() {
  std::string text;
  for (std::size_t i = 0; i < load::kLoadItems.size(); ++i) {
    if (i > 0) text += i + 1 == load::kLoadItems.size() ? " or " : ", ";
    text += load::kLoadItems[i].name;
  }
  return text;
}

// A whole decimal number lo..hi, digits only (no sign, no blanks).
CLI::Validator whole_number(int lo, int hi, std::string_view unit) {
  const std::string allowed = "takes a whole number" + std::string(unit) + ", " +
                              std::to_string(lo) + ".." + std::to_string(hi);
  return CLI::Validator(
      [lo, hi, allowed](std::string& s) -> std::string {
        bool digits = !s.empty() && s.size() <= 9;
        for (char c : s) digits = digits && c >= '0' && c <= '9';
        if (!digits || std::stoi(s) < lo || std::stoi(s) > hi) return allowed + " (not " + s + ")";
        return {};
      },
      std::to_string(lo) + ".." + std::to_string(hi));
}

// Text for a settings field: printable ASCII, as many characters as the field
// shows, so nothing typed here can put a control byte into a shared file.
CLI::Validator field_text(std::size_t max_chars) {
  const std::string allowed =
      "takes up to " + std::to_string(max_chars) + " printable ASCII characters";
  return CLI::Validator(
      [max_chars, allowed](std::string& s) -> std::string {
        bool printable = s.size() <= max_chars;
        for (unsigned char c : s) printable = printable && c >= 0x20 && c < 0x7F;
        return printable ? std::string{} : allowed;
      },
      "TEXT");
}

// The peer's directory must exist; looked at in a child process, since a hung
// share would hang a stat here. A look that does not answer is left to check,
// which reports the hang as a finding.
CLI::Validator existing_directory() {
  return CLI::Validator(
      [](std::string& s) -> std::string {
        const std::string path = s;
        ProbeOutcome r = run_bounded(std::chrono::seconds(3), [path](ProbeReply& reply) {
          struct stat st;
          reply.ok = ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
        });
        if (r.state == ProbeOutcome::kHung || r.reply.ok) return {};
        return "takes the path of an existing directory (a second view of the shared "
               "directory); " +
               s + " is none";
      },
      "PATH");
}

// Standard descriptors closed by the caller (cron, a fan-out tool) would let
// the first file opened here become "standard output".
void open_missing_standard_descriptors() {
  for (int fd = 0; fd <= 2; ++fd)
    if (::fcntl(fd, F_GETFD) < 0) {
      const int n = ::open("/dev/null", fd == 0 ? O_RDONLY : O_WRONLY);
      if (n >= 0 && n != fd) {
        ::dup2(n, fd);
        ::close(n);
      }
    }
}

int usage_error(const CLI::App& app, const std::string& what) {
  std::string name = "karvold";
  for (const CLI::App* a = &app; a != nullptr; a = a->get_parent())
    if (a->get_parent() != nullptr) name = "karvold " + a->get_name();
  std::fprintf(stderr, "%s: %s\n", name.c_str(), what.c_str());
  return kExitUsage;
}

}  // namespace

int run_command_line(int argc, const char* const* argv) {
  open_missing_standard_descriptors();

  CLI::App app{
      "karvold: a benchmark of a network file server. Without arguments, the interactive "
      "station on this terminal; with a subcommand, that command without a screen.",
      "karvold"};
  const results::ProgramInfo program = results::this_program();
  app.set_version_flag("--version", program.name + " " + program.version);
  app.require_subcommand(0, 1);
  app.footer(
      "Exit status: 0 done, 1 a failed run or a check finding that is not ok, 2 bad usage. "
      "See karvold(1).");

  TestOptions test;
  CLI::App* test_cmd = app.add_subcommand(
      "test", "Run the evaluation test in the current (shared) directory, without the screen.");
  test_cmd->add_option("--size", test.size_mb, "test file size in MB (default: file.ini)")
      ->type_name("MB")
      ->check(whole_number(1, 255, " of MB"));
  test_cmd->add_option("--comment", test.comment, "the test's comment line")
      ->check(field_text(kCommentChars));
  test_cmd->add_option("--evaluator", test.evaluator, "the evaluator's name (default: file.ini)")
      ->check(field_text(kNameChars));
  test_cmd->add_option("--lan", test.lan, "the LAN description (default: file.ini)")
      ->check(field_text(kNameChars));
  test_cmd
      ->add_option("--fin-hold", test.fin_hold_seconds,
                   "longest hold of flag.fin, waiting for the load stations' records")
      ->type_name("SECONDS")
      ->check(whole_number(0, 3600, " of seconds"))
      ->capture_default_str();
  test_cmd->add_flag("--force", test.force, "run even where flag.srt is present");
  test_cmd->add_flag("--json", test.json, "print the test's record as JSON");
  test_cmd->add_flag("--no-flush", test.no_flush,
                     "no timed flush after the write passes: the interactive station's sequence");

  LoadOptions load;
  std::string load_name;
  CLI::App* load_cmd =
      app.add_subcommand("load", "Run a load station without the screen: " + load_choices() + ".");
  load_cmd->add_option("KIND", load_name, load_choices())
      ->check(CLI::Validator(
          [](std::string& s) -> std::string {
            if (load::load_item_named(s) != nullptr) return {};
            return "takes " + load_choices() + " (not " + s + ")";
          },
          "KIND"));
  load_cmd->add_option("--reads", load.reads, "reads to every write (network load)")
      ->type_name("N")
      ->check(whole_number(1, 999, ""));
  load_cmd->add_flag("--no-wait", load.no_wait, "start at once, not at flag.srt");
  load_cmd->add_option("--runs", load.runs, "consecutive runs, one per test; 0: until stopped")
      ->type_name("N")
      ->check(whole_number(0, 99999, ""))
      ->capture_default_str();

  CheckOptions check;
  CLI::App* check_cmd = app.add_subcommand(
      "check",
      "Check the share from this station before a test: mounts, direct I/O, access, "
      "round trips, an estimate of the test's time, and with --peer what another "
      "view sees.");
  check_cmd->add_option("--peer", check.peer, "a second mount of the same shared directory")
      ->check(existing_directory());
  check_cmd->add_option("--size", check.size_mb, "test file size in MB (default: file.ini)")
      ->type_name("MB")
      ->check(whole_number(1, 255, " of MB"));
  check_cmd->add_flag("--json", check.json, "print the findings as JSON");

  int report_status = kExitOk;
  CLI::App* report_cmd = report::add_report_command(app, report_status);

  try {
    app.parse(argc, argv);
  } catch (const CLI::CallForHelp& e) {
    return app.exit(e);
  } catch (const CLI::CallForAllHelp& e) {
    return app.exit(e);
  } catch (const CLI::CallForVersion& e) {
    return app.exit(e);
  } catch (const CLI::ParseError& e) {
    const CLI::App* where = &app;
    for (const CLI::App* sub : app.get_subcommands()) where = sub;
    return usage_error(*where, e.what());
  }

  if (app.get_subcommands().empty())
    return usage_error(app,
                       "a subcommand is required: test, load, check, report (see karvold --help)");
  if (test_cmd->parsed()) return run_test_command(test);
  if (load_cmd->parsed()) {
    if (load_name.empty()) return usage_error(*load_cmd, "KIND is missing: " + load_choices());
    load.item = load::load_item_named(load_name);
    if (load.item == nullptr) return usage_error(*load_cmd, "KIND: takes " + load_choices());
    if (load.reads && load.item != &load::kLoadItems[load::kNetworkItem])
      return usage_error(*load_cmd, "--reads: applies to the network load only");
    return run_load_command(load);
  }
  if (check_cmd->parsed()) return run_check_command(check);
  // `report` ran in parse(), from its own callback.
  if (report_cmd->parsed()) return report_status;
  return kExitUsage;
}

}  // namespace karvold::cli
