#include "app/NetInterfaces.h"

#include "app/DeviceControlStandIn.h"
#include "src/util/Logger.h"

namespace qvp {

namespace {

bool passes(bool up, InterfaceStatus status) {
  if (status == INTERFACE_UP) return up;
  if (status == INTERFACE_DOWN) return !up;
  return true;
}

std::vector<std::string> interfacesOf(bool ethernet, bool modems, bool wifi, InterfaceStatus status) {
  std::vector<std::string> names;
  for (const DeviceControlStandIn::Interface& item : DeviceControlStandIn::instance().interfaces()) {
    const bool wanted = (ethernet && item.kind == DeviceControlStandIn::ETHERNET) ||
                        (modems && item.kind == DeviceControlStandIn::MODEM) ||
                        (wifi && item.kind == DeviceControlStandIn::WIFI);
    if (wanted && passes(item.up, status)) names.push_back(item.name);
  }
  return names;
}

}  // namespace

std::vector<std::string> NetInterfaces::getInterestingInterfaces(InterfaceStatus status) {
  return interfacesOf(true, true, true, status);
}

int NetInterfaces::getUsbModems(std::vector<std::string>& out, InterfaceStatus status) {
  out = interfacesOf(false, true, false, status);
  return 0;
}

int NetInterfaces::getAirportNetworkInterfaces(std::vector<std::string>& out, InterfaceStatus status) {
  out = interfacesOf(false, false, true, status);
  return 0;
}

bool NetInterfaces::getEthernetStatus(InterfaceStatus status) { return !interfacesOf(true, false, false, status).empty(); }

bool NetInterfaces::setInterfaceStatus(const std::string& name, bool up) {
  DeviceControlStandIn& host = DeviceControlStandIn::instance();
  host.record("setInterfaceStatus " + name + (up ? " on" : " off"));
  if (!host.switchInterface(name, up)) {
    QLOG_ERROR("Error: error to get information about status");
    return false;
  }
  QLOG_DEBUG("The interface: '%s' was be %s", name.c_str(), up ? "enabled" : "disabled");
  return true;
}

}  // namespace qvp
