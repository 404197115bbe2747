// load/operations.hpp - one operation of each timed load, as the inlined step
// run_load_loop repeats. Plain system calls whose results are not tested: a
// failing operation still counts. Kept apart so the benchmark times these very
// steps against a bare loop.
#pragma once
#include <sys/types.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>

#include "evaluation/interval_timer.hpp"
#include "files/dos_files.hpp"

namespace karvold::load {

inline constexpr std::size_t kBlockSize = 10240;    // block buffer of the disk and print loads
inline constexpr std::size_t kDiskFileBlocks = 10;  // blocks written before a disk run
inline constexpr std::size_t kDiskReadSize = 1025;  // bytes read per disk operation
inline constexpr const char* kLookupName = "zxqwwqxz.kjv";

// The next block a disk operation reads (0..9); its offset is block x 10240.
inline std::uint32_t next_disk_block(evaluation::Random& r) {
  return static_cast<std::uint32_t>(r.next_random()) % kDiskFileBlocks;
}

// Network speed: seek to 0, write the byte, commit; then `reads` times seek to
// 0, read it back, commit.
struct NetworkOperation {
  int fd;
  int reads;
  unsigned char* byte;
  void operator()() const {
    ::lseek(fd, 0, SEEK_SET);
    ssize_t w = ::write(fd, byte, 1);
    (void)w;
    files::commit(fd);
    for (int i = 0; i < reads; ++i) {
      ::lseek(fd, 0, SEEK_SET);
      ssize_t r = ::read(fd, byte, 1);
      (void)r;
      files::commit(fd);
    }
  }
};

// Hard disk access: seek to a random block of the ten, read 1025 bytes.
struct DiskOperation {
  int fd;
  void* block;
  evaluation::Random* random;
  void operator()() const {
    const auto offset = static_cast<off_t>(next_disk_block(*random) * kBlockSize);
    ::lseek(fd, offset, SEEK_SET);
    ssize_t r = ::read(fd, block, kDiskReadSize);
    (void)r;
  }
};

// Directory access: one look-up of a name not expected to exist.
struct DirectoryOperation {
  files::SharedDir dir;
  void operator()() const { files::exists(dir, kLookupName); }
};

}  // namespace karvold::load
