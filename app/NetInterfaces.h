#pragma once

#include <ifaddrs.h>

#include <string>
#include <vector>

namespace qvp {

// As a filter of interfaces: INTERFACE_DOWN keeps those that are not both up and
// running, INTERFACE_UP those that are, any other value all of them.
enum InterfaceStatus : int {
  INTERFACE_DOWN = 0,
  INTERFACE_UP = 1,
};

// Collects the names of the interfaces of the wanted kinds, each once, from the
// entries of the kernel's interface list. Wired interfaces with hardware
// capabilities are Ethernet, wired ones without them are modems (tethered
// phones and USB modems present themselves that way).
struct GetNetworkInterfaces {
  std::vector<std::string>* out;
  bool wantEthernet;
  bool wantModems;
  bool wantWifi;
  InterfaceStatus status;

  // Always true, so that every entry is seen.
  bool operator()(const struct ifaddrs* entry) const;
};

// Hands every entry of the kernel's interface list to `f`, in list order, until
// `f` returns false. False when the list cannot be read.
bool iterate_network_interfaces(GetNetworkInterfaces f);

// The network interfaces of the host, by kind, and switching one up or down.
class NetInterfaces {
 public:
  // Wired Ethernet, modems and Wi-Fi interfaces with `status`.
  static std::vector<std::string> getInterestingInterfaces(InterfaceStatus status);
  // 0; the modem interfaces with `status` in `out`.
  static int getUsbModems(std::vector<std::string>& out, InterfaceStatus status);
  // 0; the Wi-Fi interfaces with `status` in `out`.
  static int getAirportNetworkInterfaces(std::vector<std::string>& out, InterfaceStatus status);
  // True when some wired Ethernet interface has `status`.
  static bool getEthernetStatus(InterfaceStatus status);
  // True when the interface was switched (also when it already was in that state).
  static bool setInterfaceStatus(const std::string& name, bool up);
};

}  // namespace qvp
