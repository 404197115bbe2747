// load/share_load.hpp - the timed loads through a shared-file backend
// (files/share_files.hpp) instead of this machine's file system: the same
// driver (run_timed_load_in), the same flags, record and end watch, with the
// private load file and every look-up going through the backend's calls. The
// backend is a type parameter, so an operation is the backend's calls
// inlined into the loop, as the POSIX operations are the system calls.
//
//   ShareRunFiles<files::SmbShare> files(share);
//   ShareNetworkLoad<files::SmbShare> load{share, reads_per_write};
//   run_timed_load_in(files, face, kLoadItems[kNetworkItem], load);
#pragma once
#include <cerrno>
#include <cstdint>
#include <span>
#include <string>

#include "files/server_io.hpp"
#include "files/share_files.hpp"
#include "load/latency_log.hpp"
#include "load/operations.hpp"
#include "load/run_protocol.hpp"
#include "measure/random.hpp"
#include "settings/station.hpp"

namespace karvold::load {

// A run's files through a backend (the shape run_timed_load_in takes): the
// private load file is the station number's name in the shared directory,
// opened for reading and writing (created when absent, never truncated) and
// deleted after the run. No transfer sizes matter: there is no client cache
// to bypass. A second signal that ends the program at once leaves it behind.
template <files::ShareFiles B>
class ShareRunFiles {
 public:
  explicit ShareRunFiles(B& share) : share_(share), access_(share) {}
  B& share() { return share_; }
  files::ShareAccess& access() { return access_; }
  int open_private(const settings::Station& st, std::span<const std::size_t>) {
    name_ = st.station_number.data();
    if (name_.empty()) return ENOENT;
    const int e = share_.open(name_.c_str(), files::ShareOpen::read_write_create, file_);
    opened_ = e == 0;
    return e;
  }
  typename B::File& handle() { return file_; }
  void close_and_delete_private() {
    if (!opened_) return;
    share_.close(file_);
    share_.unlink(name_.c_str());
    opened_ = false;
  }

 private:
  B& share_;
  files::ShareAccessOf<B> access_;
  typename B::File file_;
  std::string name_;
  bool opened_ = false;
};

// Network speed: write the byte at 0, commit; then `reads` times read it back
// from 0 and commit, as the POSIX operation does. The commit is the
// backend's (B::kCommitMethod says what stands in where the protocol has no
// flush). Failed: the write or a read did not move its byte.
template <files::ShareFiles B>
struct ShareNetworkLoad {
  B& share;
  std::int16_t reads_per_write = kDefaultReadsPerWrite;
  std::uint32_t failed = 0;
  unsigned char byte[1] = {};
  using File = typename B::File;

  bool acquire() { return true; }
  void prepare(File&) {}
  auto operation(File& f, const settings::Station&) {
    failed = 0;
    return [&share = share, &f, byte = byte, reads = int{reads_per_write}, failed = &failed] {
      unsigned bad = share.write_at(f, byte, 1, 0) != 1;
      share.commit(f);
      for (int i = 0; i < reads; ++i) {
        bad |= share.read_at(f, byte, 1, 0) != 1;
        share.commit(f);
      }
      *failed += bad;
    };
  }
  static LatencyLog latency_log() { return NetworkLoad::latency_log(); }
  auto timed_operation(File& f, const settings::Station&, LatencyLog& log) {
    failed = 0;
    return [&share = share, &f, byte = byte, reads = int{reads_per_write}, failed = &failed,
            log = &log] {
      std::int64_t a = files::monotonic_ns();
      unsigned bad = share.write_at(f, byte, 1, 0) != 1;
      std::int64_t b = files::monotonic_ns();
      share.commit(f);
      std::int64_t c = files::monotonic_ns();
      log->record(TimedNetworkOperation::kWrite, b - a);
      log->record(TimedNetworkOperation::kCommit, c - b);
      for (int i = 0; i < reads; ++i) {
        a = files::monotonic_ns();
        bad |= share.read_at(f, byte, 1, 0) != 1;
        b = files::monotonic_ns();
        share.commit(f);
        c = files::monotonic_ns();
        log->record(TimedNetworkOperation::kRead, b - a);
        log->record(TimedNetworkOperation::kCommit, c - b);
      }
      *failed += bad;
      log->tick(c);
    };
  }
  std::array<std::uint32_t, 2> counts(std::uint32_t writes) const {
    return {writes, reads_total(writes, reads_per_write)};
  }
  void release() {}
};

// Hard disk access: 1025 bytes read from a random block of the ten, the
// POSIX load's generator and seed. Failed: the read did not bring them.
template <files::ShareFiles B>
struct ShareDiskLoad {
  B& share;
  std::uint32_t seed = kDiskSeed;
  std::uint32_t failed = 0;
  files::TransferBuffer buffer{};
  measure::Random random{};
  using File = typename B::File;

