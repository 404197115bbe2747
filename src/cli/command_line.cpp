// cli/command_line.cpp - the subcommand table of CLI11 options, their
// validators (each names what the option takes), and the dispatch.
#include "cli/command_line.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <CLI/CLI.hpp>
#include <array>
#include <cstdio>
#include <iostream>
#include <string>

#include "cli/batch.hpp"
#include "cli/bounded_probe.hpp"
#include "cli/check.hpp"
#include "cli/help_format.hpp"
#include "cli/options.hpp"
#include "cli/series.hpp"
#include "cli/share_station.hpp"
#include "report/report.hpp"
#include "results/facts.hpp"

namespace karvold::cli {

namespace {

// Lengths the FILE dialog and the comment box can hold.
constexpr std::size_t kNameChars = 26;
constexpr std::size_t kCommentChars = 41;
// The fastest link speed taken: 10 Tbit/s, as the interfaces' speed files allow.
constexpr int kMostLinkMbit = 10000000;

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
  use_help_format(app);
  const results::ProgramInfo program = results::this_program();
  app.set_version_flag("--version", program.name + " " + program.version,
                       "Print the version and exit");
  app.require_subcommand(0, 1);

  TestOptions test;
  CLI::App* test_cmd = app.add_subcommand(
      "test", "Run the evaluation test in the current (shared) directory, without the screen.");
  test_cmd->add_option("--size", test.size_mb, "test file size, 1..255 MB (default: file.ini)")
      ->type_name("MB")
      ->check(whole_number(1, 255, " of MB"));
  test_cmd
      ->add_option("--comment", test.comment,
                   "the test's comment line, up to 41 characters (default: file.ini)")
      ->check(field_text(kCommentChars));
  test_cmd
      ->add_option("--evaluator", test.evaluator,
                   "the evaluator's name, up to 26 characters (default: file.ini)")
      ->check(field_text(kNameChars));
  test_cmd
      ->add_option("--lan", test.lan,
                   "the LAN description, up to 26 characters (default: file.ini)")
      ->check(field_text(kNameChars));
  test_cmd
      ->add_option("--fin-hold", test.fin_hold_seconds,
                   "longest hold of flag.fin, waiting for the load stations' records, "
                   "0..3600 seconds")
      ->type_name("SECONDS")
      ->check(whole_number(0, 3600, " of seconds"))
      ->capture_default_str();
  test_cmd->add_flag("--force", test.force, "run even where flag.srt is present");
  test_cmd->add_flag("--json", test.json, "print the test's record as JSON");
  test_cmd
      ->add_option("--link-mbit", test.link_mbit,
                   "the link's speed to the server, where the interface cannot know it "
                   "(a shaped or remote link)")
      ->type_name("MBIT")
      ->check(whole_number(1, kMostLinkMbit, " of Mbit/s"));
  CLI::Option* trials_opt =
      test_cmd
          ->add_option("--trials", test.trials,
                       "run N tests back to back as one series under one start and finish flag, "
                       "then their medians with intervals")
          ->type_name("N")
          ->check(whole_number(kFewestTrials, kMostTrials, ""));
  test_cmd
      ->add_option("--dirs", test.dirs,
                   "with --trials: interleave the trials over these shared directories, one "
                   "series each")
      ->type_name("DIR,DIR[,...]")
      ->delimiter(',')
      ->needs(trials_opt);
  test_cmd->add_flag("--no-flush", test.no_flush,
                     "no timed flush after the write passes: the interactive station's sequence");
  test_cmd->add_flag("--latency", test.latency,
                     "time each transfer: each pass's latency percentiles and histogram in the "
                     "record");
  CLI::Option* share_opt =
      test_cmd
          ->add_option("--share", test.share,
                       "run the test in the shared directory this URL names, through the "
                       "protocol's own client library, with no mount: smb://HOST[:PORT]/SHARE/DIR "
                       "or nfs://HOST/EXPORT/DIR[?nfsport=N]")
          ->type_name("URL")
          ->excludes("--dirs");
  test_cmd
      ->add_option("--compare-client", test.compare_client,
                   "with --trials, in a directory mounted from the share this URL names: the "
                   "trials through the mount and through the URL, interleaved, one series each")
      ->type_name("URL")
      ->excludes(share_opt)
      ->excludes("--dirs");
  test_cmd
      ->add_option("--credentials", test.credentials,
                   "with an smb:// --share or --compare-client: the file of the user and "
                   "password (username = ..., password = ..., domain = ... lines)")
      ->type_name("FILE");
  CLI::Option* test_timeout =
      test_cmd
          ->add_option("--timeout", test.timeout_seconds,
                       "with --share or --compare-client: how long each connection attempt and "
                       "request waits for the server, 1..3600 seconds")
          ->type_name("SECONDS")
          ->check(whole_number(1, kMostTimeoutSeconds, " of seconds"))
          ->capture_default_str();
  test_cmd->footer(
      "Exit status:\n"
      "0\ta complete test: its block in timed.dat and its record in timed.jsonl\n"
      "1\tthe test failed or was stopped, or a file it writes was not written (the "
      "reason on standard error)\n"
      "2\tbad usage: nothing was done\n"
      "128+N\tended by signal N (SIGINT, SIGTERM, SIGHUP): the record so far written, "
      "flag.fin raised\n"
      "\n"
      "Examples:\n"
      "  karvold test --size 64 --comment \"after the switch upgrade\"\n"
      "  karvold check --size 8 && karvold test --size 8\n"
      "  karvold test --size 64 --trials 7");

