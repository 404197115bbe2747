// cli/command_table.cpp - the options, exit statuses and examples of the
// program and of each subcommand.
#include "cli/command_table.hpp"

#include <stdexcept>

#include "cli/options.hpp"
#include "cli/series.hpp"
#include "load/load_table.hpp"
#include "results/test_file_size.hpp"

namespace karvold::cli {

namespace {

// Written out from the limits themselves, so the help and the accepted range move together. This
// and the other std::string constants here are set during static initialization; the table
// functions that use them should therefore not be called from another file's static initializer,
// where they might still be empty.
const std::string kSizes =
    std::to_string(results::kSmallestTestMb) + ".." + std::to_string(results::kLargestTestMb);
// A string_view, so the help texts wrap it in std::string before joining it with +. kUrlTakes
// below spells out the same two forms, and a new form has to be added to both.
constexpr std::string_view kUrlForms =
    "smb://HOST[:PORT]/SHARE/DIR or nfs://HOST/EXPORT/DIR[?nfsport=N]";
constexpr std::string_view kCredentialsLines =
    "the file of the user and password (username = ..., password = ..., domain = ... lines)";
// Shared by test and load, which append their default of 10. The check command has its own
// wording, since there the value also limits each probe.
constexpr std::string_view kTimeoutWait =
    "how long each connection attempt and request waits for the server, 1..3600 seconds";

// Lengths the FILE dialog and the comment box can hold.
constexpr long kNameChars = 26;
// The help texts write 41 and 26 out as digits, so changing either limit means changing those
// sentences too.
constexpr long kCommentChars = 41;
// The fastest link speed taken: 10 Tbit/s, as the interfaces' speed files allow.
constexpr long kMostLinkMbit = 10000000;

// `o` taking a whole number lo..hi, "of MB" or another unit.
OptionSpec whole(OptionSpec o, long lo, long hi, std::string_view unit = "") {
  // The unit brings its own leading space, so that an empty one leaves no gap: " of seconds" with
  // 0 and 3600 gives "a whole number of seconds, 0..3600", and no unit with 1 and 999 gives "a
  // whole number, 1..999".
  o.takes =
      "a whole number" + std::string(unit) + ", " + std::to_string(lo) + ".." + std::to_string(hi);
  // The limits are kept as numbers beside the sentence, so a validator handed the spec can compare
  // against them without reading the words. Both ends are inclusive, as the sentence says.
  o.lo = lo;
  o.hi = hi;
  return o;
}

// `o` taking printable ASCII text, as many characters as its field shows.
OptionSpec text(OptionSpec o, long most) {
  // For a limit of 26 this reads "up to 26 printable ASCII characters".
  o.takes = "up to " + std::to_string(most) + " printable ASCII characters";
  // For a text option hi is a length, not a value as in whole(); lo keeps its default.
  o.hi = most;
  return o;
}

// `o` taking a value described in words.
OptionSpec takes(OptionSpec o, std::string what) {
  // Sets words only: lo and hi keep their defaults, so a row made this way has no range of its
  // own, and any limit on the value has to be enforced where the option is registered or used.
  o.takes = std::move(what);
  return o;
}

const std::string kUrlTakes =
    "a share's URL: smb://HOST[:PORT]/SHARE/DIR or nfs://HOST/EXPORT/DIR[?nfsport=N]";
const std::string kCredentialsTakes = "the path of a credentials file";
// Shared by --since and --until, so both are described as taking the same three forms.
const std::string kDateTakes =
    "a date: YYYY-MM-DD, YYYY-MM-DD HH:MM or YYYY-MM-DD HH:MM:SS (local time)";

// The empty name marks the program itself: command_spec("") leads here, and help_footer uses it to
// choose the heading that speaks of running without a subcommand. In the last status row the true
// flag makes the label "128+N" and the 0 before it is not shown; SIGINT is signal 2, hence the 130
// in the text.
CommandSpec program() {
  return {
      "",
      "karvold: a benchmark of a network file server. Without arguments, the interactive "
      "station on this terminal; with a subcommand, that command without a screen.",
      {
          {"--version", "", "Print the version and exit"},
      },
      {
          {kExitOk, "the station was ended with ESC, or the help or version printed"},
          {kExitUsage, "bad usage, or standard input or output is not a terminal"},
          {0, "ended by signal N (SIGINT, SIGTERM, SIGHUP); Ctrl-C gives 130", true},
      },
      {
          "karvold",
          "karvold check --peer /mnt/bench2/lan1",
          "karvold report --last 0",
      },
      "See karvold(1) for the whole manual.",
  };
}

// A row holds the option's names, the placeholder for its value, the help text and, for some, what
// shell completion should offer. Flags leave the placeholder empty and go without a wrapper, as
// they take no value. Rules between options, such as --dirs needing --trials, are only described
// here; run_command_line enforces them, so a change to one needs a change to the other. Renaming a
// row that run_command_line looks up makes option_spec throw on each run with arguments.
CommandSpec test_command() {
  return {
      "test",
      "Run the evaluation test in the current (shared) directory, without the screen.",
      {
          whole({"--size", "MB", "test file size, " + kSizes + " MB (default: file.ini)"},
                results::kSmallestTestMb, results::kLargestTestMb, " of MB"),
          text({"--comment", "TEXT",
                "the test's comment line, up to 41 characters (default: file.ini)"},
               kCommentChars),
          text({"--evaluator", "TEXT",
                "the evaluator's name, up to 26 characters (default: file.ini)"},
               kNameChars),
          text({"--lan", "TEXT", "the LAN description, up to 26 characters (default: file.ini)"},
               kNameChars),
          whole({"--fin-hold", "SECONDS",
                 "longest hold of flag.fin, waiting for the load stations' records, 0..3600 "
                 "seconds"},
                0, 3600, " of seconds"),
          {"--force", "", "run even where flag.srt is present"},
          {"--json", "", "print the test's record as JSON"},
          whole({"--link-mbit", "MBIT",
                 "the link's speed to the server, where the interface cannot know it (a shaped "
                 "or remote link)"},
                1, kMostLinkMbit, " of Mbit/s"),
          whole({"--trials", "N",
                 "run N tests back to back as one series under one start and finish flag, then "
                 "their medians with intervals"},
                kFewestTrials, kMostTrials),
          takes({"--dirs", "DIR,DIR[,...]",
                 "with --trials: interleave the trials over these shared directories, one series "
                 "each",
                 Completes::directory},
                "2.." + std::to_string(kMostDirs) + " directories parted by commas"),
          {"--no-flush", "",
           "no timed flush after the write passes: the interactive station's sequence"},
          {"--latency", "",
           "time each transfer: each pass's latency percentiles and histogram in the record"},
          takes({"--share", "URL",
                 "run the test in the shared directory this URL names, through the protocol's "
                 "own client library, with no mount: " +
                     std::string(kUrlForms),
                 Completes::url},
                kUrlTakes),
          takes({"--compare-client", "URL",
                 "with --trials, in a directory mounted from the share this URL names: the "
                 "trials through the mount and through the URL, interleaved, one series each",
                 Completes::url},
                kUrlTakes),
          takes({"--credentials", "FILE",
                 "with an smb:// --share or --compare-client: " + std::string(kCredentialsLines),
                 Completes::file},
                kCredentialsTakes),
          whole(
              {"--timeout", "SECONDS",
               "with --share or --compare-client: " + std::string(kTimeoutWait) + " (default 10)"},
              1, kMostTimeoutSeconds, " of seconds"),
          whole({"--expect-loads", "N",
                 "wait until N batch load stations (karvold load) wait for the start, 1..999, "
                 "then start (interactive load stations cannot be seen and are not counted)"},
                1, 999),
          whole({"--expect-wait", "SECONDS",
                 "with --expect-loads: how long to wait for them, 1..3600 seconds (default 60); "
                 "then exit 1 with nothing made"},
                1, 3600, " of seconds"),
      },
      {
          {kExitOk, "a complete test: its block in timed.dat and its record in timed.jsonl"},
          {kExitFailure,
           "the test failed or was stopped, or a file it writes (standard output too) was not "
           "written (the reason on standard error)"},
          {kExitUsage, "bad usage: nothing was done"},
          {0,
           "ended by signal N (SIGINT, SIGTERM, SIGHUP; SIGPIPE where an output's reader went "
           "away): the record so far written, flag.fin raised",
           true},
      },
      {
          "karvold test --size 64 --comment \"after the switch upgrade\"",
          "karvold check --size 8 && karvold test --size 8",
          "karvold test --size 64 --trials 7",
      },
      "",
  };
}

// The kinds come from load_kind_list() in the summary, in the KIND row and in its accepted values,
// so a kind added to the load table appears in each without an edit here. KIND has no dashes
// because it is positional. That --reads belongs to the network load, and --latency to the timed
// ones, is tested in run_command_line once the kind is known, since a row can only state a fixed
// range.
CommandSpec load_command() {
  return {
      "load",
      "Run a load station without the screen: " + load_kind_list() + ".",
      {
          takes({"KIND", "KIND", load_kind_list(), Completes::load_kind}, load_kind_list()),
          whole({"--reads", "N", "reads to every write of the network load, 1..999 (default 2)"}, 1,
                999),
          {"--no-wait", "", "start at once, not at flag.srt"},
          whole({"--runs", "N", "consecutive runs, one per test, 0..99999; 0: until stopped"}, 0,
                99999),
          {"--force", "", "start on a flag.srt older than one hour"},
          {"--latency", "", "time each operation: latencies per second and whole in the record"},
          takes({"--share", "URL",
                 "run the load in the shared directory this URL names, through the protocol's "
                 "own client library, with no mount: " +
                     std::string(kUrlForms) + " (not the print load)",
                 Completes::url},
                kUrlTakes),
          takes({"--credentials", "FILE",
                 "with an smb:// --share: " + std::string(kCredentialsLines), Completes::file},
                kCredentialsTakes),
          whole({"--timeout", "SECONDS",
                 "with --share: " + std::string(kTimeoutWait) + " (default 10)"},
                1, kMostTimeoutSeconds, " of seconds"),
      },
      {
          {kExitOk, "every run ended (at flag.fin, or on SIGINT or SIGTERM) and was recorded"},
          {kExitFailure,
           "a run could not be recorded, the print queue did not take the job, no station number "
           "could be had, flag.srt is over an hour old (see --force), the --share server or "
           "directory cannot be reached, or standard output could not be written"},
          {kExitUsage, "bad usage: nothing was done"},
          {0,
           "a second signal N ended a run that did not stop at the first; 141 (SIGPIPE): an "
           "output's reader went away, the run so far recorded",
           true},
      },
      {
          "karvold load network --reads 2",
          "karvold load disk --runs 0 &",
          "karvold load directory --share smb://srv/bench/lan --credentials bench.cred",
      },
      "",
  };
}

// A timeout typed here means more than in test and load: it limits each probe even without
// --share, and its stated default is 5 rather than 10. The --peer row describes an existing
// directory in words; the look at the path itself is done by the validator in command_line.cpp.
// Status 2 also covers a missing test size, because that can come from either --size or file.ini.
CommandSpec check_command() {
  return {
      "check",
      "Check the share from this station before a test: mounts, direct I/O, access, round "
      "trips, an estimate of the test's time, and with --peer what another view sees.",
      {
          takes({"--peer", "PATH",
                 "a second mount of the same shared directory (another client's view)",
                 Completes::directory},
                "the path of an existing directory (a second view of the shared directory)"),
          whole({"--size", "MB",
                 "test file size for the estimate, " + kSizes + " MB (default: file.ini)"},
                results::kSmallestTestMb, results::kLargestTestMb, " of MB"),
          {"--json", "", "print the findings as JSON"},
          whole({"--link-mbit", "MBIT",
                 "the link's speed to the server, where the interface cannot know it"},
                1, kMostLinkMbit, " of Mbit/s"),
          {"--strict", "", "exit 1 on a warning too, not only on a problem"},
          takes({"--share", "URL",
                 "check the shared directory this URL names, through the protocol's own client "
                 "library, with no mount: " +
                     std::string(kUrlForms),
                 Completes::url},
                kUrlTakes),
          takes({"--credentials", "FILE",
                 "with an smb:// --share: " + std::string(kCredentialsLines), Completes::file},
                kCredentialsTakes),
          whole({"--timeout", "SECONDS",
                 "each probe's limit, 1..3600 seconds (default 5); with --share also how long "
                 "each connection attempt and request waits for the server"},
                1, kMostTimeoutSeconds, " of seconds"),
      },
      {
          {kExitOk, "no finding is a problem (warnings are printed)"},
          {kExitFailure,
           "a finding is a problem (with --strict, a warning too), or standard output could not "
           "be written"},
          {kExitUsage, "bad usage, or no test size (no --size and none of " + kSizes +
                           " in file.ini): nothing was done"},
      },
      {
          "karvold check --size 8 && karvold test --size 8",
          "karvold check --peer /mnt/bench2/lan1 --size 64",
          "karvold check --share smb://fs/bench/lan1 --credentials ~/.smb --json >c.json",
      },
      "",
  };
}

// Some rows carry a short and a long name in one string, parted by a comma without a space, such
// as "-d,--dir"; long_name() and find_option() split on that comma, so a space there would become
// part of the name. For --last the lower limit of 0 is a real choice meaning the whole selection,
// not an empty one. These options are registered by add_report_command rather than line by line in
// run_command_line, and the command runs from a callback during parsing.
CommandSpec report_command() {
  return {
      "report",
      "Show the results of the shared directory: a table, CSV, JSON or a chart.",
      {
          takes({"FILE", "FILE",
                 "Files to read instead of the directory's: timed.jsonl, loadN.jsonl, timed.dat",
                 Completes::records_file},
                "the paths of timed.jsonl, loadN.jsonl or timed.dat files"),
          takes({"-d,--dir", "DIR", "The shared directory (default: the current one)",
                 Completes::directory},
                "the path of a directory"),
          takes({"--share", "URL",
                 "Read the records of the shared directory this URL names, through the "
                 "protocol's own client library: " +
                     std::string(kUrlForms),
                 Completes::url},
                kUrlTakes),
          takes({"--credentials", "FILE",
                 "With an smb:// --share: the file of the user and password (username = ..., "
                 "password = ..., domain = ... lines)",
                 Completes::file},
                kCredentialsTakes),
          whole({"--timeout", "SECONDS",
                 "With --share: how long each connection attempt and request waits for the "
                 "server, 1..3600 seconds (default 10)"},
                1, kMostTimeoutSeconds, " of seconds"),
          whole({"-n,--last", "N", "Show the last N tests of the selection; 0: all"}, 0,
                1000000000),
          takes({"-m,--match", "TEXT",
                 "Only tests whose comment or LAN description holds TEXT (any case)"},
                "a text to look for"),
          takes({"--since", "DATE", "Only tests from this date on (local time)"}, kDateTakes),
          takes({"--until", "DATE", "Only tests up to this date (local time, inclusive)"},
                kDateTakes),
          {"--csv", "", "One CSV row per test and measurement"},
          {"--json", "", "The selected records as one JSON array"},
          {"--markdown", "",
           "The table as GitHub-flavoured Markdown: pipe tables, the notes as a list below"},
          takes({"--chart", "FILE",
                 "Draw bandwidth by block size into FILE (.svg, .png, .pdf), or as text for -",
                 Completes::chart_file},
                "a file name ending in .svg, .png or .pdf, or - for a text chart"),
          {"--force", "", "Let --chart replace an existing file"},
          {"--latency", "",
           "Latencies instead of bandwidth: percentiles per pass and per load run (table, --csv, "
           "--json), or against block size (--chart)"},
          {"--timeline", "",
           "With --chart: the load stations' p99 per second over the passes of the last test, on "
           "the server's clock"},
          {"--each-trial", "", "With series: list each series' trials after its column"},
          takes({"--compare", "A B",
                 "Whether B differs from A: each a series' identifier, a test number, or m:TEXT "
                 "(tests whose comment or LAN description holds TEXT)"},
                "two selectors, A and B, each a series' identifier, a test number or m:TEXT"),
          takes({"--client-effect", "[SERIES]",
                 "The client's share of each figure, from the series of a `karvold test "
                 "--compare-client`: the latest, or (SERIES given) the one whose series "
                 "identifier holds SERIES; as --compare URL MOUNT with the client-effect "
                 "verdicts"},
                "at most one text of a series' identifier"),
      },
      {
          {kExitOk, "the selected tests were shown (and the chart drawn)"},
          {kExitFailure,
           "no test could be read or none matched the selection, the chart was not made, or "
           "standard output could not be written"},
          {kExitUsage, "bad usage, or gnuplot missing for a chart"},
      },
      {
          "karvold report --match switch --since 2026-01-01 --csv >tests.csv",
          "karvold report -d /mnt/bench/lan1 --chart bandwidth.svg",
          "karvold report --compare m:before m:after",
      },
      "",
  };
}

// --json prints once while --watch keeps redrawing, so the parser refuses the two together; that
// rule lives in run_command_line. The signal row applies to --watch, which otherwise ends on a
// key.
CommandSpec status_command() {
  return {
      "status",
      "Show what the shared directory shows now: a test in progress, the batch load stations "
      "waiting or running (stale ones marked), the last test and its verdicts.",
      {
          {"--json", "", "print it once as JSON"},
          {"--watch", "", "redraw it every second until a key or a signal"},
      },
      {
          {kExitOk, "shown"},
          {kExitFailure, "the directory could not be listed, or the output not written"},
          {kExitUsage, "bad usage: nothing was done"},
          {0, "--watch ended by signal N (SIGINT, SIGTERM, SIGHUP)", true},
      },
      {
          "karvold status",
          "karvold status --watch",
          "karvold status --json | jq '.loads | length'",
      },
      "",
  };
}

// The order of the list is the order in which subcommand_specs() hands the commands out. A new
// command needs its builder added here, or command_spec will throw for its name.
const std::vector<CommandSpec>& subcommands() {
  // A static inside the function is built on the first call, by which time the string constants
  // above are set if that call comes from main or later. It is const and never resized, so
  // references, pointers and spans into it stay valid for the rest of the run.
  static const std::vector<CommandSpec> table{test_command(), load_command(), check_command(),
                                              report_command(), status_command()};
  return table;
}

}  // namespace

// Takes what follows the last comma: in "-n,--last" the comma is at index 2 and the result is
// "--last", while "--size" has no comma and comes back whole. A row with two names must therefore
// put the long one last. The result is a view into names, not a copy.
std::string_view OptionSpec::long_name() const {
  const std::size_t comma = names.rfind(',');
  return comma == std::string_view::npos ? names : names.substr(comma + 1);
}

std::string ExitStatusSpec::label() const {
  // A signal's exit status depends on which signal it was, so the row shows the formula and its
  // stored number is ignored. Other rows show their number, such as "2".
  return by_signal ? "128+N" : std::to_string(status);
}

const CommandSpec& program_spec() {
  // Kept apart from the subcommands, so a walk over subcommand_specs() does not meet the program's
  // own entry.
  static const CommandSpec command = program();
  return command;
}

// The span looks into the static table and copies nothing; callers may keep it.
std::span<const CommandSpec> subcommand_specs() {
  return subcommands();
}

// The name must match exactly, case included. The reference points into a static table and can be
// held, as run_command_line does for each command.
const CommandSpec& command_spec(std::string_view name) {
  if (name.empty()) return program_spec();
  for (const CommandSpec& c : subcommands())
    if (c.name == name) return c;
  // A logic_error, because the names asked for come from the code or from subcommands already
  // registered; reaching this means the table and the callers disagree, not that the user
  // mistyped.
  throw std::logic_error("no subcommand " + std::string(name) + " in the command table");
}

// Finds a row by any one of its names, so "-d" and "--dir" lead to the same one. Names are
// compared whole: "--late" does not find "--latency". The pointer leads into command.options and
// is good for as long as that command lives.
const OptionSpec* find_option(const CommandSpec& command, std::string_view name) {
  for (const OptionSpec& o : command.options) {
    std::string_view rest = o.names;
    // For "--last" in "-n,--last", the first round compares "-n" and cuts rest to "--last"; the
    // second finds no comma, compares the whole remainder and returns the row.
    while (!rest.empty()) {
      const std::size_t comma = rest.find(',');
      // Without a comma the length is npos, which substr takes as "to the end", so the last name
      // needs no case of its own.
      if (rest.substr(0, comma) == name) return &o;
      // The test for npos is what ends the loop: npos + 1 wraps round to 0, and substr(0) would
      // give the same rest again for ever.
      rest = comma == std::string_view::npos ? std::string_view{} : rest.substr(comma + 1);
    }
  }
  // Not finding a name is an ordinary answer here; option_spec is the variant for callers that
  // cannot go on without the row.
  return nullptr;
}

// For names written in the code, where a miss is a mismatch with the table. The message names both
// option and command, so the wrong row can be found at once.
const OptionSpec& option_spec(const CommandSpec& command, std::string_view name) {
  if (const OptionSpec* o = find_option(command, name)) return *o;
  throw std::logic_error("no option " + std::string(name) + " of karvold " +
                         std::string(command.name) + " in the command table");
}

// Puts together the exit statuses, then the examples, then the pointer to the manual. The last two
// are skipped when empty, so a command with an empty see_also, as each subcommand here has, ends
// after its examples.
std::string help_footer(const CommandSpec& command) {
  std::string text =
      command.name.empty() ? "Exit status (without a subcommand):\n" : "Exit status:\n";
  // Label and meaning are parted by a tab, not padded with spaces, so whatever prints the text has
  // to deal with the column: status 2 of test becomes "2", a tab, "bad usage: nothing was done".
  for (const ExitStatusSpec& s : command.statuses) text += s.label() + "\t" + s.meaning + "\n";
  if (!command.examples.empty()) {
    // The leading newline makes the blank line between the sections, because the part before it
    // already ended its own line.
    text += "\nExamples:\n";
    for (std::string_view e : command.examples) text += "  " + std::string(e) + "\n";
  }
  if (!command.see_also.empty()) text += "\n" + std::string(command.see_also) + "\n";
  // Removes the newline that ends the last line. The text always holds at least the heading, which
  // ends in one itself, so there is always a character to remove.
  text.pop_back();
  return text;
}

// One sentence fragment for help and error messages alike, in the order of the load table.
std::string load_kind_list() {
  std::string text;
  for (std::size_t i = 0; i < load::kLoadKinds.size(); ++i) {
    // The separator goes before each name but the first, and " or " replaces the comma before the
    // last. With three names A, B and C, i = 1 adds ", " and i = 2, where i + 1 equals the size,
    // adds " or ", giving "A, B or C"; two names give "A or B" and a single one stands alone.
    if (i > 0) text += i + 1 == load::kLoadKinds.size() ? " or " : ", ";
    text += load::kLoadKinds[i].name;
  }
  return text;
}

}  // namespace karvold::cli
