// cli/command_line.cpp - the CLI11 options of the command table with their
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
#include "cli/command_table.hpp"
#include "cli/help_format.hpp"
#include "cli/options.hpp"
#include "cli/report_command.hpp"
#include "cli/series.hpp"
#include "cli/share_station.hpp"
#include "cli/station_status.hpp"
#include "cli/table_options.hpp"
#include "results/facts.hpp"
#include "results/test_file_size.hpp"

namespace karvold::cli {

namespace {

// The peer's directory must exist; looked at in a child process, since a hung
// share would hang a stat here. A look that does not answer is left to check,
// which reports the hang as a finding.
CLI::Validator existing_directory() {
  // CLI11 reads an empty return as accepted and any other text as the error message, so the
  // refusal below is worded to follow the option's name.
  return CLI::Validator(
      [](std::string& s) -> std::string {
        const std::string path = s;
        ProbeOutcome r = run_bounded(std::chrono::seconds(3), [path](ProbeReply& reply) {
          struct stat st;
          // The && keeps st from being read unless stat filled it in. A path that does not exist
          // and a path to a plain file both give ok = false, and so the same refusal.
          reply.ok = ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
        });
        // A hang passes as if the directory existed. The refusal is kept for a probe that ended in
        // another way without finding a directory.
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
  // Going upward matters: open returns the lowest free number, so with 0 and 2 closed the first
  // open lands on 0 and the next on 2, each in its own place.
  for (int fd = 0; fd <= 2; ++fd)
    if (::fcntl(fd, F_GETFD) < 0) {
      // Standard input gets the read end and the two outputs the write end, so later reads see end
      // of file and later writes are discarded.
      const int n = ::open("/dev/null", fd == 0 ? O_RDONLY : O_WRONLY);
      // When open already returned fd itself, it must stay open; closing it would leave the gap
      // again. A different number is copied into place and then released.
      if (n >= 0 && n != fd) {
        ::dup2(n, fd);
        ::close(n);
      }
    }
}

// Prints the one line and hands back the usage status, so a caller can write `return
// usage_error(...)`.
int usage_error(const CLI::App& app, const std::string& what) {
  // The root app has no parent and leaves the name as "karvold"; called with the test subcommand,
  // the loop makes it "karvold test".
  std::string name = "karvold";
  for (const CLI::App* a = &app; a != nullptr; a = a->get_parent())
    if (a->get_parent() != nullptr) name = "karvold " + a->get_name();
  // The message goes in as an argument, not as the format, because it can hold words typed by the
  // user, percent signs included.
  std::fprintf(stderr, "%s: %s\n", name.c_str(), what.c_str());
  return kExitUsage;
}

}  // namespace

// Options are bound to local structs first, then parse() fills them, then the parsed subcommand is
// run. The structs must therefore outlive parse() and are read only after it. Names missing from
// the command table throw std::logic_error while the options are being built, before the try block
// and whichever subcommand was asked for.
int run_command_line(int argc, const char* const* argv) {
  // Must come before anything here can open a file or print.
  open_missing_standard_descriptors();

  const CommandSpec& top = program_spec();
  CLI::App app{top.summary, "karvold"};
  use_help_format(app);
  const results::ProgramInfo program = results::this_program();
  app.set_version_flag("--version", program.name + " " + program.version,
                       option_spec(top, "--version").help);
  // Zero is allowed so that a missing subcommand gets past the parser and is refused after it with
  // this program's own wording.
  app.require_subcommand(0, 1);

  TestOptions test;
  const CommandSpec& test_spec = command_spec("test");
  CLI::App* test_cmd = add_table_subcommand(app, test_spec);
  // The check is built from the same table row as the option, so the range the user is told and
  // the range enforced come from one place.
  add_table_option(*test_cmd, test_spec, "--size", test.size_mb)
      ->check(whole_number(option_spec(test_spec, "--size")));
  // The pairs carry pointers, so each parsed text lands in its field of test. The first pair is
  // spelled out to give the list its element type; the bare braces after it convert to that.
  for (auto [name, value] : {std::pair{"--comment", &test.comment},
                             {"--evaluator", &test.evaluator},
                             {"--lan", &test.lan}})
    add_table_option(*test_cmd, test_spec, name, *value)
        ->check(field_text(option_spec(test_spec, name)));
  // capture_default_str records the value the field holds at this moment as the default shown in
  // the help, so the field must be set before this call.
  add_table_option(*test_cmd, test_spec, "--fin-hold", test.fin_hold_seconds)
      ->check(whole_number(option_spec(test_spec, "--fin-hold")))
      ->capture_default_str();
  add_table_flag(*test_cmd, test_spec, "--force", test.force);
  add_table_flag(*test_cmd, test_spec, "--json", test.json);
  add_table_option(*test_cmd, test_spec, "--link-mbit", test.link_mbit)
      ->check(whole_number(option_spec(test_spec, "--link-mbit")));
  // The handle is kept because --dirs needs this option and --expect-loads excludes it.
  CLI::Option* trials_opt = add_table_option(*test_cmd, test_spec, "--trials", test.trials)
                                ->check(whole_number(option_spec(test_spec, "--trials")));
  // The delimiter splits one argument into several entries: `--dirs a,b` gives two directories.
  add_table_option(*test_cmd, test_spec, "--dirs", test.dirs)->delimiter(',')->needs(trials_opt);
  add_table_flag(*test_cmd, test_spec, "--no-flush", test.no_flush);
  add_table_flag(*test_cmd, test_spec, "--latency", test.latency);
  // Excluding by name looks the option up among those already added, so --dirs has to be
  // registered before this line. CLI11 applies an exclusion in both directions, so one side is
  // enough.
  CLI::Option* share_opt =
      add_table_option(*test_cmd, test_spec, "--share", test.share)->excludes("--dirs");
  add_table_option(*test_cmd, test_spec, "--compare-client", test.compare_client)
      ->excludes(share_opt)
      ->excludes("--dirs");
  // Either of two options makes this one valid, which needs() cannot express since it demands each
  // option it is given. The rule is checked after parsing instead.
  add_table_option(*test_cmd, test_spec, "--credentials", test.credentials);
  // Kept so that count() can later tell a --timeout that was typed from the field's default.
  CLI::Option* test_timeout =
      add_table_option(*test_cmd, test_spec, "--timeout", test.timeout_seconds)
          ->check(whole_number(option_spec(test_spec, "--timeout")));
  // --expect-wait needs this option, so what is excluded here is ruled out for --expect-wait too.
  CLI::Option* expect_loads =
      add_table_option(*test_cmd, test_spec, "--expect-loads", test.expect_loads)
          ->check(whole_number(option_spec(test_spec, "--expect-loads")))
          ->excludes(share_opt)
          ->excludes("--compare-client")
          ->excludes(trials_opt);
  add_table_option(*test_cmd, test_spec, "--expect-wait", test.expect_wait_seconds)
      ->check(whole_number(option_spec(test_spec, "--expect-wait")))
      ->needs(expect_loads);

  LoadOptions load;
  // Parsing stores the word as typed; load.kind is looked up from it afterwards.
  std::string load_name;
  const CommandSpec& load_spec = command_spec("load");
  CLI::App* load_cmd = add_table_subcommand(app, load_spec);
  add_table_option(*load_cmd, load_spec, "KIND", load_name)
      ->check(CLI::Validator(
          [](std::string& s) -> std::string {
            if (load::load_kind_named(s) != nullptr) return {};
            std::vector<std::string> names;
            for (const auto& kind : load::kLoadKinds) names.emplace_back(kind.name);
            // An empty result means no suggestion, and the "did you mean" part is then left out.
            const std::string near = nearest_word(s, names);
            return "takes " + load_kind_list() + " (not " + s + ")" +
                   (near.empty() ? "" : "; did you mean " + near + "?") +
                   " (see karvold load --help)";
          },
          "KIND"));
  add_table_option(*load_cmd, load_spec, "--reads", load.reads)
      ->check(whole_number(option_spec(load_spec, "--reads")));
  add_table_flag(*load_cmd, load_spec, "--no-wait", load.no_wait);
  add_table_option(*load_cmd, load_spec, "--runs", load.runs)
      ->check(whole_number(option_spec(load_spec, "--runs")))
      ->capture_default_str();
  add_table_flag(*load_cmd, load_spec, "--force", load.force);
  add_table_flag(*load_cmd, load_spec, "--latency", load.latency);
  // Here --share is the one option that gives --credentials and --timeout a meaning, so needs() is
  // enough and no check after parsing is required.
  CLI::Option* load_share_opt = add_table_option(*load_cmd, load_spec, "--share", load.share);
  add_table_option(*load_cmd, load_spec, "--credentials", load.credentials)->needs(load_share_opt);
  add_table_option(*load_cmd, load_spec, "--timeout", load.timeout_seconds)
      ->check(whole_number(option_spec(load_spec, "--timeout")))
      ->needs(load_share_opt);

  CheckOptions check;
  const CommandSpec& check_spec = command_spec("check");
  CLI::App* check_cmd = add_table_subcommand(app, check_spec);
  add_table_option(*check_cmd, check_spec, "--peer", check.peer)->check(existing_directory());
  add_table_option(*check_cmd, check_spec, "--size", check.size_mb)
      ->check(whole_number(option_spec(check_spec, "--size")));
  add_table_flag(*check_cmd, check_spec, "--json", check.json);
  add_table_option(*check_cmd, check_spec, "--link-mbit", check.link_mbit)
      ->check(whole_number(option_spec(check_spec, "--link-mbit")));
  add_table_flag(*check_cmd, check_spec, "--strict", check.strict);
  CLI::Option* check_share = add_table_option(*check_cmd, check_spec, "--share", check.share);
  add_table_option(*check_cmd, check_spec, "--credentials", check.credentials)->needs(check_share);
  // Not tied to --share, unlike in load: it also limits the probes of a check on a mounted
  // directory.
  add_table_option(*check_cmd, check_spec, "--timeout", check.timeout_seconds)
      ->check(whole_number(option_spec(check_spec, "--timeout")));

  // The report's callback sets this during parse(), so it must be declared before the callback is
  // registered and stay alive until it is returned below.
  int report_status = kExitOk;
  CLI::App* report_cmd =
      add_report_command(app, report_status, std::cout, std::cerr, run_share_report);

  StatusOptions status;
  const CommandSpec& status_spec = command_spec("status");
  CLI::App* status_cmd = add_table_subcommand(app, status_spec);
  add_table_flag(*status_cmd, status_spec, "--json", status.json);
  add_table_flag(*status_cmd, status_spec, "--watch", status.watch)->excludes("--json");
  // After the subcommands, which would inherit it.
  app.footer(help_footer(top));

  try {
    // The help, version and extras exceptions derive from ParseError, so their handlers must stand
    // before the ParseError one or they would never be reached.
    app.parse(argc, argv);
  } catch (const CLI::CallForHelp& e) {
    return app.exit(e);
  } catch (const CLI::CallForAllHelp& e) {
    return app.exit(e);
  } catch (const CLI::CallForVersion& e) {
    return app.exit(e);
  } catch (const CLI::ExtrasError& e) {
    // An empty line means there is nothing more exact to say, and CLI11's own message is used.
    if (const std::string line = unexpected_word_line(app); !line.empty()) {
      std::fputs(line.c_str(), stderr);
      return kExitUsage;
    }
    return usage_error(app, e.what());
  } catch (const CLI::ParseError& e) {
    const CLI::App* where = &app;
    // Picks the subcommand the parser had entered, so the message names it. If there was none,
    // where stays the root, and the empty name passed below selects the program's own table entry.
    for (const CLI::App* sub : app.get_subcommands()) where = sub;
    return usage_error(*where,
                       usage_words(e, command_spec(where == &app ? "" : where->get_name())));
  }

  if (app.get_subcommands().empty())
    return usage_error(
        app, "a subcommand is required: test, load, check, report, status (see karvold --help)");
  if (test_cmd->parsed()) {
    if (test.credentials && !test.share && !test.compare_client)
      return usage_error(*test_cmd, "--credentials: with --share or --compare-client only");
    if (test_timeout->count() > 0 && !test.share && !test.compare_client)
      return usage_error(*test_cmd, "--timeout: with --share or --compare-client only");
    // The parser has already refused --share together with --compare-client, so the order of these
    // two tests does not decide between them.
    if (test.compare_client) return run_compare_client_command(test);
    return test.share ? run_share_test_command(test) : run_test_command(test);
  }
  if (load_cmd->parsed()) {
    // The parser does not insist on the positional KIND, so its absence shows up as an empty
    // string.
    if (load_name.empty()) return usage_error(*load_cmd, "KIND is missing: " + load_kind_list());
    load.kind = load::load_kind_named(load_name);
    // Keeps a null kind from reaching the lines below, which dereference it.
    if (load.kind == nullptr) return usage_error(*load_cmd, "KIND: takes " + load_kind_list());
    if (load.reads && load.kind->operation != load::LoadOperation::network)
      return usage_error(*load_cmd, "--reads: applies to the network load only");
    if (load.latency && !load.kind->timed())
      return usage_error(*load_cmd, "--latency: applies to the timed loads, not the print load");
    return load.share ? run_share_load_command(load) : run_load_command(load);
  }
  if (check_cmd->parsed())
    return check.share ? run_share_check_command(check, check_limits(check))
                       : run_check_command(check);
  if (status_cmd->parsed()) return run_status_command(status);
  // `report` ran in parse(), from its own callback.
  if (report_cmd->parsed()) return report_status;
  return kExitUsage;
}

}  // namespace karvold::cli
