#pragma once

#include <string>
#include <vector>

#include "app/NetInterfaces.h"
#include "src/util/SystemInfo.h"

namespace qvp {

// Wi-Fi, modems and wired Ethernet through the system's "networksetup" and
// "ifconfig" tools, for systems older than 10.13; from 10.13 on the Wi-Fi and
// modem operations go to NetInterfaces. Switching an interface always goes
// through NetInterfaces::setInterfaceStatus.
class NetworkSetupWrapper {
 public:
  // Reads the system version.
  NetworkSetupWrapper();

  // The modem services (their device names from 10.13 on) in `out`; the
  // status of "networksetup -listnetworkserviceorder" (0 = success).
  int getUsbModems(std::vector<std::string>& out);
  // The Wi-Fi devices in `out`; the status of the service-order command.
  int getAirportNetworkInterfaces(std::vector<std::string>& out);
  // True when a wired Ethernet device is connected (has an address or an
  // active link).
  bool getEthernetStatus();
  // Brings every Wi-Fi device to `status`; always 0.
  int setStatusToAllWiFiInterfaces(InterfaceStatus status);
  // Switches every modem off (`disable`) or on.
  void setModemStatus(bool disable);

 private:
  system_info::MacOSVersion version;
};

}  // namespace qvp
