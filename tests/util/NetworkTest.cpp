#include "src/util/Network.h"

#include <arpa/inet.h>
#include <dirent.h>
#include <grp.h>
#include <gtest/gtest.h>
#include <ifaddrs.h>
#include <net/if.h>
#include <netinet/in.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cstring>
#include <deque>
#include <fstream>
#include <set>
#include <string>
#include <vector>

#include "PlatformTestInterface.h"
#include "src/util/StringExplode.h"
#include "support/NetworkNamespace.h"
#include "support/TempRoot.h"

namespace {

using qvp::Network;
using qvp_test::TempRoot;

// Restores the system's interfaces and the 5 s pause when a test ends.
struct RegistryGuard {
  ~RegistryGuard() {
    qvp_platform::useSystemEthernetInterfaces();
    qvp::Network::setRetryWait(nullptr);
  }
};

int g_waits = 0;
unsigned g_waitedSeconds = 0;
bool countWait(unsigned seconds) {
  ++g_waits;
  g_waitedSeconds = seconds;
  return true;
}
bool plugInterfaceOnSecondWait(unsigned) {
  if (++g_waits == 2) qvp_platform::setEthernetInterfaces({"0a:1b:2c:3d:4e:5f"});
  return true;
}
// A wait that the daemon's stop cuts short at the third pause.
bool stopAtThirdWait(unsigned) { return ++g_waits < 3; }

// A tool stand-in that records its arguments in "<tool>.args", prints `output`
// and exits with `exitCode`.
void installTool(const TempRoot& root, const std::string& path, const std::string& output, int exitCode) {
  root.writeFile(path,
                 "#!/bin/sh\nfor a in \"$@\"; do printf '[%s]\\n' \"$a\"; done > \"$0.args\"\ncat <<'EOF'\n" + output +
                     "EOF\nexit " + std::to_string(exitCode) + "\n",
                 0755);
}

TEST(NetworkMac, PrimaryInterfaceAddressInLowerCaseJoinedByDashes) {
  RegistryGuard guard;
  qvp_platform::setEthernetInterfaces({"02:FC:00:0A:00:01", "aa:bb:cc:dd:ee:ff"});
  std::string mac;
  EXPECT_TRUE(Network::getMacAddress(mac));
  EXPECT_EQ(mac, "02-fc-00-0a-00-01");
}

TEST(NetworkMac, SystemInterfaceIsOneOfTheComputersHardwareAddresses) {
  RegistryGuard guard;
  std::set<std::string> addresses;
  if (DIR* folder = opendir("/sys/class/net")) {
    while (const dirent* entry = readdir(folder)) {
      std::ifstream file(std::string("/sys/class/net/") + entry->d_name + "/address");
      std::string address;
      if (std::getline(file, address) && address != "00:00:00:00:00:00") {
        for (char& c : address) c = c == ':' ? '-' : static_cast<char>(tolower(c));
        addresses.insert(address);
      }
    }
    closedir(folder);
  }
  if (addresses.empty()) GTEST_SKIP() << "no network interface with a hardware address";
  std::string mac;
  ASSERT_TRUE(Network::getMacAddress(mac));
  EXPECT_EQ(addresses.count(mac), 1u) << mac;
}

TEST(NetworkMac, NoInterfaceIsTriedTenTimesThenGivesUp) {
  TempRoot root;
  root.enableLog();
  RegistryGuard guard;
  qvp_platform::setEthernetInterfaces({});
  g_waits = 0;
  qvp::Network::setRetryWait(countWait);
  std::string mac = "stale";
  EXPECT_FALSE(Network::getMacAddress(mac));
  EXPECT_EQ(mac, "");
  EXPECT_EQ(g_waits, 9) << "a pause between attempts";
  EXPECT_EQ(g_waitedSeconds, 5u);
  const std::string log = root.logText();
  EXPECT_NE(log.find("getMacAddress - GetMACAddress returned 0x00000005"), std::string::npos) << log;
  EXPECT_NE(log.find("Trying to recover from error getting the MAC address"), std::string::npos);
}

// The daemon's stop ends the wait for an interface, and with it the attempts,
// instead of holding the start-up (and the stop behind it) for 50 s.
TEST(NetworkMac, AWaitCutShortEndsTheAttempts) {
  TempRoot root;
  root.enableLog();
  RegistryGuard guard;
  qvp_platform::setEthernetInterfaces({});
  g_waits = 0;
  qvp::Network::setRetryWait(stopAtThirdWait);
  std::string mac = "stale";
  EXPECT_FALSE(Network::getMacAddress(mac));
  EXPECT_EQ(mac, "");
  EXPECT_EQ(g_waits, 3);
  const std::string log = root.logText();
  size_t attempts = 0;
  for (size_t at = log.find("GetMACAddress returned"); at != std::string::npos;
       at = log.find("GetMACAddress returned", at + 1)) {
    ++attempts;
  }
  EXPECT_EQ(attempts, 3u) << log;
  EXPECT_NE(log.find("INFO   Stopped waiting for a network interface: the daemon stops"), std::string::npos) << log;
}

TEST(NetworkMac, InterfaceThatAppearsWhileWaitingIsUsed) {
  TempRoot root;
  root.enableLog();
  RegistryGuard guard;
  qvp_platform::setEthernetInterfaces({});
  g_waits = 0;
  qvp::Network::setRetryWait(plugInterfaceOnSecondWait);
  std::string mac;
  EXPECT_TRUE(Network::getMacAddress(mac));
  EXPECT_EQ(mac, "0a-1b-2c-3d-4e-5f");
  EXPECT_EQ(g_waits, 2);
  EXPECT_NE(root.logText().find("Recovered from error getting the MAC address"), std::string::npos);
}

TEST(NetworkMac, EmptyIteratorGivesKernFailureAndZeroBytes) {
  RegistryGuard guard;
  qvp_platform::setEthernetInterfaces({});
  io_iterator_t iterator = IO_OBJECT_NULL;
  ASSERT_EQ(Network::findEthernetInterfaces(&iterator), KERN_SUCCESS);
  unsigned char bytes[6] = {1, 2, 3, 4, 5, 6};
  EXPECT_EQ(Network::getMacAddress0(iterator, bytes), KERN_FAILURE);
  IOObjectRelease(iterator);
  for (unsigned char byte : bytes) EXPECT_EQ(byte, 0);
}

// Interface address lists as the system would give them.
class AddressList {
 public:
  AddressList& add(const char* interface, const char* address, unsigned flags = 0) {
    Node& node = nodes_.emplace_back();
    node.name = interface;
    node.flags = flags;
    if (strchr(address, ':') != nullptr) {
      auto* in6 = reinterpret_cast<sockaddr_in6*>(&node.storage);
      in6->sin6_family = AF_INET6;
      inet_pton(AF_INET6, address, &in6->sin6_addr);
    } else if (*address != '\0') {
      auto* in4 = reinterpret_cast<sockaddr_in*>(&node.storage);
      in4->sin_family = AF_INET;
      inet_pton(AF_INET, address, &in4->sin_addr);
    } else {
      node.storage.ss_family = AF_UNIX;
    }
    return *this;
  }
  const ifaddrs* list() {
    for (size_t i = 0; i < nodes_.size(); ++i) {
      Node& node = nodes_[i];
      node.entry = ifaddrs{};
      node.entry.ifa_name = const_cast<char*>(node.name.c_str());
      node.entry.ifa_flags = node.flags;
      node.entry.ifa_addr = reinterpret_cast<sockaddr*>(&node.storage);
      node.entry.ifa_next = i + 1 < nodes_.size() ? &nodes_[i + 1].entry : nullptr;
    }
    return nodes_.empty() ? nullptr : &nodes_.front().entry;
  }

