// Mount facts from mountinfo lines: fields, octal escapes, network types, and
// which mount holds a path.
#include "files/mount_facts.hpp"

#include <gtest/gtest.h>

#include "support/temp_dir.hpp"

namespace karvold::files {
namespace {

// Each row feeds one mountinfo line to parse_mountinfo_line and compares all six results. The
// number of optional fields before the lone "-" runs from none to two ("master:3 shared:9"), so
// type, source and super options can only be found by looking for that separator, not by a fixed
// column.
TEST(MountInfo, ParsesTheFieldsOfEachKind) {
  struct Case {
    const char* line;
    const char* type;
    const char* source;
    const char* mount_point;
    const char* mount_options;
    const char* super_options;
    bool network;
  };
  // The doubled backslashes are C++ escapes: the parser sees \040, octal for 32, a blank, and
  // \134, octal for 92, a backslash. The network flag has to follow the type, since sources such
  // as "smbnetfs" and "hostshare" name no server path.
  const Case cases[] = {
      {"36 25 8:1 / / rw,relatime shared:1 - ext4 /dev/sda1 rw,errors=remount-ro", "ext4",
       "/dev/sda1", "/", "rw,relatime", "rw,errors=remount-ro", false},
      {"90 36 0:52 / /mnt/nfs rw,relatime shared:40 - nfs4 server:/export "
       "rw,vers=4.2,rsize=1048576,acregmin=3,hard,proto=tcp,lookupcache=pos",
       "nfs4", "server:/export", "/mnt/nfs", "rw,relatime",
       "rw,vers=4.2,rsize=1048576,acregmin=3,hard,proto=tcp,lookupcache=pos", true},
      {"91 36 0:53 / /mnt/smb rw,relatime - cifs //fs1/public rw,vers=3.1.1,cache=strict,actimeo=1",
       "cifs", "//fs1/public", "/mnt/smb", "rw,relatime", "rw,vers=3.1.1,cache=strict,actimeo=1",
       true},
      // No optional fields; blanks and a backslash escaped in the paths.
      {"92 36 0:54 / /mnt/my\\040share rw,nosuid,nodev - fuse.sshfs user@host:/srv/a\\134b "
       "rw,user_id=0,group_id=0",
       "fuse.sshfs", "user@host:/srv/a\\b", "/mnt/my share", "rw,nosuid,nodev",
       "rw,user_id=0,group_id=0", true},
      {"93 36 0:55 / /mnt/nb rw - fuse.smbnetfs smbnetfs rw,user_id=0", "fuse.smbnetfs", "smbnetfs",
       "/mnt/nb", "rw", "rw,user_id=0", true},
      {"94 36 0:56 / /tmp rw,nosuid master:3 shared:9 - tmpfs tmpfs rw,size=65536k", "tmpfs",
       "tmpfs", "/tmp", "rw,nosuid", "rw,size=65536k", false},
      {"95 36 0:57 / /mnt/9 rw - 9p hostshare rw,trans=virtio", "9p", "hostshare", "/mnt/9", "rw",
       "rw,trans=virtio", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.line);
    const auto m = parse_mountinfo_line(c.line);
    ASSERT_TRUE(m);
    EXPECT_EQ(m->type, c.type);
    EXPECT_EQ(m->source, c.source);
    EXPECT_EQ(m->mount_point, c.mount_point);
    EXPECT_EQ(m->mount_options, c.mount_options);
    EXPECT_EQ(m->super_options, c.super_options);
    EXPECT_EQ(m->network, c.network);
  }
  // Refused lines, in order: empty, cut off before the mount options, no "-" separator, and a type
  // with neither source nor super options after it.
  for (const char* bad : {"", "36 25 8:1 / /", "36 25 8:1 / / rw shared:1 ext4 /dev/sda1 rw",
                          "36 25 8:1 / / rw - ext4"}) {
    SCOPED_TRACE(bad);
    EXPECT_FALSE(parse_mountinfo_line(bad));
  }
}

TEST(MountInfo, PathGoesToTheDeepestMountByWholeComponents) {
  // The order of the lines matters: /mnt/a appears twice, and the later line is the mount that
  // hides the earlier one. The garbage line between them must be skipped without ending the
  // search.
  const std::string table =
      "1 0 8:1 / / rw - ext4 /dev/sda1 rw\n"
      "2 1 0:2 / /mnt/a rw - nfs s:/a rw\n"
      "3 1 0:3 / /mnt/ab rw - cifs //s/ab rw\n"
      "4 2 0:4 / /mnt/a/deep rw - tmpfs tmpfs rw\n"
      "garbage line\n"
      "5 2 0:5 / /mnt/a rw - fuse.sshfs u@s:/ rw\n";  // mounted over the first /mnt/a
  struct Case {
    const char* path;
    const char* type;
  };
  // "/mnt/abc" begins with the characters of "/mnt/ab" but is not below it, so it falls back to
  // "/". "/mnt/a/deep/f" stays on the tmpfs although the sshfs line comes later: depth decides
  // first, and line order only between equal mount points.
  for (const Case& c : {Case{"/", "ext4"}, Case{"/home/x", "ext4"}, Case{"/mnt/a", "fuse.sshfs"},
                        Case{"/mnt/a/x", "fuse.sshfs"}, Case{"/mnt/abc", "ext4"},
                        Case{"/mnt/ab/f", "cifs"}, Case{"/mnt/a/deep/f", "tmpfs"}}) {
    SCOPED_TRACE(c.path);
    const auto m = mount_for_path(table, c.path);
    ASSERT_TRUE(m);
    EXPECT_EQ(m->type, c.type);
  }
  EXPECT_FALSE(mount_for_path("", "/x"));
}

TEST(MountInfo, LiveTableNamesTheMountOfATemporaryDirectory) {
  testing::TempDir tmp;
  const auto m = mount_facts(tmp.path());
  ASSERT_TRUE(m);
  EXPECT_FALSE(m->type.empty());
  // Holds for a mount point of "/" too, where only the first character is compared.
  EXPECT_EQ(tmp.path().compare(0, m->mount_point.size(), m->mount_point), 0);
  EXPECT_FALSE(mount_facts(tmp.path() + "/absent"));
  // The only mount in this table is "/", so the directory must land on it whatever file system
  // really holds it.
  tmp.write("table", "1 0 0:9 / / rw - fuse.sshfs u@h:/ rw\n");
  const auto f = mount_facts(tmp.path(), tmp.file("table"));
  ASSERT_TRUE(f);
  EXPECT_EQ(f->type, "fuse.sshfs");
  EXPECT_TRUE(f->network);
}

}  // namespace
}  // namespace karvold::files
