// bench/evaluation/share_evaluation_bench.cpp - the evaluation test through
// a share URL (the URL engine, run_share_transfers, with its backend's
// positioned transfers) against a bare loop of the same library calls on the
// same connection, file size, offsets and order, and the bare loop against
// itself (the A/A floor). Rounds alternate which goes first; per measurement
// the median over the rounds of bare / ours time (above 1: ours is faster)
// and of bare / bare.
//
//   share_evaluation_bench URL MB ROUNDS [CREDENTIALS_FILE]
#include <algorithm>
#include <array>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <string>
#include <type_traits>
#include <vector>

#include "cli/share_station.hpp"
#include "evaluation/share_engine.hpp"
#include "files/clock.hpp"
#include "measure/random.hpp"
#include "results/plan.hpp"

namespace {

using namespace karvold;
namespace ev = karvold::evaluation;
using Nanos = std::array<std::array<double, 4>, 3>;
// Indexed by the column that results::operation_index gives, so the order here must match it.
constexpr const char* kNames[4] = {"seq write", "seq read", "rand read", "rand write"};

// The passes' nanoseconds by the engine's own marks; nothing shown.
class PassClock : public ev::TransferPresenter {
 public:
  // Holds a reference to the caller's matrix, which must outlive the presenter; run_ours declares
  // it first for that reason.
  explicit PassClock(Nanos& ns) : ns_(ns) {}
  void before_start(const results::Step&) override {}
  void after_stop(const ev::PassResult& m) override {
    ns_[m.block_index][results::operation_index(m.op)] = static_cast<double>(m.elapsed_ns);
  }
  void failed(const ev::TransferResult&) override { failed_ = true; }
  void completed(const ev::TransferResult&) override {}
  void acknowledge() override {}
  // Public so that run_ours can read it once the engine returns; the engine tells of a failure
  // only through the presenter here.
  bool failed_ = false;

