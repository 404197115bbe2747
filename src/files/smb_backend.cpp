// files/smb_backend.cpp - SmbShare over libsmbclient's context interface.
#include "files/smb_backend.hpp"

#include <dlfcn.h>
#include <fcntl.h>
#include <libsmbclient.h>
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <mutex>

#include "files/server_reach.hpp"

namespace karvold::files {
namespace {

// libsmbclient is opened at the first smb:// connection rather than linked:
// linked, it and the many libraries it needs were mapped and relocated at
// every start of every command, most of which never speak SMB. The functions
// used are looked up once into this table, typed from the library's header.
struct SmbApi {
  decltype(&smbc_new_context) new_context = nullptr;
  decltype(&smbc_init_context) init_context = nullptr;
  decltype(&smbc_free_context) free_context = nullptr;
  decltype(&smbc_setDebug) setDebug = nullptr;
  decltype(&smbc_setLogCallback) setLogCallback = nullptr;
  decltype(&smbc_setOptionUserData) setOptionUserData = nullptr;
  decltype(&smbc_getOptionUserData) getOptionUserData = nullptr;
  decltype(&smbc_setFunctionAuthDataWithContext) setFunctionAuthDataWithContext = nullptr;
  decltype(&smbc_setOptionUseKerberos) setOptionUseKerberos = nullptr;
  decltype(&smbc_setOptionFallbackAfterKerberos) setOptionFallbackAfterKerberos = nullptr;
  decltype(&smbc_setOptionNoAutoAnonymousLogin) setOptionNoAutoAnonymousLogin = nullptr;
  decltype(&smbc_setOptionUseCCache) setOptionUseCCache = nullptr;
  decltype(&smbc_setTimeout) setTimeout = nullptr;
  decltype(&smbc_getFunctionOpen) getFunctionOpen = nullptr;
  decltype(&smbc_getFunctionClose) getFunctionClose = nullptr;
  decltype(&smbc_getFunctionRead) getFunctionRead = nullptr;
  decltype(&smbc_getFunctionWrite) getFunctionWrite = nullptr;
  decltype(&smbc_getFunctionLseek) getFunctionLseek = nullptr;
  decltype(&smbc_getFunctionStat) getFunctionStat = nullptr;
  decltype(&smbc_getFunctionFstat) getFunctionFstat = nullptr;
  decltype(&smbc_getFunctionUnlink) getFunctionUnlink = nullptr;
  decltype(&smbc_getFunctionOpendir) getFunctionOpendir = nullptr;
  decltype(&smbc_getFunctionReaddir) getFunctionReaddir = nullptr;
  decltype(&smbc_getFunctionClosedir) getFunctionClosedir = nullptr;
  decltype(&smbc_getFunctionStatVFS) getFunctionStatVFS = nullptr;
};

// Filled once by load_smb_api(); read only after it succeeded, so only by
// shares that connected.
SmbApi smbc;

template <typename Fn>
bool look_up(void* lib, const char* name, Fn& fn, std::string& failure) {
  dlerror();
  fn = reinterpret_cast<Fn>(dlsym(lib, name));
  if (fn) return true;
  const char* why = dlerror();
  failure = why ? why : std::string(name) + " not found";
  return false;
}

// Empty when the library and every function are there, else why not.
const std::string& load_smb_api() {
  static std::once_flag once;
  static std::string failure;
  std::call_once(once, [] {
    // Never closed: contexts and their callbacks live until the process ends.
    void* lib = dlopen("libsmbclient.so.0", RTLD_NOW | RTLD_LOCAL);
    if (!lib) {
      const char* why = dlerror();
      failure = why ? why : "cannot open libsmbclient.so.0";
      return;
    }
    SmbApi a;
    const bool all = look_up(lib, "smbc_new_context", a.new_context, failure) &&
                     look_up(lib, "smbc_init_context", a.init_context, failure) &&
                     look_up(lib, "smbc_free_context", a.free_context, failure) &&
                     look_up(lib, "smbc_setDebug", a.setDebug, failure) &&
                     look_up(lib, "smbc_setLogCallback", a.setLogCallback, failure) &&
                     look_up(lib, "smbc_setOptionUserData", a.setOptionUserData, failure) &&
                     look_up(lib, "smbc_getOptionUserData", a.getOptionUserData, failure) &&
                     look_up(lib, "smbc_setFunctionAuthDataWithContext",
                             a.setFunctionAuthDataWithContext, failure) &&
                     look_up(lib, "smbc_setOptionUseKerberos", a.setOptionUseKerberos, failure) &&
                     look_up(lib, "smbc_setOptionFallbackAfterKerberos",
                             a.setOptionFallbackAfterKerberos, failure) &&
                     look_up(lib, "smbc_setOptionNoAutoAnonymousLogin",
                             a.setOptionNoAutoAnonymousLogin, failure) &&
                     look_up(lib, "smbc_setOptionUseCCache", a.setOptionUseCCache, failure) &&
                     look_up(lib, "smbc_setTimeout", a.setTimeout, failure) &&
                     look_up(lib, "smbc_getFunctionOpen", a.getFunctionOpen, failure) &&
                     look_up(lib, "smbc_getFunctionClose", a.getFunctionClose, failure) &&
                     look_up(lib, "smbc_getFunctionRead", a.getFunctionRead, failure) &&
                     look_up(lib, "smbc_getFunctionWrite", a.getFunctionWrite, failure) &&
                     look_up(lib, "smbc_getFunctionLseek", a.getFunctionLseek, failure) &&
                     look_up(lib, "smbc_getFunctionStat", a.getFunctionStat, failure) &&
                     look_up(lib, "smbc_getFunctionFstat", a.getFunctionFstat, failure) &&
                     look_up(lib, "smbc_getFunctionUnlink", a.getFunctionUnlink, failure) &&
                     look_up(lib, "smbc_getFunctionOpendir", a.getFunctionOpendir, failure) &&
                     look_up(lib, "smbc_getFunctionReaddir", a.getFunctionReaddir, failure) &&
                     look_up(lib, "smbc_getFunctionClosedir", a.getFunctionClosedir, failure) &&
                     look_up(lib, "smbc_getFunctionStatVFS", a.getFunctionStatVFS, failure);
    if (all) smbc = a;
  });
  return failure;
}

void copy_field(char* dst, int len, const std::string& src) {
  if (len <= 0) return;
  const auto n = std::min(src.size(), static_cast<std::size_t>(len - 1));
  std::memcpy(dst, src.data(), n);
  dst[n] = '\0';
}

// The library's log lines go nowhere: not to the terminal, not to a file.
void drop_log(void*, int, const char*) {}

std::int64_t mtime_ns(const struct stat& sb) {
  return static_cast<std::int64_t>(sb.st_mtim.tv_sec) * 1'000'000'000 + sb.st_mtim.tv_nsec;
}

}  // namespace

SmbShare::File::File(File&& o) noexcept
    : share(o.share), handle(o.handle), flags(o.flags), url(std::move(o.url)) {
  o.handle = nullptr;
}

SmbShare::File& SmbShare::File::operator=(File&& o) noexcept {
  if (this != &o) {
    if (share && handle) share->close(*this);
    share = o.share;
    handle = o.handle;
    flags = o.flags;
    url = std::move(o.url);
    o.handle = nullptr;
  }
  return *this;
}

SmbShare::File::~File() {
  if (share && handle) share->close(*this);
}

void SmbShare::auth(SMBCCTX* c, const char*, const char*, char* wg, int wglen, char* un, int unlen,
                    char* pw, int pwlen) {
  // Only the credentials file's user: the library never asks the terminal.
  auto* self = static_cast<SmbShare*>(smbc.getOptionUserData(c));
  if (!self) return;
  if (!self->credentials_.domain.empty()) copy_field(wg, wglen, self->credentials_.domain);
  copy_field(un, unlen, self->credentials_.username);
  copy_field(pw, pwlen, self->credentials_.password);
}

std::unique_ptr<SmbShare> SmbShare::connect(const ShareUrl& url,
                                            const ShareCredentials& credentials, int timeout_ms,
                                            std::string& error, const std::atomic<int>* stop,
                                            bool* server_answered) {
  std::unique_ptr<SmbShare> s(new SmbShare());
  s->credentials_ = credentials;
  s->where_ = url.text();
  std::string host = url.host.find(':') != std::string::npos ? "[" + url.host + "]" : url.host;
  s->base_ = "smb://" + host + ":" + std::to_string(url.effective_port()) + "/" +
             percent_encode(url.share) + "/";
  for (const auto& d : url.dirs) s->base_ += percent_encode(d) + "/";

  if (const std::string& failure = load_smb_api(); !failure.empty()) {
    error = s->where_ + ": smb:// needs libsmbclient (Debian package libsmbclient): " + failure;
    return nullptr;
  }
  const std::string server = "server " + host + " port " + std::to_string(url.effective_port());
  // libsmbclient's connect gives a host that does not answer 5 s whatever
  // its timeout: the connection is tried first within the timeout.
  if (const int e = server_reach_error(url.host, url.effective_port(), timeout_ms, stop); e != 0) {
    char limit[32];
    std::snprintf(limit, sizeof limit, "%g", timeout_ms / 1000.0);
    error = s->where_ + ": " + server + ": " +
            (e == ETIMEDOUT ? "no answer within " + std::string(limit) + " s"
             : e == EINTR   ? std::string("stopped while connecting")
                            : std::string(std::strerror(e)));
    return nullptr;
  }
  SMBCCTX* ctx = smbc.new_context();
  if (!ctx) {
    error = s->where_ + ": cannot set up an SMB client: " + std::strerror(errno);
    return nullptr;
  }
  s->ctx_ = ctx;
  smbc.setDebug(ctx, 0);
  smbc.setLogCallback(ctx, nullptr, drop_log);
  smbc.setOptionUserData(ctx, s.get());
  smbc.setFunctionAuthDataWithContext(ctx, &SmbShare::auth);
  smbc.setOptionUseKerberos(ctx, false);
  smbc.setOptionFallbackAfterKerberos(ctx, true);
  smbc.setOptionNoAutoAnonymousLogin(ctx, true);
  smbc.setOptionUseCCache(ctx, false);
  smbc.setTimeout(ctx, timeout_ms);
  if (!smbc.init_context(ctx)) {
    error = s->where_ + ": cannot set up an SMB client: " + std::strerror(errno);
    return nullptr;
  }
  struct stat sb {};
  if (smbc.getFunctionStat(ctx)(ctx, s->base_.c_str(), &sb) != 0) {
    const int e = errno;
    if (server_answered) *server_answered = e == ENOENT || e == EACCES || e == EPERM;
    if (e == ENOENT)
      error = s->where_ + ": the share or directory does not exist on the server";
    else
      error = s->where_ + ": " + server + ": " + std::strerror(e);
    return nullptr;
  }
  if (!S_ISDIR(sb.st_mode)) {
    error = s->where_ + ": not a directory on the server";
    if (server_answered) *server_answered = true;
    return nullptr;
  }
  return s;
}

SmbShare::~SmbShare() {
  // Freeing closes the files and connections still open, each a request to
  // the server: a server taken for gone would hold every one of them for the
  // timeout, so its context is left to the process's end.
  if (ctx_ && !gone()) smbc.free_context(ctx_, 1);
}

const char* SmbShare::url_of(const char* name) {
  url_.assign(base_);
  url_.append(percent_encode(name));
  return url_.c_str();
}

Exclusive SmbShare::create_exclusive(const char* name) {
  if (gone()) return Exclusive::failed;
  // "Create new" on the server: it fails when the name exists in any form.
  SMBCFILE* h = smbc.getFunctionOpen(ctx_)(ctx_, url_of(name), O_RDWR | O_CREAT | O_EXCL, 0666);
  if (!h) {
    const int e = answered(errno);
    return e == EEXIST || (e != ETIMEDOUT && exists(name)) ? Exclusive::present : Exclusive::failed;
  }
  answered(0);
  smbc.getFunctionClose(ctx_)(ctx_, h);
  return Exclusive::created;
}

int SmbShare::open(const char* name, ShareOpen mode, File& f) {
  close(f);
  if (gone()) return ETIMEDOUT;
  const int flags = mode == ShareOpen::read ? O_RDONLY : (O_RDWR | O_CREAT);
  const char* u = url_of(name);
  SMBCFILE* h = smbc.getFunctionOpen(ctx_)(ctx_, u, flags, 0666);
  if (!h) return answered(errno);
  answered(0);
  struct stat sb {};
  if (smbc.getFunctionFstat(ctx_)(ctx_, h, &sb) != 0 || !S_ISREG(sb.st_mode)) {
    const int e = S_ISDIR(sb.st_mode) ? EISDIR : kNotRegularFile;
    smbc.getFunctionClose(ctx_)(ctx_, h);
    return e;
  }
  f.share = this;
  f.handle = h;
  f.flags = flags & ~O_CREAT;
  f.url = u;
  return 0;
}

std::int64_t SmbShare::read_at(File& f, void* buf, std::size_t n, std::int64_t offset) {
  // The seek only sets the handle's offset; the read is the one request.
  if (!f.handle) return -EBADF;
  if (smbc.getFunctionLseek(ctx_)(ctx_, f.handle, static_cast<off_t>(offset), SEEK_SET) < 0)
    return -errno;
  const ssize_t got = smbc.getFunctionRead(ctx_)(ctx_, f.handle, buf, n);
  return got >= 0 ? got : -answered(errno);
}

std::int64_t SmbShare::write_at(File& f, const void* buf, std::size_t n, std::int64_t offset) {
  if (!f.handle) return -EBADF;
  if (smbc.getFunctionLseek(ctx_)(ctx_, f.handle, static_cast<off_t>(offset), SEEK_SET) < 0)
    return -errno;
  const ssize_t put = smbc.getFunctionWrite(ctx_)(ctx_, f.handle, buf, n);
  return put >= 0 ? put : -answered(errno);
}

int SmbShare::commit(File& f) {
  // No flush request in libsmbclient: the close is the last word a client
  // can give the server about a handle, so close it and open the same file
  // again with the same access for the writes that follow.
  if (!f.handle) return EBADF;
  if (gone()) return ETIMEDOUT;
  int err = smbc.getFunctionClose(ctx_)(ctx_, f.handle) == 0 ? 0 : errno;
  f.handle = smbc.getFunctionOpen(ctx_)(ctx_, f.url.c_str(), f.flags, 0666);
  if (!f.handle && err == 0) err = errno;
  return answered(err);
}

int SmbShare::close(File& f) {
  if (!f.handle) return 0;
  SMBCFILE* h = f.handle;
  f.handle = nullptr;
  // A server taken for gone is not asked: the library's handle goes with the context.
  if (gone()) return ETIMEDOUT;
  return answered(smbc.getFunctionClose(ctx_)(ctx_, h) == 0 ? 0 : errno);
}

int SmbShare::append_line(const char* name, std::string_view line, std::int64_t* offset) {
  // SMB has no append that the library exposes: the end is looked up and
  // the record written there in one write. Another client appending in the
  // same instant can land on the same offset, as with a mount's O_APPEND.
  File f;
  if (int e = open(name, ShareOpen::read_write_create, f); e != 0) return e;
  struct stat sb {};
  if (smbc.getFunctionFstat(ctx_)(ctx_, f.handle, &sb) != 0) return answered(errno);
  std::string data;
  if (sb.st_size > 0) {
    char last = '\n';
    if (read_at(f, &last, 1, sb.st_size - 1) == 1 && last != '\n') data.push_back('\n');
  }
  const std::int64_t at = sb.st_size + static_cast<std::int64_t>(data.size());
  data.append(line);
  if (data.empty() || data.back() != '\n') data.push_back('\n');
  const std::int64_t put = write_at(f, data.data(), data.size(), sb.st_size);
  if (put < 0) return static_cast<int>(-put);
  if (static_cast<std::size_t>(put) != data.size()) return EIO;
  if (offset) *offset = at;
  return close(f);
}

int SmbShare::stat(const char* name, ShareStat& st) {
  if (gone()) return ETIMEDOUT;
  struct stat sb {};
  if (smbc.getFunctionStat(ctx_)(ctx_, url_of(name), &sb) != 0) return answered(errno);
  answered(0);
  st.size = sb.st_size;
  st.mtime_ns = mtime_ns(sb);
  st.regular = S_ISREG(sb.st_mode);
  return 0;
}

bool SmbShare::exists(const char* name) {
  ShareStat st;
  return stat(name, st) == 0;
}

int SmbShare::unlink(const char* name) {
  if (gone()) return ETIMEDOUT;
  return answered(smbc.getFunctionUnlink(ctx_)(ctx_, url_of(name)) == 0 ? 0 : errno);
}

int SmbShare::list(std::vector<std::string>& names) {
  if (gone()) return ETIMEDOUT;
  SMBCFILE* d = smbc.getFunctionOpendir(ctx_)(ctx_, base_.c_str());
  if (!d) return answered(errno);
  answered(0);
  // The listing arrives with the open; readdir walks it and ends with null.
  names.clear();
  while (const smbc_dirent* e = smbc.getFunctionReaddir(ctx_)(ctx_, d)) {
    if (std::strcmp(e->name, ".") != 0 && std::strcmp(e->name, "..") != 0)
      names.emplace_back(e->name);
  }
  smbc.getFunctionClosedir(ctx_)(ctx_, d);
  return 0;
}

int SmbShare::free_space(std::int64_t& bytes) {
  struct statvfs sv {};
  // The URL is not changed by the call; the library's signature is not const.
  if (smbc.getFunctionStatVFS(ctx_)(ctx_, base_.data(), &sv) != 0) return errno;
  if (sv.f_blocks == 0) return ENOTSUP;  // no size stated
  // libsmbclient fills statvfs from SMB's volume information as it comes:
  // f_bsize is the bytes per sector and f_frsize the sectors per allocation
  // unit (a count, not bytes), f_bavail the units free to this user. Taken
  // as bytes, f_frsize made the space 1/512 of the server's own.
  const auto unit = static_cast<std::int64_t>(sv.f_frsize) * static_cast<std::int64_t>(sv.f_bsize);
  bytes = static_cast<std::int64_t>(sv.f_bavail) * unit;
  return 0;
}

std::string SmbShare::error_text(int err) const {
  return files::error_text(err);
}

}  // namespace karvold::files
