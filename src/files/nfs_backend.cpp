// files/nfs_backend.cpp - NfsShare over libnfs's synchronous interface.
#include "files/nfs_backend.hpp"

#include <fcntl.h>
#include <sys/time.h>
#include <unistd.h>  // libnfs.h uses struct timeval without including it
// clang-format off
#include <nfsc/libnfs.h>
// clang-format on
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "files/server_reach.hpp"

namespace karvold::files {
namespace {

constexpr int kNfsVersion4 = 4;  // NFS_V4 of libnfs-raw-nfs4.h

// libnfs reports a request that timed out as an interrupted call (its own
// poll loop turns a real interruption into EIO).
int to_errno(int r) {
  if (r == -EINTR) return ETIMEDOUT;
  return r < 0 ? -r : EIO;
}

bool is_regular(const nfs_stat_64& st) {
  return S_ISREG(static_cast<mode_t>(st.nfs_mode));
}

}  // namespace

NfsShare::File& NfsShare::File::operator=(File&& o) noexcept {
  if (this != &o) {
    if (share && handle) share->close(*this);
    share = o.share;
    handle = o.handle;
    o.handle = nullptr;
  }
  return *this;
}

NfsShare::File::~File() {
  if (share && handle) share->close(*this);
}

std::unique_ptr<NfsShare> NfsShare::connect(const ShareUrl& url, int timeout_ms, std::string& error,
                                            const std::atomic<int>* stop, bool* server_answered) {
  std::unique_ptr<NfsShare> s(new NfsShare());
  s->where_ = url.text();
  const std::string server = "server " + url.host + " port " + std::to_string(url.effective_port());
  nfs_context* ctx = nfs_init_context();
  if (!ctx) {
    error = s->where_ + ": cannot set up an NFS client";
    return nullptr;
  }
  s->ctx_ = ctx;
  const mode_t mask = ::umask(0);
  ::umask(mask);
  s->create_mode_ = 0666 & ~mask;
  nfs_set_debug(ctx, 0);
  nfs_set_dircache(ctx, 0);
  nfs_set_pagecache(ctx, 0);
  nfs_set_readahead(ctx, 0);
  nfs_set_autoreconnect(ctx, 0);
  // libnfs counts its timeout in whole seconds.
  nfs_set_timeout(ctx, std::max(1, (timeout_ms + 999) / 1000) * 1000);
  if (nfs_set_version(ctx, kNfsVersion4) != 0) {
    error = s->where_ + ": this libnfs does not speak NFSv4";
    return nullptr;
  }
  if (url.port != 0) {
    // libnfs takes a port other than the port mapper's answer only as a URL
    // argument; the host and path go to nfs_mount below, not through here.
    const std::string args = "nfs://" + url.host + "/?nfsport=" + std::to_string(url.port);
    nfs_url* u = nfs_parse_url_incomplete(ctx, args.c_str());
    if (!u) {
      error = s->where_ + ": " + nfs_get_error(ctx);
      return nullptr;
    }
    nfs_destroy_url(u);
  }
  const int seconds = std::max(1, (timeout_ms + 999) / 1000);
  if (const int e = server_reach_error(url.host, url.effective_port(), seconds * 1000, stop);
      e != 0) {
    error = s->where_ + ": " + server + ": " +
            (e == ETIMEDOUT ? "no answer within " + std::to_string(seconds) + " s"
             : e == EINTR   ? std::string("stopped while connecting")
                            : std::string(std::strerror(e)));
    return nullptr;
  }
  const int r = nfs_mount(ctx, url.host.c_str(), url.path().c_str());
  if (r != 0) {
    const std::string detail = nfs_get_error(ctx);
    if (r == -ENOENT) {
      error = s->where_ + ": the directory does not exist on the server";
      if (server_answered) *server_answered = true;
    } else if (r == -EINTR && detail.find("timed out") != std::string::npos)
      // libnfs reports its own timeout as an interrupted call.
      error = s->where_ + ": " + server + ": no answer within " +
              std::to_string(nfs_get_timeout(ctx) / 1000) + " s";
    else if (const int e = r == -EIO ? server_reach_error(url.host, url.effective_port(),
                                                          seconds * 1000, stop)
                                     : 0;
             e != 0)
      error = s->where_ + ": " + server + ": " + std::strerror(e);
    else
      error = s->where_ + ": " + server + ": " + std::strerror(to_errno(r)) + " (" + detail + ")";
    return nullptr;
  }
  nfs_stat_64 st{};
  if (nfs_stat64(ctx, ".", &st) != 0 || !S_ISDIR(static_cast<mode_t>(st.nfs_mode))) {
    error = s->where_ + ": not a directory on the server";
    if (server_answered) *server_answered = true;
    return nullptr;
  }
  return s;
}

int NfsShare::answered(int result) {
  const int error = result == 0 ? 0 : to_errno(result);
  timeouts_ = error == ETIMEDOUT ? timeouts_ + 1 : 0;
  // A broken connection comes back as EIO, an unanswered request as a timeout.
  if (error == EIO || error == ETIMEDOUT) lost_ = true;
  return error;
}

NfsShare::~NfsShare() {
  // This libnfs crashes destroying a context whose connection broke with
  // requests still queued (it formats an error for each with a freed
  // string; seen with the server killed mid-test): such a context is left to
  // the process's end.
  if (ctx_ && !lost_) nfs_destroy_context(ctx_);
}

void NfsShare::stamp_created(nfsfh* fh) {
  // This libnfs creates with the exclusive mode, whose verifier the server
  // keeps in the new file's times until the client sets them. Setting the
  // (empty) size again makes the server stamp the file with its own clock,
  // as the flags' times must be; libnfs cannot ask for the server's time
  // itself (its utimes wants the client's).
  (void)nfs_ftruncate(ctx_, fh, 0);
  // This libnfs sends no mode with its create, and the server then makes the
  // file readable and writable by its owner alone: stations of other users
  // could not append their records. The mode is set as a mounted client's
  // create would leave it, 0666 less this process's umask.
  (void)nfs_fchmod(ctx_, fh, static_cast<int>(create_mode_));
}

Exclusive NfsShare::create_exclusive(const char* name) {
  // A name already there is not asked for: a refused OPEN would spoil the
  // open owner's sequence (see open()). The server still decides a race.
  if (exists(name)) return Exclusive::present;
  if (gone()) return Exclusive::failed;
  nfsfh* fh = nullptr;
  const int r = nfs_create(ctx_, name, O_RDWR | O_EXCL, 0666, &fh);
  if (const int e = answered(r); e != 0)
    return e == EEXIST || (e != ETIMEDOUT && exists(name)) ? Exclusive::present : Exclusive::failed;
  stamp_created(fh);
  nfs_close(ctx_, fh);
  return Exclusive::created;
}

int NfsShare::open(const char* name, ShareOpen mode, File& f) {
  close(f);
  if (gone()) return ETIMEDOUT;
  nfsfh* fh = nullptr;
  // The name is looked up before any OPEN: an OPEN the server refuses still
  // counts in the open owner's sequence on the server, and this libnfs does
  // not count it, so while another file is open every later OPEN and CLOSE
  // of this connection fails. A lookup changes no state.
  nfs_stat_64 before{};
  int r = nfs_lstat64(ctx_, name, &before);
  if (mode == ShareOpen::read) {
    if (r == 0) r = nfs_open(ctx_, name, O_RDONLY, &fh);
  } else if (r == 0) {
    r = nfs_open(ctx_, name, O_RDWR | O_NOFOLLOW, &fh);
  } else if (r == -ENOENT) {
    // This libnfs refuses O_CREAT on a name that exists (EEXIST) as if
    // O_EXCL were given: create what is not there, and open again when
    // another station created it in between.
    r = nfs_open2(ctx_, name, O_RDWR | O_CREAT | O_NOFOLLOW, 0666, &fh);
    if (r == 0)
      stamp_created(fh);
    else if (r == -EEXIST)
      r = nfs_open(ctx_, name, O_RDWR | O_NOFOLLOW, &fh);
  }
  if (r != 0) return answered(r);
  answered(0);
  nfs_stat_64 st{};
  if (nfs_fstat64(ctx_, fh, &st) != 0 || !is_regular(st)) {
    const int e = S_ISDIR(static_cast<mode_t>(st.nfs_mode)) ? EISDIR : kNotRegularFile;
    nfs_close(ctx_, fh);
    return e;
  }
  f.share = this;
  f.handle = fh;
  return 0;
}

std::int64_t NfsShare::read_at(File& f, void* buf, std::size_t n, std::int64_t offset) {
  if (!f.handle) return -EBADF;  // libnfs takes no null handle
  const int got = nfs_pread(ctx_, f.handle, static_cast<std::uint64_t>(offset), n, buf);
  return got >= 0 ? got : -answered(got);
}

std::int64_t NfsShare::write_at(File& f, const void* buf, std::size_t n, std::int64_t offset) {
  // This libnfs cannot encode an NFSv4 WRITE of more than 3944 bytes (with
  // the private server's file handles; measured): larger transfers go as
  // several requests of kWriteRequestMax.
  if (!f.handle) return -EBADF;
  const auto* p = static_cast<const char*>(buf);
  std::size_t done = 0;
  while (done < n) {
    const std::size_t part = std::min(n - done, kWriteRequestMax);
    const int put =
        nfs_pwrite(ctx_, f.handle, static_cast<std::uint64_t>(offset) + done, part, p + done);
    if (put < 0) return done > 0 ? static_cast<std::int64_t>(done) : -answered(put);
    done += static_cast<std::size_t>(put);
    if (static_cast<std::size_t>(put) < part) break;
  }
  return static_cast<std::int64_t>(done);
}

int NfsShare::commit(File& f) {
  if (!f.handle) return EBADF;
  if (gone()) return ETIMEDOUT;
  return answered(nfs_fsync(ctx_, f.handle));
}

int NfsShare::close(File& f) {
  if (!f.handle) return 0;
  nfsfh* fh = f.handle;
  f.handle = nullptr;
  // A server taken for gone is not asked: the handle goes with the context.
  if (gone()) return ETIMEDOUT;
  return answered(nfs_close(ctx_, fh));
}

int NfsShare::append_line(const char* name, std::string_view line, std::int64_t* offset) {
  // NFS has no atomic append: the end is looked up and the record written
  // there in one WRITE, as a mounted client's O_APPEND does.
  File f;
  if (int e = open(name, ShareOpen::read_write_create, f); e != 0) return e;
  nfs_stat_64 st{};
  if (int r = nfs_fstat64(ctx_, f.handle, &st); r != 0) return answered(r);
  const auto size = static_cast<std::int64_t>(st.nfs_size);
  std::string data;
  if (size > 0) {
    char last = '\n';
    if (read_at(f, &last, 1, size - 1) == 1 && last != '\n') data.push_back('\n');
  }
  const std::int64_t at = size + static_cast<std::int64_t>(data.size());
  data.append(line);
  if (data.empty() || data.back() != '\n') data.push_back('\n');
  const std::int64_t put = write_at(f, data.data(), data.size(), size);
  if (put < 0) return static_cast<int>(-put);
  if (static_cast<std::size_t>(put) != data.size()) return EIO;
  if (offset) *offset = at;
  return close(f);
}

int NfsShare::stat(const char* name, ShareStat& st) {
  if (gone()) return ETIMEDOUT;
  nfs_stat_64 s{};
  if (int r = nfs_lstat64(ctx_, name, &s); r != 0) return answered(r);
  answered(0);
  st.size = static_cast<std::int64_t>(s.nfs_size);
  st.mtime_ns = static_cast<std::int64_t>(s.nfs_mtime) * 1'000'000'000 +
                static_cast<std::int64_t>(s.nfs_mtime_nsec);
  st.regular = is_regular(s);
  return 0;
}

bool NfsShare::exists(const char* name) {
  ShareStat st;
  return stat(name, st) == 0;
}

int NfsShare::unlink(const char* name) {
  if (gone()) return ETIMEDOUT;
  return answered(nfs_unlink(ctx_, name));
}

int NfsShare::list(std::vector<std::string>& names) {
  if (gone()) return ETIMEDOUT;
  nfsdir* d = nullptr;
  if (int r = nfs_opendir(ctx_, ".", &d); r != 0) return answered(r);
  answered(0);
  names.clear();
  while (const nfsdirent* e = nfs_readdir(ctx_, d)) {
    if (std::strcmp(e->name, ".") != 0 && std::strcmp(e->name, "..") != 0)
      names.emplace_back(e->name);
  }
  nfs_closedir(ctx_, d);
  return 0;
}

int NfsShare::free_space(std::int64_t& bytes) {
  nfs_statvfs_64 sv{};
  if (const int r = nfs_statvfs64(ctx_, ".", &sv); r != 0) return to_errno(r);
  if (sv.f_blocks == 0) return ENOTSUP;  // no size stated
  const std::uint64_t unit = sv.f_frsize ? sv.f_frsize : sv.f_bsize;
  bytes = static_cast<std::int64_t>(sv.f_bavail * unit);
  return 0;
}

std::string NfsShare::error_text(int err) const {
  return files::error_text(err);
}

}  // namespace karvold::files
