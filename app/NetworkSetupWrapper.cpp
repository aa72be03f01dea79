#include "app/NetworkSetupWrapper.h"

#include <string>
#include <vector>

#include "app/DeviceControlStandIn.h"
#include "src/util/Logger.h"

namespace qvp {

bool NetworkSetupWrapper::getEthernetStatus() const { return NetInterfaces::getEthernetStatus(INTERFACE_UP); }

int NetworkSetupWrapper::setStatusToAllWiFiInterfaces(InterfaceStatus status) {
  DeviceControlStandIn::instance().record(std::string("setStatusToAllWiFiInterfaces ") +
                                          (status == INTERFACE_UP ? "on" : "off"));
  std::vector<std::string> devices;
  NetInterfaces::getAirportNetworkInterfaces(devices, status == INTERFACE_UP ? INTERFACE_DOWN : INTERFACE_UP);
  for (const std::string& device : devices) {
    QLOG_DEBUG("Need to change interface '%s' status to '%d'", device.c_str(), static_cast<int>(status));
    NetInterfaces::setInterfaceStatus(device, status == INTERFACE_UP);
  }
  return 0;
}

void NetworkSetupWrapper::setModemStatus(bool disable) {
  DeviceControlStandIn::instance().record(std::string("setModemStatus ") + (disable ? "off" : "on"));
  std::vector<std::string> devices;
  NetInterfaces::getUsbModems(devices, disable ? INTERFACE_UP : INTERFACE_DOWN);
  for (const std::string& device : devices) {
    if (disable) {
      QLOG_DEBUG("UsbModem '%s' is Enabled, we should disable it!", device.c_str());
    } else {
      QLOG_DEBUG("UsbModem '%s' is Disabled, we should enable it", device.c_str());
    }
    NetInterfaces::setInterfaceStatus(device, !disable);
  }
}

}  // namespace qvp