 private:
  Nanos& ns_;
};

// Loads the settings from the share, then overwrites the size and the wait flag, so that both
// sides of the comparison use the MB of the command line.
template <files::ShareFiles B>
Nanos run_ours(B& share, cli::ShareStation& station, int mb) {
  settings::Station st;
  ev::load_share_settings(share, st.settings);
  const std::string size = std::to_string(mb);
  unsigned char* f = st.settings.field(settings::timed_file_size);
  std::copy(size.begin(), size.end(), f);
  // Ends the digits, so that a longer loaded value does not run on: 8 written over 100 leaves an
  // 8, the zero byte, then the old last 0.
  f[size.size()] = 0;
  st.settings.field(settings::load_wait_flag)[0] = 'N';
  measure::IntervalTimer timer;
  ev::Evaluation e{timer};
  ev::ShareTest<B> test{share, station.facts};
  Nanos ns{};
  PassClock show(ns);
  ev::run_share_transfers(test, st, e, show);
  // Ends the whole process, since passes that never stopped would stay at 0 ns and distort the
  // ratios.
  if (show.failed_) {
    std::fprintf(stderr, "share_evaluation_bench: the test through the URL failed\n");
    std::exit(1);
  }
  return ns;
}

// The bare loop: each measurement's library calls on one file of the test's
// size, in the plan's order, offsets as the engine's.
template <files::ShareFiles B>
Nanos run_bare(B& share, int mb) {
  Nanos ns{};
  // In 32 bits mb can be at most 2047; 2048 * 1048576 is already 2^31.
  const std::int32_t size = mb * 1048576;
  std::vector<char> buf(static_cast<std::size_t>(results::kLargestBlock), 'b');
  typename B::File f;
  const char* name = "bench-bare.tmp";
  if (share.open(name, files::ShareOpen::read_write_create, f) != 0) {
    std::fprintf(stderr, "share_evaluation_bench: cannot open %s\n", name);
    std::exit(1);
  }
  for (const results::Step& step : results::kRunOrder) {
    const std::int32_t block = step.block;
    const auto n = static_cast<std::size_t>(block);
    // A new generator with the same seed for each step, so a random pass repeats the same offsets
    // in every round. Seeding comes before the clock starts and is not timed.
    measure::Random rng;
    rng.seed_random(ev::kRandomSeed);
    // The last offset at which a whole block still fits: for 1 MB and 512-byte blocks, 1048576 -
    // 512 = 1048064.
    const std::int32_t span = size - block;
    const std::int64_t t0 = files::monotonic_ns();
    switch (step.op) {
      case results::Operation::sequential_write:
        for (std::int32_t p = 0; p < size; p += block) (void)share.write_at(f, buf.data(), n, p);
        break;
      case results::Operation::sequential_read:
        for (std::int32_t p = 0; p < size; p += block) (void)share.read_at(f, buf.data(), n, p);
        break;
      case results::Operation::random_read:
        // As many calls as a sequential pass makes, 2048 for 1 MB in 512-byte blocks; offsets are
        // drawn inside the timed loop.
        for (std::int32_t i = 0; i < size / block; ++i)
          (void)share.read_at(f, buf.data(), n, ev::random_offset(block, span, rng.next_random()));
        break;
      case results::Operation::random_write:
        for (std::int32_t i = 0; i < size / block; ++i)
          (void)share.write_at(f, buf.data(), n, ev::random_offset(block, span, rng.next_random()));
        break;
    }
    // Filed by block and operation, so the cells line up with those of run_ours whatever order the
    // plan runs in.
    ns[step.block_index][results::operation_index(step.op)] =
        static_cast<double>(files::monotonic_ns() - t0);
  }
  share.close(f);
  (void)share.unlink(name);
  return ns;
}

// Takes a copy because it sorts. Needs at least one value; with an even count it gives the upper
// of the middle two, so the third of four.
double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 4) {
    std::fprintf(stderr, "usage: share_evaluation_bench URL MB ROUNDS [CREDENTIALS_FILE]\n");
    return 2;
  }
  const int mb = std::atoi(argv[2]);
  const int rounds = std::atoi(argv[3]);
  std::optional<std::string> creds;
  if (argc > 4) creds = argv[4];
  cli::ShareStation station;
  std::string error;
  if (!cli::connect_share(argv[1], creds, files::SmbShare::kDefaultTimeoutMs, station, error)) {
    std::fprintf(stderr, "share_evaluation_bench: %s\n", error.c_str());
    return 1;
  }
  // The generic lambda is compiled for each backend type, which lets run_ours and run_bare call
  // that backend directly; its return value becomes the exit code.
  return cli::with_backend(station, [&](auto& share) {
    std::vector<Nanos> ratio, floor;
    for (int r = 0; r < rounds; ++r) {
      Nanos ours{}, bare{}, bare2{};
      if (r % 2 == 0) {
        ours = run_ours(share, station, mb);
        bare = run_bare(share, mb);
      } else {
        bare = run_bare(share, mb);
        ours = run_ours(share, station, mb);
      }
      // Always last in the round: it follows bare directly in even rounds, while in odd rounds
      // ours runs between the two.
      bare2 = run_bare(share, mb);
      Nanos q{}, a{};
      for (std::size_t b = 0; b < 3; ++b)
        for (std::size_t op = 0; op < 4; ++op) {
          // Bare time on top, so 3 ms bare against 2 ms ours gives 1.5, ours being faster. The
          // floor of 1 ns keeps the divisor from being zero.
          q[b][op] = bare[b][op] / std::max(1.0, ours[b][op]);
          a[b][op] = bare2[b][op] / std::max(1.0, bare[b][op]);
        }
      ratio.push_back(q);
      floor.push_back(a);
    }
    std::printf("# %s (%s), %d MB, %d rounds; bare / ours time (ours' rate / bare's), median\n",
                station.facts.share.url.c_str(), station.facts.share.backend.c_str(), mb, rounds);
    std::printf("%-6s %-10s %12s %12s\n", "block", "operation", "ours/bare", "A/A");
    double worst = 10, worst_floor = 1;
    for (std::size_t b = 0; b < 3; ++b)
      for (std::size_t op = 0; op < 4; ++op) {
        std::vector<double> qs, as;
        for (const Nanos& q : ratio) qs.push_back(q[b][op]);
        for (const Nanos& a : floor) as.push_back(a[b][op]);
        const double qm = median(qs), am = median(as);
        worst = std::min(worst, qm);
        // A ratio below 1 is inverted so that both directions count alike: 0.8 is a deviation of
        // 1.25.
        worst_floor = std::max(worst_floor, std::max(am, 1 / am));
        std::printf("%-6d %-10s %12.4f %12.4f\n", results::kBlockSizes[b], kNames[op], qm, am);
      }
    std::printf("# lowest ours/bare %.4f; A/A floor: largest median deviation %.4f\n", worst,
                worst_floor);
    return 0;
  });
}
