// cli/options.hpp - what the subcommands of the command line were given, after
// validation. Unset optional values mean "as the settings file says".
#pragma once
#include <optional>
#include <string>
#include <vector>

#include "load/load_table.hpp"
#include "results/exit_status.hpp"

namespace karvold::cli {

using results::exit_status_for_signal;
using results::kExitFailure;
using results::kExitOk;
using results::kExitUsage;

// --timeout: how long a request through a share URL waits for the server
// (each connection attempt and each request), and in `check` each probe's
// limit.
inline constexpr int kDefaultShareTimeoutSeconds = 10;
inline constexpr int kDefaultProbeSeconds = 5;
inline constexpr int kMostTimeoutSeconds = 3600;

struct TestOptions {
  std::optional<int> size_mb;  // 1..255
  std::optional<std::string> comment, evaluator, lan;
  int fin_hold_seconds = 10;         // longest hold of "flag.fin" waiting for load records
  bool force = false;                // run even where "flag.srt" is present
  bool json = false;                 // print the record instead of the summary
  std::optional<int> link_mbit;      // the link's speed as the user knows it
  int trials = 1;                    // 2..100: a series of trials back to back
  std::vector<std::string> dirs;     // with trials: the directories the trials interleave over
  bool no_flush = false;             // no timed flush after the write passes, as at the station
  bool latency = false;              // time each transfer; the record carries each pass's latencies
  std::optional<std::string> share;  // a URL: the test through the protocol's library
  std::optional<std::string> credentials;  // the credentials file for an smb:// share
  // A URL of the current directory's share: the trials through the mount and
  // through the URL, interleaved, one series each.
  std::optional<std::string> compare_client;
  int timeout_seconds = kDefaultShareTimeoutSeconds;  // with share or compare_client
  // Wait until this many `karvold load` stations wait for the start (1..999),
  // for at most expect_wait_seconds.
  std::optional<int> expect_loads;
  int expect_wait_seconds = 60;
};

struct StatusOptions {
  bool json = false;   // once, as JSON
  bool watch = false;  // redrawn every second until a key or a signal
};

struct LoadOptions {
  const load::LoadKind* kind = &load::kLoadKinds[load::kNetworkKind];  // the kind KIND names
  std::optional<int> reads;          // reads to every write, network load only (1..999)
  bool no_wait = false;              // start at once instead of waiting for "flag.srt"
  int runs = 1;                      // consecutive runs; 0: until interrupted
  bool force = false;                // start on a "flag.srt" older than kStaleStartFlagSeconds
  bool latency = false;              // time each operation; the record carries the latencies
  std::optional<std::string> share;  // a URL: the load through the protocol's library
  std::optional<std::string> credentials;             // the credentials file for an smb:// share
  int timeout_seconds = kDefaultShareTimeoutSeconds;  // with share
};

// A "flag.srt" older than this is taken for one a test left behind.
inline constexpr long kStaleStartFlagSeconds = 3600;

struct CheckOptions {
  std::optional<std::string> peer;  // a second view of the shared directory
  std::optional<int> size_mb;       // 1..255; otherwise the settings' size
  bool json = false;
  std::optional<int> link_mbit;                // the link's speed as the user knows it
  bool strict = false;                         // warnings count as problems in the exit status
  std::optional<std::string> share;            // a URL: the check through the protocol's library
  std::optional<std::string> credentials;      // the credentials file for an smb:// share
  int timeout_seconds = kDefaultProbeSeconds;  // each probe's limit, and the URL's requests
};

}  // namespace karvold::cli
