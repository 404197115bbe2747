// Share URLs and credentials files: what is taken, what is refused and why.
#include "files/share_url.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdio>
#include <fstream>

#include "files/share_credentials.hpp"
#include "support/temp_dir.hpp"

namespace karvold::files {
namespace {

TEST(ShareUrl, TakesTheTwoSchemesAndTheirParts) {
  struct Case {
    const char* text;
    ShareScheme scheme;
    const char* host;
    int port;
    const char* share;
    std::vector<std::string> dirs;
    const char* plain;  // text()
  };
  const Case cases[] = {
      {"smb://127.0.0.1:44512/share/lan",
       ShareScheme::smb,
       "127.0.0.1",
       44512,
       "share",
       {"lan"},
       "smb://127.0.0.1:44512/share/lan"},
      {"SMB://fileserver/office",
       ShareScheme::smb,
       "fileserver",
       0,
       "office",
       {},
       "smb://fileserver/office"},
      {"smb://fs.example.lan/office/bench/run-1/",
       ShareScheme::smb,
       "fs.example.lan",
       0,
       "office",
       {"bench", "run-1"},
       "smb://fs.example.lan/office/bench/run-1"},
      {"smb://[::1]:445/share/a%20b",
       ShareScheme::smb,
       "::1",
       445,
       "share",
       {"a b"},
       "smb://[::1]:445/share/a%20b"},
      {"nfs://127.0.0.1/export/lan?nfsport=20490",
       ShareScheme::nfs,
       "127.0.0.1",
       20490,
       "export",
       {"lan"},
       "nfs://127.0.0.1/export/lan?nfsport=20490"},
      {"nfs://server/srv/nfs/bench",
       ShareScheme::nfs,
       "server",
       0,
       "srv",
       {"nfs", "bench"},
       "nfs://server/srv/nfs/bench"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    const auto r = parse_share_url(c.text);
    ASSERT_TRUE(r.url) << r.error;
    EXPECT_EQ(r.url->scheme, c.scheme);
    EXPECT_EQ(r.url->host, c.host);
    EXPECT_EQ(r.url->port, c.port);
    EXPECT_EQ(r.url->share, c.share);
    EXPECT_EQ(r.url->dirs, c.dirs);
    EXPECT_EQ(r.url->text(), c.plain);
    EXPECT_TRUE(parse_share_url(r.url->text()).url) << "its plain form parses again";
  }
}

TEST(ShareUrl, PathAndPortAsTheBackendsUseThem) {
  auto smb = parse_share_url("smb://h/share/a%2Bb/c").url;
  ASSERT_TRUE(smb);
  EXPECT_EQ(smb->path(), "/share/a+b/c");
  EXPECT_EQ(smb->effective_port(), 445);
  auto nfs = parse_share_url("nfs://h/export").url;
  ASSERT_TRUE(nfs);
  EXPECT_EQ(nfs->path(), "/export");
  EXPECT_EQ(nfs->effective_port(), 2049);
}

TEST(ShareUrl, RefusesWithTheReason) {
  struct Case {
    const char* text;
    const char* reason_part;
  };
  const Case cases[] = {
      {"ftp://host/share", "unknown scheme \"ftp\""},
      {"/mnt/share", "not a share URL"},
      {"smb:/host/share", "not a share URL"},
      {"smb://user:secret@host/share/dir", "holds no user or password"},
      {"smb://user@host/share", "holds no user or password"},
      {"nfs://root:x@host/export", "holds no user or password"},
      {"smb://host", "names no share"},
      {"smb://host/", "names no share"},
      {"nfs://host", "names no export"},
      {"smb:///share", "names no server"},
      {"smb://host:0/share", "is not 1-65535"},
      {"smb://host:65536/share", "is not 1-65535"},
      {"smb://host:-1/share", "is not 1-65535"},
      {"smb://host:44x/share", "is not 1-65535"},
      {"smb://host:/share", "is not 1-65535"},
      {"nfs://host/export?nfsport=70000", "is not 1-65535"},
      {"nfs://host/export?nfsport=", "is not 1-65535"},
      {"nfs://host:2049/export", "?nfsport=N"},
      {"nfs://host/export?uid=0", "only parameter"},
      {"nfs://host/export?nfsport=2049&uid=0", "only parameter"},
      {"smb://host/share?x=1", "takes no parameters"},
      {"smb://host/share#top", "no fragment"},
      {"smb://host/share/../etc", "\"..\""},
      {"smb://host/share/./x", "\".\""},
      {"smb://host/share//x", "empty component"},
      {"smb://host/share/a%2Fb", "encoded '/'"},
      {"smb://host/share/a%5cb", "encoded '/' or '\\'"},
      {"smb://host/share/a\\b", "'\\'"},
      {"smb://host/share/a%0Ab", "control character"},
      {"smb://host/share/a%4", "two hex digits"},
      {"smb://ho st/share", "holds a character"},
      {"smb://[::1/share", "closing ']'"},
      {"smb://[zz]/share", "no IPv6 address"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    const auto r = parse_share_url(c.text);
    EXPECT_FALSE(r.url);
    EXPECT_NE(r.error.find(c.reason_part), std::string::npos) << r.error;
  }
}

TEST(ShareUrl, PercentEncodesAllButUnreserved) {
  EXPECT_EQ(percent_encode("flag.srt"), "flag.srt");
  EXPECT_EQ(percent_encode("a b/c?d%~"), "a%20b%2Fc%3Fd%25~");
  EXPECT_EQ(percent_encode("\xc3\xa9"), "%C3%A9");
}

TEST(ShareCredentials, ReadsTheThreeKeys) {
  struct Case {
    const char* name;
    const char* text;
    ShareCredentials want;
  };
  const Case cases[] = {
      {"plain",
       "username = bench\npassword = s3cret\ndomain = OFFICE\n",
       {"bench", "s3cret", "OFFICE"}},
      {"no domain, CR LF, spaces",
       "  username=bench \r\npassword =  two words \r\n",
       {"bench", "two words", ""}},
      {"comments and blank lines",
       "# for the lab\n\n; old\nusername = u\npassword = p=q\n",
       {"u", "p=q", ""}},
      {"empty password", "username = guest\npassword =\n", {"guest", "", ""}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto r = parse_credentials(c.text, "creds");
    ASSERT_TRUE(r.credentials) << r.error;
    EXPECT_EQ(r.credentials->username, c.want.username);
    EXPECT_EQ(r.credentials->password, c.want.password);
    EXPECT_EQ(r.credentials->domain, c.want.domain);
  }
}

TEST(ShareCredentials, RefusesNamingFileAndLine) {
  using namespace std::string_view_literals;  // the texts may hold a NUL
  struct Case {
    std::string_view text;
    const char* error;
  };
  const Case cases[] = {
      {"username = u\npass = p\n"sv, "creds:2: unknown key \"pass\" (username, password, domain)"},
      {"username u\n"sv, "creds:1: not a \"key = value\" line"},
      {"username = u\nusername = v\n"sv, "creds:2: username is given twice"},
      {"password = p\n"sv, "creds: names no username"},
      {""sv, "creds: names no username"},
      {"username = u\npassword = p\0q\n"sv, "creds:2: holds a NUL byte (a text file has none)"},
      {"username = u\0\n"sv, "creds:1: holds a NUL byte (a text file has none)"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.error);
    const auto r = parse_credentials(c.text, "creds");
    EXPECT_FALSE(r.credentials);
    EXPECT_EQ(r.error, c.error);
  }
}

TEST(ShareCredentials, ReadsAFileAndRefusesWhatIsNone) {
  testing::TempDir tmp;
  tmp.write("creds", "username = bench\npassword = pw\n");
  ASSERT_EQ(::chmod(tmp.file("creds").c_str(), 0600), 0);
  auto r = read_credentials_file(tmp.file("creds"));
  ASSERT_TRUE(r.credentials) << r.error;
  EXPECT_EQ(r.credentials->password, "pw");
  ASSERT_EQ(::chmod(tmp.file("creds").c_str(), 0400), 0);
  EXPECT_TRUE(read_credentials_file(tmp.file("creds")).credentials) << "read-only for its owner";

  // Any group or other bit: the password is not the owner's alone.
  for (const mode_t mode : {0644, 0640, 0666, 0602, 0610, 0601}) {
    char shown[8];
    std::snprintf(shown, sizeof shown, "%04o", static_cast<unsigned>(mode));
    SCOPED_TRACE(shown);
    ASSERT_EQ(::chmod(tmp.file("creds").c_str(), mode), 0);
    r = read_credentials_file(tmp.file("creds"));
    EXPECT_FALSE(r.credentials);
    EXPECT_EQ(r.error, tmp.file("creds") + ": mode " + shown +
                           " lets others than its owner read or write the password; make it the "
                           "owner's alone (chmod 600 " +
                           tmp.file("creds") + ")");
  }

  r = read_credentials_file(tmp.file("absent"));
  EXPECT_FALSE(r.credentials);
  EXPECT_EQ(r.error, tmp.file("absent") + ": No such file or directory");

  r = read_credentials_file(tmp.path());
  EXPECT_FALSE(r.credentials);
  EXPECT_EQ(r.error, tmp.path() + ": not a regular file");

  tmp.write("big", std::string(70 * 1024, '#'));
  ASSERT_EQ(::chmod(tmp.file("big").c_str(), 0600), 0);
  r = read_credentials_file(tmp.file("big"));
  EXPECT_FALSE(r.credentials);
  EXPECT_EQ(r.error, tmp.file("big") + ": too large for a credentials file");
}

}  // namespace
}  // namespace karvold::files
