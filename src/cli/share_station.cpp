// cli/share_station.cpp - checking and connecting a share URL.
#include "cli/share_station.hpp"

#include "files/share_credentials.hpp"
#include "files/share_url.hpp"
#include "results/plan.hpp"

namespace karvold::cli {

// Turns a share URL and an optional credentials path into a connected ShareStation.
// share_usage_problem looks only at the URL and at whether a path was given, without opening the
// credentials file; connect_share runs it first, then fills the station's facts and sets `smb` or
// `nfs` by the URL's scheme. with_backend dereferences one of these two pointers, so a station is
// ready for it only after connect_share has returned true.
std::string share_usage_problem(const std::string& url, const std::optional<std::string>& creds) {
  const files::ShareUrlParse p = files::parse_share_url(url);
  if (!p.url) return "--share: " + p.error;
  if (p.url->scheme == files::ShareScheme::smb && !creds)
    return "--share: an smb:// share needs --credentials FILE (username = ..., password = ... "
           "lines)";
  if (p.url->scheme == files::ShareScheme::nfs && creds)
    return "--credentials: an nfs:// share takes none (NFS identifies this process's user and "
           "group)";
  return {};
}

bool connect_share(const std::string& url, const std::optional<std::string>& credentials,
                   int timeout_ms, ShareStation& out, std::string& error,
                   const std::atomic<int>* stop) {
  // This check also guards the two dereferences below: past it the URL has parsed, and an smb URL
  // comes with a credentials path.
  if (std::string problem = share_usage_problem(url, credentials); !problem.empty()) {
    error = problem;
    return false;
  }
  const files::ShareUrl u = *files::parse_share_url(url).url;
  out.facts.share.url = u.text();
  // Integer division records whole seconds: 1500 ms becomes 1 here, while connect still gets the
  // full 1500.
  out.facts.share.timeout_s = timeout_ms / 1000;
  if (u.scheme == files::ShareScheme::smb) {
    const files::CredentialsRead c = files::read_credentials_file(*credentials);
    if (!c.credentials) {
      error = "--credentials: " + c.error;
      return false;
    }
    out.smb =
        files::SmbShare::connect(u, *c.credentials, timeout_ms, error, stop, &out.server_answered);
    if (!out.smb) return false;
    out.facts.share.backend = "libsmbclient";
    out.facts.share.commit_method = std::string(files::SmbShare::kCommitMethod);
    // The share is described in the form of a mount, so its source is written //host/share here
    // and host:/share for NFS.
    out.facts.as_mount = files::MountFacts{"cifs", "//" + u.host + "/" + u.share, "", "", "", true};
    return true;
  }
  out.nfs = files::NfsShare::connect(u, timeout_ms, error, stop, &out.server_answered);
  if (!out.nfs) return false;
  out.facts.share.backend = "libnfs";
  out.facts.share.commit_method = std::string(files::NfsShare::kCommitMethod);
  out.facts.as_mount = files::MountFacts{"nfs4", u.host + ":/" + u.share, "", "", "", true};
  // The plan's larger blocks go as several WRITE requests (NfsShare::write_at).
  if (results::kLargestBlock > static_cast<int>(files::NfsShare::kWriteRequestMax))
    out.facts.share.note =
        "writes of blocks over " + std::to_string(files::NfsShare::kWriteRequestMax) +
        " bytes went as several WRITE requests of at most that size: this libnfs cannot "
        "encode a larger NFSv4 WRITE";
  return true;
}

}  // namespace karvold::cli
