// load/operations.hpp - one operation of each timed load, as the inlined step
// run_load_loop repeats, over any backend: on this machine's file system
// plain system calls; a failing operation still counts
// and goes on, and is also added to the run's failure count (one compare of a
// result already in a register, one add). Kept apart so the benchmark times
// these very steps against a bare loop.
#pragma once
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstddef>
#include <cstdint>

#include "files/dos_files.hpp"
#include "files/server_io.hpp"
#include "files/share_files.hpp"
#include "load/latency_log.hpp"
#include "measure/interval_timer.hpp"
#include "measure/random.hpp"
#include "settings/station.hpp"

namespace karvold::load {

inline constexpr std::size_t kBlockSize = 10240;    // block buffer of the disk and print loads
inline constexpr std::size_t kDiskFileBlocks = 10;  // blocks written before a disk run
inline constexpr std::size_t kDiskReadSize = 1025;  // bytes read per disk operation
inline constexpr const char* kLookupName = "zxqwwqxz.kjv";
inline constexpr std::uint32_t kDiskSeed = 1023;  // the disk load's generator's first state

// The next block a disk operation reads (0..9); its offset is block x 10240.
inline std::uint32_t next_disk_block(measure::Random& r) {
  return static_cast<std::uint32_t>(static_cast<std::uint32_t>(r.next_random()) % kDiskFileBlocks);
}

// Each operation is a template over the backend B (files/share_files.hpp)
// and the handle H its run files give (a descriptor on this machine's file
// system, a pointer to the backend's File otherwise): the backend's calls
// inlined into the loop. On a backend that keeps a file position (a mount)
// the seek and the transfer are the system calls lseek and read/write; the
// seeks take no time of their own on the others.

// Network speed: seek to 0, write the byte, commit; then `reads` times seek to
// 0, read it back, commit. Failed: the write or a read did not move its byte.
template <files::ShareFiles B, class H>
struct NetworkOperation {
  B* share;
  H file;
  int reads;
  unsigned char* byte;
  std::uint32_t* failed;
  void operator()() const {
    files::seek_to(*share, file, 0);
    unsigned bad = files::write_next(*share, file, byte, 1, 0) != 1;
    share->commit(files::file_of(file));
    for (int i = 0; i < reads; ++i) {
      files::seek_to(*share, file, 0);
      bad |= files::read_next(*share, file, byte, 1, 0) != 1;
      share->commit(files::file_of(file));
    }
    *failed += bad;
  }
};

// Hard disk access: seek to a random block of the ten, read 1025 bytes.
// Failed: the read did not bring them (the ten blocks always hold them).
template <files::ShareFiles B, class H>
struct DiskOperation {
  B* share;
  H file;
  void* block;
  measure::Random* random;
  std::uint32_t* failed;
  void operator()() const {
    const auto offset = static_cast<std::int64_t>(next_disk_block(*random) * kBlockSize);
    files::seek_to(*share, file, offset);
    *failed += files::read_next(*share, file, block, kDiskReadSize, offset) !=
               static_cast<std::int64_t>(kDiskReadSize);
  }
};

// Directory access: one look-up of a name not expected to exist. Failed: the
// server gave no answer about the name (an error other than "not found");
// finding it is an answer too.
template <files::ShareFiles B>
struct DirectoryOperation {
  B* share;
  std::uint32_t* failed;
  void operator()() const {
    const int e = files::look_up(*share, kLookupName);
    *failed += e != 0 && e != ENOENT;
  }
};

// The same operations timed call by call for `--latency`: the monotonic
// clock read around each call that reaches the server (the seeks do not),
// the latency recorded by kind, and the log told the time after each
// operation. Kinds in the order of the load kind's latency_operations (load_table.hpp).

template <files::ShareFiles B, class H>
struct TimedNetworkOperation {
  NetworkOperation<B, H> op;
  LatencyLog* log;
  enum : int { kWrite, kRead, kCommit };
  void operator()() const {
    B& share = *op.share;
    files::seek_to(share, op.file, 0);
    std::int64_t a = files::monotonic_ns();
    unsigned bad = files::write_next(share, op.file, op.byte, 1, 0) != 1;
    std::int64_t b = files::monotonic_ns();
    share.commit(files::file_of(op.file));
    std::int64_t c = files::monotonic_ns();
    log->record(kWrite, b - a);
    log->record(kCommit, c - b);
    for (int i = 0; i < op.reads; ++i) {
      files::seek_to(share, op.file, 0);
      a = files::monotonic_ns();
      bad |= files::read_next(share, op.file, op.byte, 1, 0) != 1;
      b = files::monotonic_ns();
      share.commit(files::file_of(op.file));
      c = files::monotonic_ns();
      log->record(kRead, b - a);
      log->record(kCommit, c - b);
    }
    *op.failed += bad;
    log->tick(c);
  }
};

template <files::ShareFiles B, class H>
struct TimedDiskOperation {
  DiskOperation<B, H> op;
  LatencyLog* log;
  void operator()() const {
    const auto offset = static_cast<std::int64_t>(next_disk_block(*op.random) * kBlockSize);
    files::seek_to(*op.share, op.file, offset);
    const std::int64_t a = files::monotonic_ns();
    const std::int64_t r = files::read_next(*op.share, op.file, op.block, kDiskReadSize, offset);
    const std::int64_t b = files::monotonic_ns();
    *op.failed += r != static_cast<std::int64_t>(kDiskReadSize);
    log->record(0, b - a);
    log->tick(b);
  }
};

template <files::ShareFiles B>
struct TimedDirectoryOperation {
  DirectoryOperation<B> op;
  LatencyLog* log;
  void operator()() const {
    const std::int64_t a = files::monotonic_ns();
    const int e = files::look_up(*op.share, kLookupName);
    const std::int64_t b = files::monotonic_ns();
    *op.failed += e != 0 && e != ENOENT;
    log->record(0, b - a);
    log->tick(b);
  }
};

// Reads to every write when none were entered (or given).
inline constexpr std::int16_t kDefaultReadsPerWrite = 2;

// Reads reported by a network speed run: one per write per reads_per_write,
// modulo 2^32 as the count itself.
inline std::uint32_t reads_total(std::uint32_t writes, std::int16_t reads_per_write) {
  return writes * static_cast<std::uint32_t>(reads_per_write);
}

// The part of each timed load that run_timed_load_in (run_protocol.hpp)
// asks for, over the backend of the run's files (set by the driver before
// prepare; a mount's by default).

template <files::ShareFiles B = files::PosixShare>
struct NetworkLoadOn {
  B* share = nullptr;
  std::int16_t reads_per_write = kDefaultReadsPerWrite;
  std::uint32_t failed = 0;  // operations of the run that failed
  // One byte, of no significance, written and read back; aligned in case the
  // file takes direct I/O.
  alignas(files::kTransferAlignment) unsigned char byte[files::kTransferAlignment] = {};
  bool acquire() { return true; }
  template <class H>
  void prepare(H) {}
  template <class H>
  NetworkOperation<B, H> operation(H file, const settings::Station&) {
    failed = 0;
    return NetworkOperation<B, H>{share, file, reads_per_write, byte, &failed};
  }
  template <class H>
  TimedNetworkOperation<B, H> timed_operation(H file, const settings::Station& st,
                                              LatencyLog& log) {
    return TimedNetworkOperation<B, H>{operation(file, st), &log};
  }
  std::array<std::uint32_t, 2> counts(std::uint32_t writes) const {
    return {writes, reads_total(writes, reads_per_write)};
  }
  void release() {}
};

template <files::ShareFiles B = files::PosixShare>
struct DiskLoadOn {
  B* share = nullptr;
  std::uint32_t seed = kDiskSeed;
  std::uint32_t failed = 0;
  files::TransferBuffer buffer{};
  measure::Random random{};
  bool acquire() {
    buffer.reset(files::alloc_transfer_buffer(kBlockSize));
    return buffer != nullptr;
  }
  // The ten blocks the reads pick from, then the generator's first state.
  template <class H>
  void prepare(H file) {
    files::seek_to(*share, file, 0);
    for (std::size_t k = 0; k < kDiskFileBlocks; ++k)
      (void)files::write_next(*share, file, buffer.get(), kBlockSize,
                              static_cast<std::int64_t>(k * kBlockSize));
    random.seed_random(seed);
  }
  template <class H>
  DiskOperation<B, H> operation(H file, const settings::Station&) {
    failed = 0;
    return DiskOperation<B, H>{share, file, buffer.get(), &random, &failed};
  }
  template <class H>
  TimedDiskOperation<B, H> timed_operation(H file, const settings::Station& st, LatencyLog& log) {
    return TimedDiskOperation<B, H>{operation(file, st), &log};
  }
  std::array<std::uint32_t, 2> counts(std::uint32_t n) const { return {n, 0}; }
  void release() { buffer.reset(); }
};

template <files::ShareFiles B = files::PosixShare>
struct DirectoryLoadOn {
  B* share = nullptr;
  std::uint32_t failed = 0;
  bool acquire() { return true; }
  template <class H>
  void prepare(H) {}
  template <class H>
  DirectoryOperation<B> operation(H, const settings::Station&) {
    failed = 0;
    return DirectoryOperation<B>{share, &failed};
  }
  template <class H>
  TimedDirectoryOperation<B> timed_operation(H file, const settings::Station& st, LatencyLog& log) {
    return TimedDirectoryOperation<B>{operation(file, st), &log};
  }
  std::array<std::uint32_t, 2> counts(std::uint32_t n) const { return {n, 0}; }
  void release() {}
};

// The loads on this machine's file system.
using NetworkLoad = NetworkLoadOn<>;
using DiskLoad = DiskLoadOn<>;
using DirectoryLoad = DirectoryLoadOn<>;

}  // namespace karvold::load