 private:
  struct Node {
    std::string name;
    unsigned flags = 0;
    sockaddr_storage storage = {};
    ifaddrs entry = {};
  };
  std::deque<Node> nodes_;
};

// One address of an interface, with the interface's flags.
struct InterfaceAddress {
  const char* interface;
  const char* address;
  unsigned flags = 0;
};

TEST(NetworkIp, TunnelAddressesComeFirstThenIpv4ThenIpv6) {
  const struct {
    const char* name;
    std::vector<InterfaceAddress> interfaces;
    const char* primary;
    const char* all;
    bool result;
  } cases[] = {
      {"tunnel and ethernet", {{"en0", "192.168.1.5"}, {"utun0", "10.8.0.2"}}, "10.8.0.2", "10.8.0.2|192.168.1.5", true},
      {"tunnel only", {{"utun0", "10.8.0.2"}}, "10.8.0.2", "10.8.0.2", true},
      {"ipv6 only", {{"en0", "fe80::1"}, {"en1", "2001:db8::5"}}, "", "fe80::1|2001:db8::5", false},
      {"latest tunnel first",
       {{"utun0", "10.8.0.2"}, {"en0", "192.168.1.5"}, {"utun3", "10.9.0.3"}},
       "10.9.0.3",
       "10.9.0.3|10.8.0.2|192.168.1.5",
       true},
      {"loopback and other families skipped",
       {{"lo0", "127.0.0.1", IFF_LOOPBACK}, {"lo0", "::1", IFF_LOOPBACK}, {"en0", ""}, {"en0", "192.168.1.5"},
        {"en0", "fe80::2"}, {"en1", "172.16.0.9"}},
       "192.168.1.5",
       "192.168.1.5|172.16.0.9|fe80::2",
       true},
      {"loopback known by its flag, not its name",
       {{"lo", "127.0.0.1", IFF_UP | IFF_LOOPBACK}, {"lo", "::1", IFF_UP | IFF_LOOPBACK},
        {"eth0", "10.0.0.2", IFF_UP}, {"eth0", "fe80::3", IFF_UP}},
       "10.0.0.2",
       "10.0.0.2|fe80::3",
       true},
      {"loopback only", {{"lo", "127.0.0.1", IFF_LOOPBACK}, {"lo", "::1", IFF_LOOPBACK}}, "", "", false},
      {"nothing", {}, "", "", false},
  };
  for (const auto& c : cases) {
    AddressList addresses;
    for (const InterfaceAddress& item : c.interfaces) addresses.add(item.interface, item.address, item.flags);
    std::string primary = "stale";
    std::string all = "stale";
    EXPECT_EQ(qvp::detail::collectIpAddresses(addresses.list(), primary, all), c.result) << c.name;
    EXPECT_EQ(primary, c.primary) << c.name;
    EXPECT_EQ(all, c.all) << c.name;
  }
}

TEST(NetworkIp, SystemAddressesIncludeThePrimaryOne) {
  std::string primary;
  std::string all;
  if (!Network::getIpAddress(primary, all)) GTEST_SKIP() << "no IPv4 address";
  EXPECT_NE(all.find(primary), std::string::npos);
}

// Brings the namespace's own loopback up, as every running system has it, and
// checks that it holds 127.0.0.1 (and ::1 where IPv6 is on), the addresses the
// tests expect to be left out.
void bringLoopbackUp() {
  ASSERT_EQ(qvp_test::runIp({"link", "set", "lo", "up"}), 0);
  std::string addresses;
  ASSERT_EQ(qvp_test::runIp({"-o", "addr", "show", "dev", "lo"}, &addresses), 0);
  ASSERT_NE(addresses.find("inet 127.0.0.1/"), std::string::npos) << addresses;
}

TEST(NetworkIp, SystemLoopbackIsLeftOutOfTheHostsAddresses) {
  QVP_IN_NETWORK_NAMESPACE([] {
    bringLoopbackUp();
    ASSERT_TRUE(qvp_test::addRunningLink("qeth0", "qeth1", "10.0.0.2/24"));
    std::string primary;
    std::string all;
    EXPECT_TRUE(Network::getIpAddress(primary, all));
    EXPECT_EQ(primary, "10.0.0.2");
    const std::vector<std::string> addresses = utility::stringExplode(all, std::string("|"));
    EXPECT_EQ(addresses.front(), "10.0.0.2") << all;
    for (const char* loopback : {"127.0.0.1", "::1"}) {
      EXPECT_EQ(std::count(addresses.begin(), addresses.end(), loopback), 0) << loopback << " in " << all;
    }
  });
}

TEST(NetworkIp, SystemWithOnlyLoopbackHasNoAddress) {
  QVP_IN_NETWORK_NAMESPACE([] {
    bringLoopbackUp();
    std::string primary = "stale";
    std::string all = "stale";
    EXPECT_FALSE(Network::getIpAddress(primary, all));
    EXPECT_EQ(primary, "");
    EXPECT_EQ(all, "");
  });
}

TEST(NetworkSid, NameAndUserIdReachTheToolAsArguments) {
  TempRoot root;
  installTool(root, "/usr/bin/dsmemberutil", "  S-1-5-21-100-200-300-1001  \nsecond line\n", 0);
  std::string sid;
  const std::string name = "O'Brien \"x\" $(touch pwned)";
  EXPECT_TRUE(Network::getObjectSid(name.c_str(), 0, sid));
  EXPECT_EQ(sid, "S-1-5-21-100-200-300-1001");
  EXPECT_EQ(root.readFile("/usr/bin/dsmemberutil.args"), "[getsid]\n[-U]\n[" + name + "]\n");
  EXPECT_FALSE(root.exists("/pwned"));

  EXPECT_TRUE(Network::getObjectSid(nullptr, 501, sid));
  EXPECT_EQ(root.readFile("/usr/bin/dsmemberutil.args"), "[getsid]\n[-u]\n[501]\n");
}

TEST(NetworkSid, NoSidFound) {
  TempRoot root;
  root.enableLog();
  const struct {
    const char* name;
    const char* output;
    int exitCode;
  } cases[] = {
      {"not a SID", "no such user\n", 0},
      {"tool fails", "S-1-5-21-1\n", 1},
      {"no output", "", 0},
  };
  for (const auto& c : cases) {
    installTool(root, "/usr/bin/dsmemberutil", c.output, c.exitCode);
    std::string sid = "stale";
    EXPECT_FALSE(Network::getObjectSid("mac-mini", 0, sid)) << c.name;
    EXPECT_EQ(sid, "") << c.name;
  }
  std::string sid;
  EXPECT_FALSE(Network::getObjectSid(nullptr, 502, sid));
  EXPECT_NE(root.logText().find("Failed to get SID of: mac-mini or 0"), std::string::npos);
  EXPECT_NE(root.logText().find("Failed to get SID of:  or 502"), std::string::npos);
}

const char DSCONFIGAD_BOUND[] =
    "Active Directory Forest          = corp.example.com\n"
    "Active Directory Domain          = emea.corp.example.com\n"
    "Computer Account                 = mac-mini$\n";

TEST(NetworkDomain, BoundComputerGivesItsDomain) {
  TempRoot root;
  installTool(root, "/usr/sbin/dsconfigad", DSCONFIGAD_BOUND, 0);
  std::string workgroup;
  std::string domain = "stale";
  EXPECT_TRUE(Network::getWorkgroupOrDomain(workgroup, domain, 0));
  EXPECT_EQ(domain, "emea.corp.example.com");
  EXPECT_EQ(workgroup, "");
  EXPECT_EQ(root.readFile("/usr/sbin/dsconfigad.args"), "[-show]\n");
}

TEST(NetworkDomain, UnboundComputerIsInTheWorkgroup) {
  TempRoot root;
  installTool(root, "/usr/sbin/dsconfigad", "", 0);
  installTool(root, "/usr/bin/defaults", "cached.example.org\n", 0);
  std::string workgroup;
  std::string domain = "stale";
  EXPECT_TRUE(Network::getWorkgroupOrDomain(workgroup, domain, 0));
  EXPECT_EQ(workgroup, "WORKGROUP");
  EXPECT_EQ(domain, "");
  EXPECT_FALSE(root.exists("/usr/bin/defaults.args")) << "group 0 does not ask the domain cache";

  installTool(root, "/usr/sbin/dsconfigad", DSCONFIGAD_BOUND, 1);
  EXPECT_TRUE(Network::getWorkgroupOrDomain(workgroup, domain, 0));
  EXPECT_EQ(workgroup, "WORKGROUP") << "a failing tool's output is not used";
  EXPECT_EQ(domain, "");
}

TEST(NetworkDomain, KnownGroupReadsTheDomainCache) {
  const group* known = getgrnam("nogroup");
  if (known == nullptr) known = getgrnam("daemon");
  if (known == nullptr || known->gr_gid == 0) GTEST_SKIP() << "no suitable group";
  const gid_t gid = known->gr_gid;
  TempRoot root;
  installTool(root, "/usr/sbin/dsconfigad", "", 1);
  installTool(root, "/usr/bin/defaults", "  cached.example.org \n", 0);
  std::string workgroup;
  std::string domain;
  EXPECT_TRUE(Network::getWorkgroupOrDomain(workgroup, domain, gid));
  EXPECT_EQ(domain, "cached.example.org");
  EXPECT_EQ(workgroup, "");
  EXPECT_EQ(root.readFile("/usr/bin/defaults.args"),
            "[read]\n[" + root.path("/Library/Preferences/DirectoryService/ActiveDirectoryDomainCache") +
                "]\n[dnsRoot]\n");

  installTool(root, "/usr/bin/defaults", "", 1);
  EXPECT_TRUE(Network::getWorkgroupOrDomain(workgroup, domain, gid));
  EXPECT_EQ(workgroup, "WORKGROUP");
  EXPECT_EQ(domain, "");
}

TEST(NetworkDomain, UnknownGroupIsLogged) {
  const gid_t unknown = 54321;
  if (getgrgid(unknown) != nullptr) GTEST_SKIP() << "gid 54321 exists here";
  TempRoot root;
  root.enableLog();
  installTool(root, "/usr/sbin/dsconfigad", "", 0);
  installTool(root, "/usr/bin/defaults", "cached.example.org\n", 0);
  std::string workgroup;
  std::string domain;
  EXPECT_TRUE(Network::getWorkgroupOrDomain(workgroup, domain, unknown));
  EXPECT_EQ(workgroup, "WORKGROUP");
  EXPECT_EQ(domain, "");
  EXPECT_NE(root.logText().find("Failed to get group name for gid: 54321, errno: 0,"), std::string::npos)
      << root.logText();
}

TEST(NetworkComputerName, IsTheHostName) {
  char host[256] = {};
  ASSERT_EQ(gethostname(host, sizeof(host) - 1), 0);
  std::string name;
  EXPECT_EQ(Network::getComputerName(name), host[0] != '\0');
  EXPECT_EQ(name, host);
}

}  // namespace
