// load/share_load.hpp - the timed loads on any backend: a run's files
// through a shared-file backend (files/share_files.hpp) beside the mount's
// PosixRunFiles, and the one choice of a row's load over either. The same
// driver (run_timed_load_in), the same flags, record and end watch, and the
// same operations (operations.hpp), each a template over the backend, so an
// operation is the backend's calls inlined into the loop.
//
//   ShareRunFiles<files::SmbShare> files(share);
//   run_kind_load(files, kLoadKinds[kNetworkKind], face);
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

// The timed load of `kind` on the run's files (PosixRunFiles, or
// ShareRunFiles over a backend): the kind's operation over the files'
// backend, the network load with the face's reads per write. A kind with no
// timed load (print) runs nothing (LoadOutcome::leave).
template <class RunFiles>
LoadOutcome run_kind_load(RunFiles& files, const LoadKind& kind, TimedFace& face) {
  using B = std::remove_reference_t<decltype(files.share())>;
  switch (kind.operation) {
    case LoadOperation::network: {
      NetworkLoadOn<B> load;
      load.reads_per_write = face.reads_per_write;
      return run_timed_load_in(files, face, kind, load);
    }
    case LoadOperation::disk: {
      DiskLoadOn<B> load;
      return run_timed_load_in(files, face, kind, load);
    }
    case LoadOperation::directory: {
      DirectoryLoadOn<B> load;
      return run_timed_load_in(files, face, kind, load);
    }
    case LoadOperation::print:
      break;
  }
  return LoadOutcome::leave;
}

// The timed load of `kind` through the backend.
template <files::ShareFiles B>
LoadOutcome run_share_timed_load(B& share, const LoadKind& kind, TimedFace& face) {
  ShareRunFiles<B> files(share);
  return run_kind_load(files, kind, face);
}

}  // namespace karvold::load
