// files/smb_backend.hpp - the shared-file operations (share_files.hpp)
// spoken over SMB by libsmbclient itself: no mount and no client cache
// between the station and the server. libsmbclient is opened at the first
// connection, not linked; nothing of the library's own logging or prompting
// reaches the terminal.
//
// What the protocol gives the coordination files:
// - Exclusive create is the open's "create new" disposition (O_CREAT|O_EXCL),
//   decided by the server: of two connections racing for one name exactly
//   one wins (measured by the backend tests on the private Samba server).
// - libsmbclient has no flush call. Every write is acknowledged by the
//   server before smbc_write returns (the library holds nothing back), and
//   commit() stands in for the missing flush by closing the handle and
//   opening the file again; kCommitMethod says so for the records.
// - Time stamps are the server's (stat's mtime, 100 ns units on the wire).
// - No direct-I/O question: there is no client page cache to bypass.
// - The server follows or refuses symbolic links by its own settings; the
//   client cannot ask for O_NOFOLLOW.
//
// Each request waits at most the connection's timeout for the server. After
// two requests in a row timed out the server is taken for gone: every later
// request fails at once with ETIMEDOUT, so a wind-up over a server that has
// stopped answering takes two timeouts, not one per request.
#pragma once
#include <atomic>
#include <cerrno>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "files/share_credentials.hpp"
#include "files/share_files.hpp"
#include "files/share_url.hpp"

typedef struct _SMBCCTX SMBCCTX;
typedef struct _SMBCFILE SMBCFILE;

namespace karvold::files {

class SmbShare {
 public:
  struct File {
    File() = default;
    File(File&& o) noexcept;
    File& operator=(File&& o) noexcept;
    File(const File&) = delete;
    File& operator=(const File&) = delete;
    ~File();
    bool ok() const { return handle != nullptr; }

    SmbShare* share = nullptr;
    SMBCFILE* handle = nullptr;
    int flags = 0;    // the open's flags, for the reopen that stands in for a commit
    std::string url;  // the file's URL, likewise
  };
  static constexpr std::string_view kCommitMethod =
      "close and reopen (libsmbclient has no flush call)";
  static constexpr int kDefaultTimeoutMs = 10000;

  // Connects to the share in `url` (an smb:// URL) as the user in
  // `credentials` (never anonymously, no Kerberos, no prompt) and checks that
  // the directory exists. `timeout_ms` bounds each connection attempt (a
  // TCP connection made first: the library's own waits 5 s for a host that
  // does not answer, whatever its timeout) and each request. A `stop`
  // raised (a signal) ends the wait for that first connection at once.
  // Null, with `error` naming the server or the directory and the reason,
  // when that fails; `server_answered` then says whether that reason is the
  // server's answer (no such share or directory, not one, the user refused).
  static std::unique_ptr<SmbShare> connect(const ShareUrl& url, const ShareCredentials& credentials,
                                           int timeout_ms, std::string& error,
                                           const std::atomic<int>* stop = nullptr,
                                           bool* server_answered = nullptr);
  ~SmbShare();
  SmbShare(const SmbShare&) = delete;
  SmbShare& operator=(const SmbShare&) = delete;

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
  // The bytes free to this user in the share, as the server states them
  // (SMB's volume information); 0 or the errno.
  int free_space(std::int64_t& bytes);

  // The directory's URL, as messages and records name it.
  const std::string& where() const { return where_; }
  // Two requests in a row timed out (see above).
  bool gone() const { return timeouts_ >= 2; }

 private:
  SmbShare() = default;
  // A request's errno (0: done), counted against the server when it timed out.
  int answered(int error) {
    timeouts_ = error == ETIMEDOUT ? timeouts_ + 1 : 0;
    return error;
  }
  // The URL of `name` in the directory, built in a buffer kept between calls.
  const char* url_of(const char* name);
  static void auth(SMBCCTX* c, const char* srv, const char* shr, char* wg, int wglen, char* un,
                   int unlen, char* pw, int pwlen);

  SMBCCTX* ctx_ = nullptr;
  ShareCredentials credentials_;
  std::string base_;  // "smb://HOST:PORT/SHARE/DIR/", components encoded
  std::string url_;   // url_of's buffer
  std::string where_;
  int timeouts_ = 0;  // requests that timed out in a row
};

static_assert(ShareFiles<SmbShare>);

}  // namespace karvold::files
