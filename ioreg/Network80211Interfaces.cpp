// The Wi-Fi interfaces of the computer as device lines. Part of qvp::Network
// (src/util/Network.h), kept with the I/O-registry helpers because it reads
// through them and builds device lines, which the base layer does not know.

#include <IOKit/IOKitLib.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <sstream>
#include <string>
#include <vector>

#include "app/DeviceString.h"
#include "ioreg/IoRegUtil.h"
#include "ioreg/IoServiceAutoReleaser.h"
#include "src/util/Logger.h"
#include "src/util/Network.h"

namespace qvp {

namespace {

const char VENDOR_ID_PREFIX[] = "vendorid:";
const char DEVICE_ID_PREFIX[] = "deviceid:";
// A MAC text shorter than this holds no address.
const size_t MIN_MAC_TEXT_LENGTH = 4;

bool startsWith(const std::string& line, const char* prefix) { return line.compare(0, strlen(prefix), prefix) == 0; }

// The ids in the lines of "IO80211HardwareVersion"; each stays 0 when absent.
void readHardwareIds(io_registry_entry_t interface, unsigned& vendorId, unsigned& deviceId) {
  vendorId = 0;
  deviceId = 0;
  std::string version;
  if (!ioreg::getStringProperty(interface, "IO80211HardwareVersion", version, false)) return;
  std::istringstream lines(version);
  std::string line;
  while (std::getline(lines, line)) {
    if (startsWith(line, VENDOR_ID_PREFIX)) {
      vendorId = static_cast<unsigned>(strtoul(line.c_str() + strlen(VENDOR_ID_PREFIX), nullptr, 0));
    } else if (startsWith(line, DEVICE_ID_PREFIX)) {
      deviceId = static_cast<unsigned>(strtoul(line.c_str() + strlen(DEVICE_ID_PREFIX), nullptr, 0));
    }
  }
}

std::string macText(const std::string& bytes) {
  std::string text;
  for (unsigned char byte : bytes) {
    char pair[3];
    snprintf(pair, sizeof(pair), "%02x", byte);
    if (!text.empty()) text += '-';
    text += pair;
  }
  return text;
}

void addInterfaceLine(io_registry_entry_t interface, std::vector<DeviceString>& lines) {
  unsigned vendorId = 0;
  unsigned deviceId = 0;
  readHardwareIds(interface, vendorId, deviceId);

  io_registry_entry_t parent = IO_OBJECT_NULL;
  const kern_return_t result = IORegistryEntryGetParentEntry(interface, kIOServicePlane, &parent);
  if (result != KERN_SUCCESS) {
    QLOG_ERROR("IORegistryEntryGetParentEntry returned 0x%08X", static_cast<unsigned>(result));
    return;
  }
  ioreg::IoServiceAutoReleaser controller(parent);
  std::string vendor;
  std::string model;
  std::string address;
  ioreg::getStringProperty(controller.get(), "IOVendor", vendor, false);
  ioreg::getStringProperty(controller.get(), "IOModel", model, false);
  ioreg::getDataProperty(controller.get(), "IOMACAddress", address, false);
  const std::string mac = macText(address);
  if (mac.length() < MIN_MAC_TEXT_LENGTH) {
    QLOG_WARN("Skipping invalid WiFi: %x,%x,'%s' (%s/%s)", vendorId, deviceId, mac.c_str(), vendor.c_str(),
              model.c_str());
    return;
  }
  const DeviceString line(DEVICE_TYPE_WIFI, vendorId, deviceId, mac.c_str(), vendor.c_str(), model.c_str(),
                          DEVICE_RIGHT_ALLOW, "");
  // A refused line (a name that would break the fields) was logged by DeviceString.
  if (line.empty()) return;
  lines.push_back(line);
  QLOG_DEBUG("WiFi device: %x,%x,'%s' (%s/%s)", vendorId, deviceId, mac.c_str(), vendor.c_str(), model.c_str());
}

}  // namespace

bool Network::find80211NetworkInterfaces(std::vector<DeviceString>& lines) {
  mach_port_t masterPort = MACH_PORT_NULL;
  kern_return_t result = IOMasterPort(MACH_PORT_NULL, &masterPort);
  if (result != KERN_SUCCESS) {
    QLOG_ERROR("IOMasterPort returned 0x%08x", static_cast<unsigned>(result));
    return false;
  }
  CFMutableDictionaryRef matching = IOServiceMatching("IO80211Interface");
  if (matching == nullptr) {
    QLOG_ERROR("IOServiceMatching returned a NULL dictionary.");
    return false;
  }
  io_iterator_t iterator = IO_OBJECT_NULL;
  result = IOServiceGetMatchingServices(masterPort, matching, &iterator);
  if (result != KERN_SUCCESS) {
    QLOG_ERROR("IOServiceGetMatchingServices returned 0x%08X", static_cast<unsigned>(result));
    return false;
  }
  ioreg::IoServiceAutoReleaser interfaces(iterator);
  while (io_object_t next = IOIteratorNext(interfaces.get())) {
    ioreg::IoServiceAutoReleaser interface(next);
    addInterfaceLine(interface.get(), lines);
  }
  return true;
}

}  // namespace qvp
