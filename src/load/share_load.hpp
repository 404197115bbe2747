// load/share_load.hpp - the timed loads on any backend: a run's files
// through a shared-file backend (files/share_files.hpp) beside the mount's
// PosixRunFiles, and the one choice of a row's load over either. The same
// driver (run_timed_load_in), the same flags, record and end watch, and the
// same operations (operations.hpp), each a template over the backend, so an
// operation is the backend's calls inlined into the loop.
//
//   ShareRunFiles<files::SmbShare> files(share);
//   run_item_load(files, kLoadItems[kNetworkItem], face);
#pragma once
#include <cerrno>
#include <cstdint>
#include <span>
#include <string>
#include <type_traits>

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
  typename B::File* handle() { return &file_; }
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

// The timed load of `item` on the run's files (PosixRunFiles, or
// ShareRunFiles over a backend): the network, disk or directory row's load
// over the files' backend, with the face's reads per write; the print row
// has no timed load and runs nothing (LoadOutcome::leave).
template <class RunFiles>
LoadOutcome run_item_load(RunFiles& files, const LoadItem& item, TimedFace& face) {
  using B = std::remove_reference_t<decltype(files.share())>;
  if (&item == &kLoadItems[kNetworkItem]) {
    NetworkLoadOn<B> load;
    load.reads_per_write = face.reads_per_write;
    return run_timed_load_in(files, face, item, load);
  }
  if (&item == &kLoadItems[kDiskItem]) {
    DiskLoadOn<B> load;
    return run_timed_load_in(files, face, item, load);
  }
  if (&item == &kLoadItems[kDirectoryItem]) {
    DirectoryLoadOn<B> load;
    return run_timed_load_in(files, face, item, load);
  }
  return LoadOutcome::leave;
}

// The timed load of `item` through the backend.
template <files::ShareFiles B>
LoadOutcome run_share_timed_load(B& share, const LoadItem& item, TimedFace& face) {
  ShareRunFiles<B> files(share);
  return run_item_load(files, item, face);
}

}  // namespace karvold::load
