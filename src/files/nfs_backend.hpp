// files/nfs_backend.hpp - the shared-file operations (share_files.hpp)
// spoken over NFSv4 by libnfs itself: no mount, and the library's own
// directory cache, page cache and read-ahead off, so every call is a
// request to the server. Links libnfs; the library logs nothing.
//
// What the protocol gives the coordination files:
// - Exclusive create is an NFSv4 OPEN with a create mode the server checks
//   (libnfs asks for an exclusive create when O_EXCL is given); of two
//   connections racing for one name exactly one wins (measured by the
//   backend tests on the private NFS server).
// - commit() is the protocol's COMMIT (nfs_fsync): writes the server took
//   as unstable reach its storage.
// - Writes larger than kWriteRequestMax go as several WRITE requests: the
//   libnfs of Debian 12 (4.0.0) fails to encode a larger NFSv4 WRITE.
// - libnfs's exclusive create is EXCLUSIVE4 with a verifier seeded per
//   process; a server takes a second create with the same verifier as a
//   retransmission and answers success, so two connections of one process
//   image (forked after a create) can both "win". Separate processes do not.
// - Time stamps are the server's (GETATTR's time_modify, in nanoseconds).
// - No direct-I/O question: there is no client page cache to bypass.
// - Identity is AUTH_SYS: this process's uid and gid; no credentials file.
// - A file created gets 0666 less this process's umask, as through a mount.
#pragma once
#include <atomic>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "files/share_files.hpp"
#include "files/share_url.hpp"

struct nfs_context;
struct nfsfh;

namespace karvold::files {

class NfsShare {
 public:
  struct File {
    File() = default;
    File(File&& o) noexcept : share(o.share), handle(o.handle) { o.handle = nullptr; }
    File& operator=(File&& o) noexcept;
    File(const File&) = delete;
    File& operator=(const File&) = delete;
    ~File();
    bool ok() const { return handle != nullptr; }

    NfsShare* share = nullptr;
    nfsfh* handle = nullptr;
  };
  static constexpr std::string_view kCommitMethod = "COMMIT (nfs_fsync)";
  static constexpr int kDefaultTimeoutMs = 10000;
  // The largest WRITE request sent; write_at splits larger transfers.
  static constexpr std::size_t kWriteRequestMax = 3072;

  // Mounts the directory in `url` (an nfs:// URL) with NFSv4 over TCP, on
  // port 2049 or the URL's nfsport, without the port mapper. `timeout_ms`
  // (whole seconds, as libnfs counts them; at least one) bounds each
  // request, and the TCP connection, made first, to a host that does not
  // answer. No reconnecting behind the caller's back: a server that stops
  // answering fails the call. A `stop` raised (a signal) ends the wait for
  // the connection at once. Null, with `error` naming the server or the
  // directory and the reason, when that fails; `server_answered` then says
  // whether that reason is the server's answer (no such directory, not one).
  static std::unique_ptr<NfsShare> connect(const ShareUrl& url, int timeout_ms, std::string& error,
                                           const std::atomic<int>* stop = nullptr,
                                           bool* server_answered = nullptr);
  ~NfsShare();
  NfsShare(const NfsShare&) = delete;
  NfsShare& operator=(const NfsShare&) = delete;

  Exclusive create_exclusive(const char* name);
  int open(const char* name, ShareOpen mode, File& f);
  std::int64_t read_at(File& f, void* buf, std::size_t n, std::int64_t offset);
  std::int64_t write_at(File& f, const void* buf, std::size_t n, std::int64_t offset);
  int commit(File& f);
  int close(File& f);
  int append_line(const char* name, std::string_view line, std::int64_t* offset = nullptr);
  int stat(const char* name, ShareStat& st);
  bool exists(const char* name);
  int unlink(const char* name);
  int list(std::vector<std::string>& names);
  std::string error_text(int err) const;
  // The bytes free to this user in the export, as the server states them
  // (FSSTAT's or GETATTR's space attributes); 0 or the errno.
  int free_space(std::int64_t& bytes);

  const std::string& where() const { return where_; }
  // Two requests in a row timed out: every later request fails at once with
  // ETIMEDOUT, so a wind-up over a server that stopped answering takes two
  // timeouts, not one per request.
  bool gone() const { return timeouts_ >= 2; }

 private:
  NfsShare() = default;
  void stamp_created(nfsfh* fh);
  // A libnfs result (0, or -errno) as an errno, counted against the server
  // when the request timed out.
  int answered(int result);

  nfs_context* ctx_ = nullptr;
  unsigned create_mode_ = 0644;  // of a file created: 0666 less the umask at connect()
  std::string where_;
  int timeouts_ = 0;   // requests that timed out in a row
  bool lost_ = false;  // a request failed for the connection (EIO) or timed out
};

static_assert(ShareFiles<NfsShare>);

}  // namespace karvold::files
