// files/server_io.hpp - files whose data must reach the file server: the
// evaluation test file and the private load files. Direct I/O (bypassing this
// station's page cache) where the file system takes it at the sizes and
// offsets the file will use; ordinary I/O otherwise.
#pragma once
#include <cstddef>
#include <initializer_list>

#include "files/dos_files.hpp"

namespace karvold::files {

inline constexpr std::size_t kTransferAlignment = 4096;

struct ServerFile {
  Fd fd;
  bool direct = false;  // data moves with direct I/O
};

// Opens `name` for reading and writing, created when absent, not truncated,
// never through a symbolic link; `extra_flags` may add O_EXCL. Direct I/O is
// switched on only when every transfer size in `sizes` (at offsets that are
// multiples of it) is accepted: by the file system's stated alignment where it
// states one, otherwise by one probe transfer of each size at offset 0 (a read
// of existing data, or a write that is cut off again). The check happens here,
// before the caller times anything. fd is -1 and errno set when the open failed.
ServerFile open_server_file(const SharedDir& dir, const char* name,
                            std::initializer_list<std::size_t> sizes, int extra_flags = 0);

// What open_server_file would choose for a new file `name` in `dir`: creates
// it exclusively, checks, and removes it again. False when it cannot be made.
bool direct_io_available(const SharedDir& dir, const char* name,
                         std::initializer_list<std::size_t> sizes);

// A buffer aligned for direct I/O, zero-filled; nullptr when none can be had.
void* alloc_transfer_buffer(std::size_t size);
void free_transfer_buffer(void* p);

}  // namespace karvold::files