  LoadOptions load;
  std::string load_name;
  CLI::App* load_cmd =
      app.add_subcommand("load", "Run a load station without the screen: " + load_choices() + ".");
  load_cmd->add_option("KIND", load_name, load_choices())
      ->check(CLI::Validator(
          [](std::string& s) -> std::string {
            if (load::load_item_named(s) != nullptr) return {};
            std::vector<std::string> names;
            for (const auto& item : load::kLoadItems) names.emplace_back(item.name);
            const std::string near = nearest_word(s, names);
            return "takes " + load_choices() + " (not " + s + ")" +
                   (near.empty() ? "" : "; did you mean " + near + "?") +
                   " (see karvold load --help)";
          },
          "KIND"));
  load_cmd
      ->add_option("--reads", load.reads,
                   "reads to every write of the network load, 1..999 (default 2)")
      ->type_name("N")
      ->check(whole_number(1, 999, ""));
  load_cmd->add_flag("--no-wait", load.no_wait, "start at once, not at flag.srt");
  load_cmd
      ->add_option("--runs", load.runs,
                   "consecutive runs, one per test, 0..99999; 0: until stopped")
      ->type_name("N")
      ->check(whole_number(0, 99999, ""))
      ->capture_default_str();
  load_cmd->add_flag("--force", load.force, "start on a flag.srt older than one hour");
  load_cmd->add_flag("--latency", load.latency,
                     "time each operation: latencies per second and whole in the record");
  CLI::Option* load_share_opt =
      load_cmd
          ->add_option("--share", load.share,
                       "run the load in the shared directory this URL names, through the "
                       "protocol's own client library, with no mount: smb://HOST[:PORT]/SHARE/DIR "
                       "or nfs://HOST/EXPORT/DIR[?nfsport=N] (not the print load)")
          ->type_name("URL");
  load_cmd
      ->add_option("--credentials", load.credentials,
                   "with an smb:// --share: the file of the user and password "
                   "(username = ..., password = ..., domain = ... lines)")
      ->type_name("FILE")
      ->needs(load_share_opt);
  load_cmd
      ->add_option("--timeout", load.timeout_seconds,
                   "with --share: how long each connection attempt and request waits for the "
                   "server, 1..3600 seconds")
      ->type_name("SECONDS")
      ->check(whole_number(1, kMostTimeoutSeconds, " of seconds"))
      ->capture_default_str()
      ->needs(load_share_opt);
  load_cmd->footer(
      "Exit status:\n"
      "0\tevery run ended (at flag.fin, or on SIGINT or SIGTERM) and was recorded\n"
      "1\ta run could not be recorded, the print queue did not take the job, no "
      "station number could be had, flag.srt is over an hour old (see --force), or the "
      "--share server or directory cannot be reached\n"
      "2\tbad usage: nothing was done\n"
      "128+N\ta second signal N ended a run that did not stop at the first\n"
      "\n"
      "Examples:\n"
      "  karvold load network --reads 2\n"
      "  karvold load disk --runs 0 &\n"
      "  karvold load directory --share smb://srv/bench/lan --credentials bench.cred");

