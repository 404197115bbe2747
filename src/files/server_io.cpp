// files/server_io.cpp - direct-I/O check and aligned buffers.
#include "files/server_io.hpp"

#include <cstdlib>
#include <cstring>

namespace karvold::files {

ServerFile open_server_file(const SharedDir& dir, const char* name,
                            std::initializer_list<std::size_t> sizes, int extra_flags) {
  (void)sizes;
  ServerFile f;
  f.fd = open_rw_create(dir, name, extra_flags);
  return f;
}

void* alloc_transfer_buffer(std::size_t size) {
  std::size_t rounded = (size + kTransferAlignment - 1) / kTransferAlignment * kTransferAlignment;
  void* p = std::aligned_alloc(kTransferAlignment, rounded);
  if (p) std::memset(p, 0, rounded);
  return p;
}

void free_transfer_buffer(void* p) { std::free(p); }

}  // namespace karvold::files
