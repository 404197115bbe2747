// Host and link facts: the server in a mount source, the route to it and the
// interface's speed, read from fixture trees.
#include "files/host_facts.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/utsname.h>

#include <filesystem>

#include "support/temp_dir.hpp"

namespace karvold::files {
namespace {

TEST(HostFacts, NamesThisMachine) {
  const HostFacts h = host_facts();
  utsname u{};
  ASSERT_EQ(::uname(&u), 0);
  EXPECT_EQ(h.host, u.nodename);
  EXPECT_EQ(h.sysname, u.sysname);
  EXPECT_EQ(h.release, u.release);
  EXPECT_EQ(h.machine, u.machine);
}

TEST(LinkFacts, ServerOfMountSources) {
  struct Case {
    const char* source;
    std::optional<std::string> server;
  };
  for (const Case& c :
       {Case{"fs1:/export", "fs1"}, Case{"10.0.0.7:/x", "10.0.0.7"}, Case{"user@fs2:/srv", "fs2"},
        Case{"user@fs2:", "fs2"}, Case{"[fd00::1]:/e", "fd00::1"}, Case{"//fs3/share", "fs3"},
        Case{"//fs3", "fs3"}, Case{"/dev/sda1", std::nullopt}, Case{"smbnetfs", std::nullopt},
        Case{"tmpfs", std::nullopt}, Case{":/x", std::nullopt}, Case{"//", std::nullopt}}) {
    SCOPED_TRACE(c.source);
    EXPECT_EQ(server_of_source(c.source), c.server);
  }
}

// A fixture tree: routes, interfaces, /etc/hosts.
class LinkTree : public ::testing::Test {
 protected:
  void SetUp() override {
    put("proc/net/route",
        "Iface\tDestination\tGateway \tFlags\tRefCnt\tUse\tMetric\tMask\t\tMTU\tWindow\tIRTT\n"
        // default via wlan0 (metric 600) and eth0 (metric 100)
        "wlan0\t00000000\t0101A8C0\t0003\t0\t0\t600\t00000000\t0\t0\t0\n"
        "eth0\t00000000\t0100000A\t0003\t0\t0\t100\t00000000\t0\t0\t0\n"
        // 10.0.0.0/8 on eth0, 10.1.0.0/16 on veth0, 10.2.0.0/16 down on eth1
        "eth0\t0000000A\t00000000\t0001\t0\t0\t0\t000000FF\t0\t0\t0\n"
        "veth0\t0000010A\t00000000\t0001\t0\t0\t0\t0000FFFF\t0\t0\t0\n"
        "eth1\t0000020A\t00000000\t0000\t0\t0\t0\t0000FFFF\t0\t0\t0\n"
        // 10.4.0.0/16 on the bridge br0
        "br0\t0000040A\t00000000\t0001\t0\t0\t0\t0000FFFF\t0\t0\t0\n");
    put("sys/class/net/eth0/speed", "1000\n");
    put("sys/class/net/wlan0/speed", "-1\n");
    put("sys/class/net/veth0/speed", "10000\n");
    put("sys/devices/virtual/net/veth0/type", "1\n");
    put("sys/class/net/br0/speed", "-1\n");
    put("sys/devices/virtual/net/br0/type", "1\n");
    put("etc/hosts", "127.0.0.1 localhost\n# 10.9.9.9 fs1\n10.1.2.3  fs1 fs1.example\n");
  }
  void put(const std::string& rel, const std::string& text) {
    std::filesystem::create_directories(std::filesystem::path(tmp.file(rel)).parent_path());
    tmp.write(rel, text);
  }
  MountFacts mount(const char* type, const char* source) {
    MountFacts m;
    m.type = type;
    m.source = source;
    m.network = is_network_type(type);
    return m;
  }
  testing::TempDir tmp;
};

TEST_F(LinkTree, RouteAndSpeed) {
  struct Case {
    const char* type;
    const char* source;
    std::optional<std::string> interface;
    std::optional<int> speed;
    bool nominal = false;  // a virtual device's speed
  };
  for (const Case& c : {
           Case{"nfs4", "10.3.4.5:/e", "eth0", 1000},                // 10/8 beats the default
           Case{"nfs4", "192.0.2.1:/e", "eth0", 1000},               // default, lower metric
           Case{"cifs", "//10.1.0.9/s", "veth0", 10000, true},       // virtual: nominal speed
           Case{"nfs", "10.2.0.1:/e", "eth0", 1000},                 // the down route is not taken
           Case{"fuse.sshfs", "u@fs1:/srv", "veth0", 10000, true},   // name from etc/hosts
           Case{"fuse.sshfs", "u@10.4.0.3:/", "br0", std::nullopt},  // a bridge without ports
           Case{"fuse.sshfs", "u@localhost:", "lo", std::nullopt},
           Case{"fuse.sshfs", "u@127.0.0.2:/", "lo", std::nullopt},
           Case{"nfs", "nowhere.example:/e", std::nullopt, std::nullopt},  // no DNS look-up
           Case{"ext4", "/dev/sda1", std::nullopt, std::nullopt},
       }) {
    SCOPED_TRACE(c.source);
    const LinkFacts l = link_facts(mount(c.type, c.source), tmp.path());
    EXPECT_EQ(l.interface, c.interface);
    EXPECT_EQ(l.speed_mbit, c.speed);
    EXPECT_EQ(l.nominal, c.nominal);
    // The note says why the speed is unknown, or that it is nominal.
    EXPECT_EQ(l.note.empty(), c.speed.has_value() && !c.nominal) << l.note;
    if (c.nominal) {
      EXPECT_NE(l.note.find("virtual device"), std::string::npos) << l.note;
    }
  }
  EXPECT_EQ(interface_speed("wlan0", tmp.path()), std::nullopt);  // -1: link down
  EXPECT_TRUE(is_virtual_interface("veth0", tmp.path()));
  EXPECT_FALSE(is_virtual_interface("eth0", tmp.path()));
  EXPECT_EQ(interface_speed("absent", tmp.path()), std::nullopt);
  EXPECT_EQ(interface_speed("../../../etc", tmp.path()), std::nullopt);
}

}  // namespace
}  // namespace karvold::files