  CheckOptions check;
  CLI::App* check_cmd = app.add_subcommand(
      "check",
      "Check the share from this station before a test: mounts, direct I/O, access, "
      "round trips, an estimate of the test's time, and with --peer what another "
      "view sees.");
  check_cmd
      ->add_option("--peer", check.peer,
                   "a second mount of the same shared directory (another client's view)")
      ->check(existing_directory());
  check_cmd
      ->add_option("--size", check.size_mb,
                   "test file size for the estimate, 1..255 MB (default: file.ini)")
      ->type_name("MB")
      ->check(whole_number(1, 255, " of MB"));
  check_cmd->add_flag("--json", check.json, "print the findings as JSON");
  check_cmd
      ->add_option("--link-mbit", check.link_mbit,
                   "the link's speed to the server, where the interface cannot know it")
      ->type_name("MBIT")
      ->check(whole_number(1, kMostLinkMbit, " of Mbit/s"));
  check_cmd->add_flag("--strict", check.strict, "exit 1 on a warning too, not only on a problem");
  CLI::Option* check_share =
      check_cmd
          ->add_option("--share", check.share,
                       "check the shared directory this URL names, through the protocol's own "
                       "client library, with no mount: smb://HOST[:PORT]/SHARE/DIR or "
                       "nfs://HOST/EXPORT/DIR[?nfsport=N]")
          ->type_name("URL");
  check_cmd
      ->add_option("--credentials", check.credentials,
                   "with an smb:// --share: the file of the user and password "
                   "(username = ..., password = ..., domain = ... lines)")
      ->type_name("FILE")
      ->needs(check_share);
  check_cmd
      ->add_option("--timeout", check.timeout_seconds,
                   "each probe's limit, and with --share how long each connection attempt "
                   "and request waits for the server, 1..3600 seconds")
      ->type_name("SECONDS")
      ->check(whole_number(1, kMostTimeoutSeconds, " of seconds"))
      ->capture_default_str();
  check_cmd->footer(
      "Exit status:\n"
      "0\tno finding is a problem (warnings are printed)\n"
      "1\ta finding is a problem (with --strict, a warning too)\n"
      "2\tbad usage, or no test size (no --size and none of 1..255 in file.ini): "
      "nothing was done\n"
      "\n"
      "Examples:\n"
      "  karvold check --size 8 && karvold test --size 8\n"
      "  karvold check --peer /mnt/bench2/lan1 --size 64\n"
      "  karvold check --share smb://fs/bench/lan1 --credentials ~/.smb --json >c.json");

  int report_status = kExitOk;
  CLI::App* report_cmd =
      report::add_report_command(app, report_status, std::cout, std::cerr, run_share_report);
  // After the subcommands, which would inherit it.
  app.footer(
      "Exit status (without a subcommand):\n"
      "0\tthe station was ended with ESC, or the help or version printed\n"
      "2\tbad usage, or standard input or output is not a terminal\n"
      "128+N\tended by signal N (SIGINT, SIGTERM, SIGHUP); Ctrl-C gives 130\n"
      "\n"
      "Examples:\n"
      "  karvold\n"
      "  karvold check --peer /mnt/bench2/lan1\n"
      "  karvold report --last 0\n"
      "\n"
      "See karvold(1) for the whole manual.");

  try {
    app.parse(argc, argv);
  } catch (const CLI::CallForHelp& e) {
    return app.exit(e);
  } catch (const CLI::CallForAllHelp& e) {
    return app.exit(e);
  } catch (const CLI::CallForVersion& e) {
    return app.exit(e);
  } catch (const CLI::ExtrasError& e) {
    if (const std::string line = unexpected_word_line(app); !line.empty()) {
      std::fputs(line.c_str(), stderr);
      return kExitUsage;
    }
    return usage_error(app, e.what());
  } catch (const CLI::ParseError& e) {
    const CLI::App* where = &app;
    for (const CLI::App* sub : app.get_subcommands()) where = sub;
    return usage_error(*where, e.what());
  }

  if (app.get_subcommands().empty())
    return usage_error(app,
                       "a subcommand is required: test, load, check, report (see karvold --help)");
  if (test_cmd->parsed()) {
    if (test.credentials && !test.share && !test.compare_client)
      return usage_error(*test_cmd, "--credentials: with --share or --compare-client only");
    if (test_timeout->count() > 0 && !test.share && !test.compare_client)
      return usage_error(*test_cmd, "--timeout: with --share or --compare-client only");
    if (test.compare_client) return run_compare_client_command(test);
    return test.share ? run_share_test_command(test) : run_test_command(test);
  }
  if (load_cmd->parsed()) {
    if (load_name.empty()) return usage_error(*load_cmd, "KIND is missing: " + load_choices());
    load.item = load::load_item_named(load_name);
    if (load.item == nullptr) return usage_error(*load_cmd, "KIND: takes " + load_choices());
    if (load.reads && load.item != &load::kLoadItems[load::kNetworkItem])
      return usage_error(*load_cmd, "--reads: applies to the network load only");
    if (load.latency && load.item->timed == nullptr)
      return usage_error(*load_cmd, "--latency: applies to the timed loads, not the print load");
    return load.share ? run_share_load_command(load) : run_load_command(load);
  }
  if (check_cmd->parsed())
    return check.share ? run_share_check_command(check, check_limits(check))
                       : run_check_command(check);
  // `report` ran in parse(), from its own callback.
  if (report_cmd->parsed()) return report_status;
  return kExitUsage;
}

}  // namespace karvold::cli
