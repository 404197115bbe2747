// cli/share_load.cpp - `karvold load KIND --share URL`: a load station
// whose shared directory is reached through a protocol's client library, with
// the batch face of the load through a mount (run_timed_batch) around the
// backend's loads (load/share_load.hpp).
#include "load/share_load.hpp"

#include <cstdio>
#include <string>
#include <type_traits>

#include "cli/batch.hpp"
#include "cli/batch_load.hpp"
#include "cli/share_station.hpp"
#include "evaluation/share_engine.hpp"
#include "load/load_record.hpp"
#include "settings/coordination.hpp"

namespace karvold::cli {

int run_share_load_command(const LoadOptions& options) {
  const load::LoadKind& item = *options.kind;
  if (!item.timed()) {
    std::fprintf(stderr,
                 "karvold load: --share: the %s load sends its job to this machine's print "
                 "queue, not to a shared directory: it has no meaning through a URL; nothing "
                 "run\n",
                 std::string(item.name).c_str());
    return kExitUsage;
  }
  if (const std::string problem = share_usage_problem(*options.share, options.credentials);
      !problem.empty()) {
    std::fprintf(stderr, "karvold load: %s\n", problem.c_str());
    return kExitUsage;
  }
  ShareStation station;
  std::string error;
  if (!connect_share(*options.share, options.credentials, options.timeout_seconds * 1000, station,
                     error)) {
    std::fprintf(stderr, "karvold load: %s\n", error.c_str());
    return kExitFailure;
  }
  install_stop_signals();
  return with_backend(station, [&](auto& share) -> int {
    using Backend = std::remove_reference_t<decltype(share)>;
    files::ShareAccessOf<Backend> access(share);
    settings::Station st;  // no terminal, and no shared directory of this machine's
    evaluation::load_share_settings(share, st.settings);
    if (options.no_wait) st.settings.field(settings::load_wait_flag)[0] = 'N';
    if (const int refused = refuse_stale_start(st, options, access); refused != kExitOk)
      return refused;
    const settings::NumberOutcome taken =
        settings::take_station_number_on(share, st.station_number);
    if (const std::string no_number = number_failure(taken); !no_number.empty()) {
      std::fprintf(stderr, "karvold load: %s\n", no_number.c_str());
      return kExitFailure;
    }
    load::LoadRecorder recorder(st, access, station.facts.as_mount.type);
    recorder.set_esc_name("signal");
    // The backend's note on large writes concerns only the disk load's ten
    // 10240-byte blocks; the other loads write one byte or nothing.
    results::Share facts = station.facts.share;
    if (item.operation != load::LoadOperation::disk) facts.note.clear();
    recorder.set_share(facts);
    return run_timed_batch(st, options, recorder, access, [&](load::TimedFace& face) {
      load::run_share_timed_load(share, item, face);
    });
  });
}

}  // namespace karvold::cli
