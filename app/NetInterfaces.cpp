#include "app/NetInterfaces.h"

#include <errno.h>
#include <net/if.h>
#include <netinet/in.h>
#include <string.h>
#include <sys/socket.h>
#include <sys/sockio.h>
#include <unistd.h>

#include <algorithm>

#include "src/util/Logger.h"

namespace qvp {

namespace {

// The low capability bits that only real Ethernet hardware offers.
const int ETHERNET_CAPABILITIES = IFCAP_RXCSUM | IFCAP_TXCSUM | IFCAP_VLAN_MTU | IFCAP_VLAN_HWTAGGING;

// Names the interface in `request`; false when the name does not fit (15
// characters at most).
bool nameRequest(struct ifreq& request, const char* name) {
  memset(&request, 0, sizeof(request));
  if (strlen(name) >= sizeof(request.ifr_name)) return false;
  strncpy(request.ifr_name, name, sizeof(request.ifr_name) - 1);
  return true;
}

bool passesStatus(unsigned flags, InterfaceStatus status) {
  const bool upAndRunning = (flags & IFF_UP) != 0 && (flags & IFF_RUNNING) != 0;
  return upAndRunning ? status != INTERFACE_DOWN : status != INTERFACE_UP;
}

class DatagramSocket {
 public:
  DatagramSocket() : fd_(socket(AF_INET, SOCK_DGRAM, 0)) {}
  ~DatagramSocket() {
    if (fd_ >= 0) close(fd_);
  }
  DatagramSocket(const DatagramSocket&) = delete;
  DatagramSocket& operator=(const DatagramSocket&) = delete;
  int fd() const { return fd_; }

 private:
  int fd_;
};

std::vector<std::string> collect(bool ethernet, bool modems, bool wifi, InterfaceStatus status) {
  std::vector<std::string> names;
  iterate_network_interfaces(GetNetworkInterfaces{&names, ethernet, modems, wifi, status});
  return names;
}

}  // namespace

bool GetNetworkInterfaces::operator()(const struct ifaddrs* entry) const {
  if (entry->ifa_addr == nullptr) return true;
  const int family = entry->ifa_addr->sa_family;
  if (family != AF_INET && family != AF_INET6) return true;
  if ((entry->ifa_flags & (IFF_LOOPBACK | IFF_POINTOPOINT | IFF_PROMISC)) != 0) return true;
  if (!passesStatus(entry->ifa_flags, status)) return true;

  DatagramSocket socket;
  if (socket.fd() < 0) {
    QLOG_ERROR("Error to get socket");
    return true;
  }
  struct ifreq request;
  if (!nameRequest(request, entry->ifa_name) || ioctl(socket.fd(), SIOCGIFFUNCTIONALTYPE, &request) < 0) {
    QLOG_ERROR(" SIOCGIFFUNCTIONALTYPE is not defined in current sdk");
    return true;
  }
  bool collected = false;
  const int functionalType = request.ifr_functional_type;
  if ((wantEthernet || wantModems) && functionalType == IFRTYPE_FUNCTIONAL_WIRED) {
    if (!nameRequest(request, entry->ifa_name) || ioctl(socket.fd(), SIOCGIFCAP, &request) < 0) return true;
    if ((request.ifr_curcap & ETHERNET_CAPABILITIES) != 0) {
      if (wantEthernet) {
        QLOG_DEBUG("Interface '%s' is  wired Ethernet", entry->ifa_name);
        collected = true;
      }
    } else if (wantModems) {
      QLOG_DEBUG("Interface '%s' is  wired modem", entry->ifa_name);
      collected = true;
    }
  } else if (wantWifi && functionalType == IFRTYPE_FUNCTIONAL_WIFI_INFRA) {
    QLOG_DEBUG("Interface '%s' is  wireless", entry->ifa_name);
    collected = true;
  }
  // An interface has one entry per address.
  if (collected && std::find(out->begin(), out->end(), entry->ifa_name) == out->end()) {
    out->push_back(entry->ifa_name);
  }
  return true;
}

bool iterate_network_interfaces(GetNetworkInterfaces f) {
  struct ifaddrs* list = nullptr;
  if (getifaddrs(&list) != 0) {
    QLOG_ERROR("failed to get network interfaces, errno: %d", errno);
    return false;
  }
  for (const struct ifaddrs* entry = list; entry != nullptr; entry = entry->ifa_next) {
    if (!f(entry)) break;
  }
  freeifaddrs(list);
  return true;
}

std::vector<std::string> NetInterfaces::getInterestingInterfaces(InterfaceStatus status) {
  return collect(true, true, true, status);
}

int NetInterfaces::getUsbModems(std::vector<std::string>& out, InterfaceStatus status) {
  out = collect(false, true, false, status);
  return 0;
}

int NetInterfaces::getAirportNetworkInterfaces(std::vector<std::string>& out, InterfaceStatus status) {
  out = collect(false, false, true, status);
  return 0;
}

bool NetInterfaces::getEthernetStatus(InterfaceStatus status) { return !collect(true, false, false, status).empty(); }

bool NetInterfaces::setInterfaceStatus(const std::string& name, bool up) {
  DatagramSocket socket;
  if (socket.fd() < 0) {
    QLOG_ERROR("Error: error to get socket info");
    return false;
  }
  struct ifreq request;
  if (!nameRequest(request, name.c_str()) || ioctl(socket.fd(), SIOCGIFFLAGS, &request) < 0) {
    QLOG_ERROR("Error: error to get information about status");
    return false;
  }
  if (up) {
    request.ifr_flags |= IFF_UP;
  } else {
    request.ifr_flags &= ~IFF_UP;
  }
  if (ioctl(socket.fd(), SIOCSIFFLAGS, &request) < 0) {
    QLOG_ERROR("Error: error to get information about status");
    return false;
  }
  QLOG_DEBUG("The interface: '%s' was be %s", name.c_str(), up ? "enabled" : "disabled");
  return true;
}

}  // namespace qvp