  bool acquire() {
    buffer.reset(files::alloc_transfer_buffer(kBlockSize));
    return buffer != nullptr;
  }
  // The ten blocks the reads pick from, then the generator's first state.
  void prepare(File& f) {
    for (std::size_t k = 0; k < kDiskFileBlocks; ++k)
      (void)share.write_at(f, buffer.get(), kBlockSize, static_cast<std::int64_t>(k * kBlockSize));
    random.seed_random(seed);
  }
  auto operation(File& f, const settings::Station&) {
    failed = 0;
    return [&share = share, &f, block = buffer.get(), random = &random, failed = &failed] {
      const auto offset = static_cast<std::int64_t>(next_disk_block(*random) * kBlockSize);
      *failed += share.read_at(f, block, kDiskReadSize, offset) !=
                 static_cast<std::int64_t>(kDiskReadSize);
    };
  }
  static LatencyLog latency_log() { return DiskLoad::latency_log(); }
  auto timed_operation(File& f, const settings::Station&, LatencyLog& log) {
    failed = 0;
    return
        [&share = share, &f, block = buffer.get(), random = &random, failed = &failed, log = &log] {
          const auto offset = static_cast<std::int64_t>(next_disk_block(*random) * kBlockSize);
          const std::int64_t a = files::monotonic_ns();
          const std::int64_t got = share.read_at(f, block, kDiskReadSize, offset);
          const std::int64_t b = files::monotonic_ns();
          *failed += got != static_cast<std::int64_t>(kDiskReadSize);
          log->record(0, b - a);
          log->tick(b);
        };
  }
  std::array<std::uint32_t, 2> counts(std::uint32_t n) const { return {n, 0}; }
  void release() { buffer.reset(); }
};

// Directory access: one look-up of a name not expected to exist. Failed: the
// server gave no answer about the name (an error other than "not found").
template <files::ShareFiles B>
struct ShareDirectoryLoad {
  B& share;
  std::uint32_t failed = 0;
  using File = typename B::File;

  bool acquire() { return true; }
  void prepare(File&) {}
  auto operation(File&, const settings::Station&) {
    failed = 0;
    return [&share = share, failed = &failed] {
      files::ShareStat st;
      const int e = share.stat(kLookupName, st);
      *failed += e != 0 && e != ENOENT;
    };
  }
  static LatencyLog latency_log() { return DirectoryLoad::latency_log(); }
  auto timed_operation(File&, const settings::Station&, LatencyLog& log) {
    failed = 0;
    return [&share = share, failed = &failed, log = &log] {
      files::ShareStat st;
      const std::int64_t a = files::monotonic_ns();
      const int e = share.stat(kLookupName, st);
      const std::int64_t b = files::monotonic_ns();
      *failed += e != 0 && e != ENOENT;
      log->record(0, b - a);
      log->tick(b);
    };
  }
  std::array<std::uint32_t, 2> counts(std::uint32_t n) const { return {n, 0}; }
  void release() {}
};

// The timed load of `item` (the network, disk or directory row) through the
// backend, with the face's reads per write; the print row has no meaning
// through a backend and runs nothing (LoadOutcome::leave).
template <files::ShareFiles B>
LoadOutcome run_share_timed_load(B& share, const LoadItem& item, TimedFace& face) {
  ShareRunFiles<B> files(share);
  if (&item == &kLoadItems[kNetworkItem]) {
    ShareNetworkLoad<B> load{share, face.reads_per_write};
    return run_timed_load_in(files, face, item, load);
  }
  if (&item == &kLoadItems[kDiskItem]) {
    ShareDiskLoad<B> load{share};
    return run_timed_load_in(files, face, item, load);
  }
  if (&item == &kLoadItems[kDirectoryItem]) {
    ShareDirectoryLoad<B> load{share};
    return run_timed_load_in(files, face, item, load);
  }
  return LoadOutcome::leave;
}

}  // namespace karvold::load
