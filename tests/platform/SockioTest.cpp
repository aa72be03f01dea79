// Several headers that answer ioctl requests are included together on purpose:
// each request must still reach the stand-in that knows it.
#include <sys/fsevents.h>
#include <sys/kern_control.h>
#include <sys/kern_event.h>
#include <sys/sockio.h>

#include <gtest/gtest.h>
#include <net/if.h>
#include <netinet/in.h>
#include <string.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <string>

#include "support/TempRoot.h"

namespace {

const char TABLE[] = "/var/run/qvp-network-interfaces";

struct InterfaceAnswer {
  int result;
  int error;
  int value;
};

InterfaceAnswer ask(unsigned long request, const char* name) {
  const int fd = socket(AF_INET, SOCK_DGRAM, 0);
  EXPECT_GE(fd, 0);
  struct ifreq interfaceRequest;
  memset(&interfaceRequest, 0, sizeof(interfaceRequest));
  strncpy(interfaceRequest.ifr_name, name, sizeof(interfaceRequest.ifr_name) - 1);
  errno = 0;
  InterfaceAnswer answer;
  answer.result = ioctl(fd, request, &interfaceRequest);
  answer.error = errno;
  answer.value = request == SIOCGIFCAP ? interfaceRequest.ifr_curcap : interfaceRequest.ifr_functional_type;
  close(fd);
  return answer;
}

TEST(InterfaceRequests, TheTableUnderTheRootNamesTypeAndCapabilities) {
  qvp_test::TempRoot root;
  root.writeFile(TABLE,
                 "# name type capabilities\n"
                 "en5 2 0x3\n"
                 "en8 2 0\n"
                 "en0   3   0\n");
  const struct {
    const char* name;
    int functionalType;
    int capabilities;
  } cases[] = {
      {"en5", IFRTYPE_FUNCTIONAL_WIRED, IFCAP_RXCSUM | IFCAP_TXCSUM},
      {"en8", IFRTYPE_FUNCTIONAL_WIRED, 0},
      {"en0", IFRTYPE_FUNCTIONAL_WIFI_INFRA, 0},
  };
  for (const auto& c : cases) {
    const InterfaceAnswer type = ask(SIOCGIFFUNCTIONALTYPE, c.name);
    EXPECT_EQ(type.result, 0) << c.name;
    EXPECT_EQ(type.value, c.functionalType) << c.name;
    const InterfaceAnswer capabilities = ask(SIOCGIFCAP, c.name);
    EXPECT_EQ(capabilities.result, 0) << c.name;
    EXPECT_EQ(capabilities.value, c.capabilities) << c.name;
  }
}

TEST(InterfaceRequests, WithoutATableEntryTheKernelsDeviceFolderDecides) {
  qvp_test::TempRoot root;
  root.writeFile(TABLE, "en5 2 0x3\n");
  root.writeFile("/sys/class/net/wlan0/wireless/.keep", "");
  root.writeFile("/sys/class/net/wlan0/address", "02:00:00:00:00:01\n");
  root.writeFile("/sys/class/net/wlp2s0/phy80211/name", "phy0\n");
  root.writeFile("/sys/class/net/lo/type", "772\n");
  root.writeFile("/sys/class/net/lo/address", "00:00:00:00:00:00\n");
  root.writeFile("/sys/class/net/eth0/type", "1\n");
  root.writeFile("/sys/class/net/eth0/address", "52:54:00:12:34:56\n");
  root.writeFile("/sys/class/net/tun0/type", "65534\n");
  root.writeFile("/sys/class/net/tun0/address", "\n");
  const struct {
    const char* name;
    int functionalType;
    int capabilities;
  } cases[] = {
      {"wlan0", IFRTYPE_FUNCTIONAL_WIFI_INFRA, 0},
      {"wlp2s0", IFRTYPE_FUNCTIONAL_WIFI_INFRA, 0},
      {"lo", IFRTYPE_FUNCTIONAL_LOOPBACK, 0},
      {"eth0", IFRTYPE_FUNCTIONAL_WIRED, IFCAP_RXCSUM | IFCAP_TXCSUM},
      {"tun0", IFRTYPE_FUNCTIONAL_UNKNOWN, 0},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(ask(SIOCGIFFUNCTIONALTYPE, c.name).value, c.functionalType) << c.name;
    EXPECT_EQ(ask(SIOCGIFCAP, c.name).value, c.capabilities) << c.name;
  }
}

TEST(InterfaceRequests, AnInterfaceNamedNowhereIsNotFound) {
  qvp_test::TempRoot root;
  root.writeFile(TABLE, "en5 2 0x3\n");
  for (const char* name : {"en6", "", ".."}) {
    const InterfaceAnswer answer = ask(SIOCGIFFUNCTIONALTYPE, name);
    EXPECT_EQ(answer.result, -1) << name;
    EXPECT_EQ(answer.error, ENXIO) << name;
  }
  EXPECT_EQ(ask(SIOCGIFCAP, "en6").error, ENXIO);
}

TEST(InterfaceRequests, OtherRequestsAreTheSystemsOwn) {
  qvp_test::TempRoot root;
  // The loopback interface exists in every network namespace.
  const InterfaceAnswer flags = ask(SIOCGIFFLAGS, "lo");
  EXPECT_EQ(flags.result, 0);
  const InterfaceAnswer missing = ask(SIOCGIFFLAGS, "qvp-no-such");
  EXPECT_EQ(missing.result, -1);
  EXPECT_EQ(missing.error, ENODEV);
  // A request of another stand-in still reaches it: CTLIOCGINFO on an ordinary
  // socket is refused by the kernel-control stand-in, not answered as a
  // functional type.
  const int fd = socket(AF_INET, SOCK_DGRAM, 0);
  struct ctl_info info;
  memset(&info, 0, sizeof(info));
  EXPECT_EQ(ioctl(fd, CTLIOCGINFO, &info), -1);
  EXPECT_EQ(errno, ENOTTY);
  close(fd);
  EXPECT_EQ(ioctl(-1, SIOCGIFFUNCTIONALTYPE, nullptr), -1);
  EXPECT_EQ(errno, EBADF);
}

}  // namespace
