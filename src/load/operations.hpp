// load/operations.hpp - one operation of each timed load, as the inlined step
// run_load_loop repeats. Plain system calls; a failing operation still counts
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
#include "load/latency_log.hpp"
#include "measure/interval_timer.hpp"
#include "measure/random.hpp"
#include "settings/station.hpp"

namespace karvold::load {

inline constexpr std::size_t kBlockSize = 10240;    // block buffer of the disk and print loads
inline constexpr std::size_t kDiskFileBlocks = 10;  // blocks written before a disk run
inline constexpr std::size_t kDiskReadSize = 1025;  // bytes read per disk operation
inline constexpr const char* kLookupName = "zxqwwqxz.kjv";

// The next block a disk operation reads (0..9); its offset is block x 10240.
inline std::uint32_t next_disk_block(measure::Random& r) {
  return static_cast<std::uint32_t>(static_cast<std::uint32_t>(r.next_random()) % kDiskFileBlocks);
}

// Network speed: seek to 0, write the byte, commit; then `reads` times seek to
// 0, read it back, commit. Failed: the write or a read did not move its byte.
struct NetworkOperation {
  int fd;
  int reads;
  unsigned char* byte;
  std::uint32_t* failed;
  void operator()() const {
    ::lseek(fd, 0, SEEK_SET);
    const ssize_t w = ::write(fd, byte, 1);
    unsigned bad = w != 1;
    files::commit(fd);
    for (int i = 0; i < reads; ++i) {
      ::lseek(fd, 0, SEEK_SET);
      const ssize_t r = ::read(fd, byte, 1);
      bad |= r != 1;
      files::commit(fd);
    }
    *failed += bad;
  }
};

// Hard disk access: seek to a random block of the ten, read 1025 bytes.
// Failed: the read did not bring them (the ten blocks always hold them).
struct DiskOperation {
  int fd;
  void* block;
  measure::Random* random;
  std::uint32_t* failed;
  void operator()() const {
    const auto offset = static_cast<off_t>(next_disk_block(*random) * kBlockSize);
    ::lseek(fd, offset, SEEK_SET);
    const ssize_t r = ::read(fd, block, kDiskReadSize);
    *failed += r != static_cast<ssize_t>(kDiskReadSize);
  }
};

// Directory access: one look-up of a name not expected to exist. Failed: the
// server gave no answer about the name (an error other than "not found");
// finding it is an answer too.
struct DirectoryOperation {
  files::SharedDir dir;
  std::uint32_t* failed;
  void operator()() const {
    struct stat sb;
    if (::fstatat(dir.fd(), kLookupName, &sb, AT_SYMLINK_NOFOLLOW) != 0) *failed += errno != ENOENT;
  }
};

// The same operations timed call by call for `--latency`: the monotonic
// clock read around each call that reaches the server (the seeks do not),
// the latency recorded by kind, and the log told the time after each
// operation. Kinds in the order of each load's latency_operations().

struct TimedNetworkOperation {
  NetworkOperation op;
  LatencyLog* log;
  enum : int { kWrite, kRead, kCommit };
  void operator()() const {
    ::lseek(op.fd, 0, SEEK_SET);
    std::int64_t a = files::monotonic_ns();
    const ssize_t w = ::write(op.fd, op.byte, 1);
    std::int64_t b = files::monotonic_ns();
    unsigned bad = w != 1;
    files::commit(op.fd);
    std::int64_t c = files::monotonic_ns();
    log->record(kWrite, b - a);
    log->record(kCommit, c - b);
    for (int i = 0; i < op.reads; ++i) {
      ::lseek(op.fd, 0, SEEK_SET);
      a = files::monotonic_ns();
      const ssize_t r = ::read(op.fd, op.byte, 1);
      b = files::monotonic_ns();
      bad |= r != 1;
      files::commit(op.fd);
      c = files::monotonic_ns();
      log->record(kRead, b - a);
      log->record(kCommit, c - b);
    }
    *op.failed += bad;
    log->tick(c);
  }
};

struct TimedDiskOperation {
  DiskOperation op;
  LatencyLog* log;
  void operator()() const {
    const auto offset = static_cast<off_t>(next_disk_block(*op.random) * kBlockSize);
    ::lseek(op.fd, offset, SEEK_SET);
    const std::int64_t a = files::monotonic_ns();
    const ssize_t r = ::read(op.fd, op.block, kDiskReadSize);
    const std::int64_t b = files::monotonic_ns();
    *op.failed += r != static_cast<ssize_t>(kDiskReadSize);
    log->record(0, b - a);
    log->tick(b);
  }
};

struct TimedDirectoryOperation {
  DirectoryOperation op;
  LatencyLog* log;
  void operator()() const {
    struct stat sb;
    const std::int64_t a = files::monotonic_ns();
    const int rc = ::fstatat(op.dir.fd(), kLookupName, &sb, AT_SYMLINK_NOFOLLOW);
    const std::int64_t b = files::monotonic_ns();
    if (rc != 0) *op.failed += errno != ENOENT;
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

// The part of each timed load that run_timed_load (run_protocol.hpp) asks for.

struct NetworkLoad {
  std::int16_t reads_per_write = kDefaultReadsPerWrite;
  std::uint32_t failed = 0;  // operations of the run that failed
  // One byte, of no significance, written and read back; aligned in case the
  // file takes direct I/O.
  alignas(files::kTransferAlignment) unsigned char byte[files::kTransferAlignment] = {};
  bool acquire() { return true; }
  void prepare(int) {}
  NetworkOperation operation(int fd, const settings::Station&) {
    failed = 0;
    return NetworkOperation{fd, reads_per_write, byte, &failed};
  }
  static LatencyLog latency_log() { return LatencyLog{"write", "read", "commit"}; }
  TimedNetworkOperation timed_operation(int fd, const settings::Station& st, LatencyLog& log) {
    return TimedNetworkOperation{operation(fd, st), &log};
  }
  std::array<std::uint32_t, 2> counts(std::uint32_t writes) const {
    return {writes, reads_total(writes, reads_per_write)};
  }
  void release() {}
};

struct DiskLoad {
  std::uint32_t seed;
  std::uint32_t failed = 0;
  files::TransferBuffer buffer{};
  measure::Random random{};
  bool acquire() {
    buffer.reset(files::alloc_transfer_buffer(kBlockSize));
    return buffer != nullptr;
  }
  // The ten blocks the reads pick from, then the generator's first state.
  void prepare(int fd) {
    ::lseek(fd, 0, SEEK_SET);
    for (std::size_t k = 0; k < kDiskFileBlocks; ++k) {
      ssize_t w = ::write(fd, buffer.get(), kBlockSize);
      (void)w;
    }
    random.seed_random(seed);
  }
  DiskOperation operation(int fd, const settings::Station&) {
    failed = 0;
    return DiskOperation{fd, buffer.get(), &random, &failed};
  }
  static LatencyLog latency_log() { return LatencyLog{"read"}; }
  TimedDiskOperation timed_operation(int fd, const settings::Station& st, LatencyLog& log) {
    return TimedDiskOperation{operation(fd, st), &log};
  }
  std::array<std::uint32_t, 2> counts(std::uint32_t n) const { return {n, 0}; }
  void release() { buffer.reset(); }
};

struct DirectoryLoad {
  std::uint32_t failed = 0;
  bool acquire() { return true; }
  void prepare(int) {}
  DirectoryOperation operation(int, const settings::Station& st) {
    failed = 0;
    return DirectoryOperation{st.dir, &failed};
  }
  static LatencyLog latency_log() { return LatencyLog{"lookup"}; }
  TimedDirectoryOperation timed_operation(int fd, const settings::Station& st, LatencyLog& log) {
    return TimedDirectoryOperation{operation(fd, st), &log};
  }
  std::array<std::uint32_t, 2> counts(std::uint32_t n) const { return {n, 0}; }
  void release() {}
};

}  // namespace karvold::load
