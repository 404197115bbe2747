// cli/check_probes.hpp - the probes of `karvold check`, each a function
// that runs in a child (cli/bounded_probe.hpp) and answers with a finding as
// JSON: {"level", "sentence", "figures"}. The runner (check_runner.cpp)
// calls them in order and bounds them in time.
#pragma once
#include <chrono>
#include <cstddef>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

#include "cli/check.hpp"
#include "files/mount_facts.hpp"
#include "results/check_record.hpp"

namespace karvold::cli {

nlohmann::json finding(Level level, std::string sentence,
                       nlohmann::json figures = nlohmann::json::object());
// Names this check makes; hidden and tagged with the process id, so that they
// meet no station file (numbers, flags) and no second check.
std::string check_name(const char* tag);
std::string errno_text(int e);
// "1 h 5 min", "3 min 20 s", "4.5 s".
std::string duration_text(double seconds);

// The link to the server of `mount` (a mount, or a share URL described as
// one), judged as the faster-than-link rule needs it; `given`: --link-mbit.
Finding link_finding(const files::MountFacts& mount, std::optional<int> given);

// The record of a check's findings, as check.jsonl keeps it.
results::CheckRecord check_record(const CheckResult& r, bool strict);

double median(std::vector<double> v);
double round2(double v);

// One block size's timed sample of the estimate: `moved` bytes written and
// read back in `secs` seconds. Its rates go into `rates` under the block
// size; returns the seconds a test of `size` bytes takes at that block size.
double add_block_sample(std::size_t block, double size, const std::size_t moved[2],
                        const double secs[2], nlohmann::json& rates);
std::string fmt(const char* format, double v);

// Of the share, from this station.
nlohmann::json probe_drive_root();
nlohmann::json probe_settings_size();  // figures.size: file.ini's test size, or null
nlohmann::json probe_direct_io();
nlohmann::json probe_access(int size_mb);
nlohmann::json probe_round_trips(int repeats);
// A timed sample at each block size of the plan, scaled to a test of size_mb.
nlohmann::json probe_estimate(int size_mb);

// Through a second view of the share (`peer`, an open directory).
nlohmann::json probe_peer_create(int peer, const std::string& name,
                                 std::chrono::milliseconds limit);
nlohmann::json probe_peer_delete(int peer, const std::string& name,
                                 std::chrono::milliseconds limit);
nlohmann::json probe_peer_data(int peer, const std::string& name, std::chrono::milliseconds limit);
// A burst written here, its last block read at once (and until it shows)
// through the peer: client write-behind shows there. Beside it the flush time
// of one direct write through this view alone, the server's commit cost.
nlohmann::json probe_peer_write_behind(int peer, const std::string& name,
                                       std::chrono::milliseconds limit);
nlohmann::json probe_peer_race(int peer, const std::string& base, int rounds);

}  // namespace karvold::cli
