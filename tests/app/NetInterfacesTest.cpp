#include "app/NetInterfaces.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "support/NetworkNamespace.h"
#include "support/TempRoot.h"

namespace {

using qvp::INTERFACE_DOWN;
using qvp::INTERFACE_UP;
using qvp::NetInterfaces;

// Kinds of the links the tests make: functional type and capabilities, as the
// interface requests answer them. The peers of the veth pairs are of no kind.
const char INTERFACE_KINDS[] =
    "qeth0 2 0x3\n"
    "qmodem0 2 0\n"
    "qwifi0 3 0\n"
    "qeth1 0 0\n"
    "qmodem1 0 0\n"
    "qwifi1 0 0\n";

void writeKinds(const qvp_test::TempRoot& root) { root.writeFile(qvp_test::INTERFACE_KINDS_FILE, INTERFACE_KINDS); }

void addRunningLink(const std::string& name, const std::string& peer, const std::string& address) {
  ASSERT_TRUE(qvp_test::addRunningLink(name, peer, address)) << "ip link add " << name;
}

std::vector<std::string> sorted(std::vector<std::string> names) {
  std::sort(names.begin(), names.end());
  return names;
}

TEST(NetInterfaces, TheWalkCollectsEachKindAsAsked) {
  qvp_test::TempRoot root;
  writeKinds(root);
  QVP_IN_NETWORK_NAMESPACE([] {
    addRunningLink("qeth0", "qeth1", "10.71.0.1/24");
    addRunningLink("qmodem0", "qmodem1", "10.72.0.1/24");
    addRunningLink("qwifi0", "qwifi1", "10.73.0.1/24");

    EXPECT_EQ(sorted(NetInterfaces::getInterestingInterfaces(INTERFACE_UP)),
              (std::vector<std::string>{"qeth0", "qmodem0", "qwifi0"}));
    std::vector<std::string> names;
    EXPECT_EQ(NetInterfaces::getUsbModems(names, INTERFACE_UP), 0);
    EXPECT_EQ(names, std::vector<std::string>{"qmodem0"});
    EXPECT_EQ(NetInterfaces::getAirportNetworkInterfaces(names, INTERFACE_UP), 0);
    EXPECT_EQ(names, std::vector<std::string>{"qwifi0"});
    EXPECT_TRUE(NetInterfaces::getEthernetStatus(INTERFACE_UP));

    // A link that is down keeps its IPv4 address and moves to the other filter.
    ASSERT_EQ(qvp_test::runIp({"link", "set", "qwifi0", "down"}), 0);
    NetInterfaces::getAirportNetworkInterfaces(names, INTERFACE_UP);
    EXPECT_TRUE(names.empty());
    NetInterfaces::getAirportNetworkInterfaces(names, INTERFACE_DOWN);
    EXPECT_EQ(names, std::vector<std::string>{"qwifi0"});
    EXPECT_EQ(sorted(NetInterfaces::getInterestingInterfaces(static_cast<qvp::InterfaceStatus>(2))),
              (std::vector<std::string>{"qeth0", "qmodem0", "qwifi0"}));
    EXPECT_FALSE(NetInterfaces::getEthernetStatus(INTERFACE_DOWN));
  });
}

TEST(NetInterfaces, ALinkWithIpv4AndIpv6AddressesIsCollectedOnce) {
  qvp_test::TempRoot root;
  writeKinds(root);
  QVP_IN_NETWORK_NAMESPACE([] {
    addRunningLink("qeth0", "qeth1", "10.71.0.1/24");
    ASSERT_EQ(qvp_test::runIp({"-6", "addr", "add", "fd00:71::1/64", "dev", "qeth0", "nodad"}), 0);
    std::string addresses;
    qvp_test::runIp({"-o", "addr", "show", "dev", "qeth0"}, &addresses);
    ASSERT_NE(addresses.find("inet "), std::string::npos) << addresses;
    ASSERT_NE(addresses.find("inet6 fd00:71::1"), std::string::npos) << addresses;
    EXPECT_EQ(NetInterfaces::getInterestingInterfaces(INTERFACE_UP), std::vector<std::string>{"qeth0"});
  });
}

TEST(NetInterfaces, SwitchingIsSeenByTheSystem) {
  qvp_test::TempRoot root;
  QVP_IN_NETWORK_NAMESPACE([] {
    ASSERT_TRUE(qvp_test::addLinkPair("qeth0", "qeth1"));
    EXPECT_TRUE(NetInterfaces::setInterfaceStatus("qeth0", true));
    EXPECT_TRUE(qvp_test::linkIsUp("qeth0"));
    EXPECT_TRUE(NetInterfaces::setInterfaceStatus("qeth0", false));
    EXPECT_FALSE(qvp_test::linkIsUp("qeth0"));
    // Switching off a link that is already down still succeeds.
    EXPECT_TRUE(NetInterfaces::setInterfaceStatus("qeth0", false));
    EXPECT_FALSE(qvp_test::linkIsUp("qeth0"));
    EXPECT_FALSE(NetInterfaces::setInterfaceStatus("qvp-no-such", true));
  });
}

TEST(NetInterfaces, ANameLongerThanFifteenCharactersIsRefused) {
  qvp_test::TempRoot root;
  root.enableLog();
  QVP_IN_NETWORK_NAMESPACE([&root] {
    const std::string fifteen = "q23456789012345";
    ASSERT_TRUE(qvp_test::addLinkPair(fifteen, "qpeer"));
    EXPECT_TRUE(NetInterfaces::setInterfaceStatus(fifteen, true));
    EXPECT_TRUE(qvp_test::linkIsUp(fifteen));
    // One more character would be cut to the name of the existing link.
    EXPECT_FALSE(NetInterfaces::setInterfaceStatus(fifteen + "6", false));
    EXPECT_TRUE(qvp_test::linkIsUp(fifteen));
    EXPECT_NE(root.logText().find("Error: error to get information about status"), std::string::npos);
  });
}

}  // namespace
