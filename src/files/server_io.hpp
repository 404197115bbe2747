// files/server_io.hpp - files whose data must reach the file server: the
// evaluation test file and the private load files. Direct I/O (bypassing this
// station's page cache) where the file system takes it at the sizes and
// offsets the file will use; ordinary I/O otherwise.
#pragma once
#include <sys/types.h>

#include <cstddef>
#include <initializer_list>
#include <memory>
#include <span>
#include <vector>

#include "files/dos_files.hpp"

namespace karvold::files {

inline constexpr std::size_t kTransferAlignment = 4096;

// Why a file moves its data through the page cache.
enum class DirectRefusal {
  none,              // direct I/O is on
  not_offered,       // the file system states no direct I/O at all
  sizes_misaligned,  // a transfer size is no multiple of the stated alignment
  flag_refused,      // the system would not switch direct I/O on
  probe_failed,      // a probe transfer with direct I/O on failed
  unsupported,       // no direct I/O on this system
};
// A short sentence for each reason; "" for none.
const char* refusal_text(DirectRefusal r);

struct ServerFile {
  Fd fd;
  bool direct = false;  // data moves with direct I/O
  // With direct I/O: the offset alignment the file system states, or where it
  // states none, the smallest transfer size a probe found accepted.
  std::size_t alignment = 0;
  DirectRefusal refused = DirectRefusal::none;  // without direct I/O: why
};

// Opens `name` for reading and writing, created when absent, not truncated,
// never through a symbolic link; `extra_flags` may add O_EXCL. Direct I/O is
// switched on only when every transfer size in `sizes` (at offsets that are
// multiples of it) is accepted: by the file system's stated alignment where it
// states one, otherwise by one probe transfer of each size at offset 0 (a read
// of existing data, or a write that is cut off again). The check happens here,
// before the caller times anything. fd is -1 and errno set when the open failed.
ServerFile open_server_file(const SharedDir& dir, const char* name,
                            std::span<const std::size_t> sizes, int extra_flags = 0);
inline ServerFile open_server_file(const SharedDir& dir, const char* name,
                                   std::initializer_list<std::size_t> sizes, int extra_flags = 0) {
  return open_server_file(dir, name, std::span<const std::size_t>(sizes.begin(), sizes.size()),
                          extra_flags);
}

// The choice for each transfer size alone, of an open file: direct where the
// file system takes that size (checked as open_server_file checks a set), with
// the alignment found, or why not. The file's own mode is left as it was.
std::vector<ServerFile> direct_by_size(int fd, std::span<const std::size_t> sizes);

// Switches direct I/O on or off for an open file; false when the system refused.
bool set_direct_io(int fd, bool on);

// What open_server_file would choose for a new file `name` in `dir`: creates
// it exclusively, checks, and removes it again. False when it cannot be made.
bool direct_io_available(const SharedDir& dir, const char* name,
                         std::initializer_list<std::size_t> sizes);

// A buffer aligned for direct I/O, zero-filled; nullptr when none can be had.
void* alloc_transfer_buffer(std::size_t size);
void free_transfer_buffer(void* p);

struct TransferBufferFree {
  void operator()(void* p) const { free_transfer_buffer(p); }
};
// An owned transfer buffer.
using TransferBuffer = std::unique_ptr<void, TransferBufferFree>;

// A direct transfer that the kernel cut short (a file size limit inside a
// block) fails as misaligned. The same transfer once more with direct I/O
// switched off gives the real reason. `tried` is false when the handle was not
// direct or could not be switched; otherwise `got` and `error` are the retry's.
struct RetryResult {
  bool tried = false;
  ssize_t got = 0;
  int error = 0;
};
RetryResult retry_without_direct(int fd, void* buf, std::size_t n, off_t offset, bool write);

}  // namespace karvold::files
