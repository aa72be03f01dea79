#pragma once

#include "app/NetInterfaces.h"

namespace qvp {

// Wi-Fi, modems and wired Ethernet through the system's network-setup tools.
// This build answers from DeviceControlStandIn and switches through
// NetInterfaces: every Wi-Fi interface or modem that is not yet in the state
// asked for is switched.
class NetworkSetupWrapper {
 public:
  // True when a wired Ethernet interface is up.
  bool getEthernetStatus() const;
  // Brings every Wi-Fi interface to `status`; always 0.
  int setStatusToAllWiFiInterfaces(InterfaceStatus status);
  // Switches every modem off (`disable`) or on.
  void setModemStatus(bool disable);
};

}  // namespace qvp
