// cli/share_station.hpp - a shared directory named by a URL, reached through
// the protocol's client library (files/smb_backend.hpp, nfs_backend.hpp): the
// URL and the credentials file checked, the connection made, and each
// command's work handed the backend as its own type.
#pragma once
#include <atomic>
#include <memory>
#include <optional>
#include <ostream>
#include <string>

#include "evaluation/evaluation_record.hpp"
#include "files/nfs_backend.hpp"
#include "files/smb_backend.hpp"
#include "report/report.hpp"

namespace karvold::cli {

struct ShareStation {
  std::unique_ptr<files::SmbShare> smb;
  std::unique_ptr<files::NfsShare> nfs;
  evaluation::ShareFacts facts;  // the URL as the records say it, the backend, its commit
  // After a failed connection: the failure is the server's answer (no such
  // directory, the user refused), not a server that could not be reached.
  bool server_answered = false;
};

// Why a share URL and credentials file cannot be used, before any
// connection: an empty string when they can. Refused: a URL that does not
// parse (credentials in it included), an smb:// URL without a credentials
// file, an nfs:// URL with one (NFS identifies this process's user).
std::string share_usage_problem(const std::string& url, const std::optional<std::string>& creds);

// Connects to the share (the usage checked first). On failure, `error`
// names the server or the directory and the reason, and nothing was made on
// the server. `timeout_ms` bounds each attempt and request. A `stop` raised
// while the server's answer to the connection is awaited ends the wait at
// once.
bool connect_share(const std::string& url, const std::optional<std::string>& credentials,
                   int timeout_ms, ShareStation& out, std::string& error,
                   const std::atomic<int>* stop = nullptr);

// `karvold report --share URL`: the report over the share's record files,
// read through the backend (share_report.cpp); its exit status.
int run_share_report(const report::ReportOptions& options, std::ostream& out, std::ostream& err);

// `work(backend)` with the connected backend as its own type.
template <class Work>
auto with_backend(ShareStation& s, Work&& work) {
  if (s.smb) return work(*s.smb);
  return work(*s.nfs);
}

}  // namespace karvold::cli
