#pragma once

#include <string>
#include <vector>

namespace qvp {

// As a filter of interfaces: INTERFACE_DOWN keeps those that are not both up and
// running, INTERFACE_UP those that are, any other value all of them.
enum InterfaceStatus : int {
  INTERFACE_DOWN = 0,
  INTERFACE_UP = 1,
};

// The network interfaces of the host, by kind, and switching one up or down.
// This build answers from DeviceControlStandIn: it sees no interface of the host
// and switches none.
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
  // True when the interface was switched.
  static bool setInterfaceStatus(const std::string& name, bool up);
};

}  // namespace qvp
