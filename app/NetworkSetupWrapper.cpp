#include "app/NetworkSetupWrapper.h"

#include <strings.h>

#include "app/ListNetworkServiceOrderParser.h"
#include "src/util/Logger.h"
#include "src/util/PlatformRoot.h"
#include "src/util/ShellCommand.h"
#include "src/util/StringUtils.h"
#include "src/util/ToolOutputReaders.h"

namespace qvp {

namespace {

const char NETWORKSETUP[] = "/usr/sbin/networksetup";
const char IFCONFIG[] = "/sbin/ifconfig";
const char BLANKS[] = " \t";
const char WHITE_SPACE[] = " \t\r\n";

int runServiceOrder(ListNetworkServiceOrderParser& parser) {
  const std::string tool = platformPath(NETWORKSETUP);
  const char* const argv[] = {tool.c_str(), "-listnetworkserviceorder", nullptr};
  return runSynchronousCommand(argv, parser);
}

// Counts the lines of "ifconfig <device>" that show the device connected: an
// address ("inet", "inet6") or an active link.
struct ConnectedLinesCounter {
  unsigned count = 0;

  void operator()(const char* piece) {
    std::string line(piece);
    str::trimString(line, "\n\r");
    str::trimString(line, BLANKS);
    if (str::startsWith(line, "inet") || str::startsWith(line, "status: active")) ++count;
  }
};

enum AirportPower { AIRPORT_OFF = INTERFACE_DOWN, AIRPORT_ON = INTERFACE_UP, AIRPORT_UNKNOWN = -1 };

// Reads "networksetup -getairportpower <device>": the lines that name the device
// say "...: On" or "...: Off".
struct AirportPowerReader {
  std::string device;
  AirportPower power = AIRPORT_UNKNOWN;

  void operator()(const char* piece) {
    const std::string line(piece);
    if (line.find(device) == std::string::npos) return;
    const size_t colon = line.find(':');
    std::string value = colon == std::string::npos ? std::string() : line.substr(colon + 1);
    str::trimString(value, WHITE_SPACE);
    if (strncasecmp(value.c_str(), "On", 2) == 0) {
      power = AIRPORT_ON;
    } else if (strncasecmp(value.c_str(), "Off", 3) == 0) {
      power = AIRPORT_OFF;
    } else {
      std::string raw = line;
      str::trimString(raw, "\n");
      QLOG_ERROR("invalid value (%s) for airport power status.", raw.c_str());
      power = AIRPORT_UNKNOWN;
    }
  }
};

AirportPower airportPower(const std::string& device) {
  const std::string tool = platformPath(NETWORKSETUP);
  const char* const argv[] = {tool.c_str(), "-getairportpower", device.c_str(), nullptr};
  AirportPowerReader reader{device};
  runSynchronousCommand(argv, reader);
  return reader.power;
}

}  // namespace

NetworkSetupWrapper::NetworkSetupWrapper() : version(system_info::getMacOSVersion()) {}

int NetworkSetupWrapper::getUsbModems(std::vector<std::string>& out) {
  ListNetworkServiceOrderParser parser(false, false, true);
  const int status = runServiceOrder(parser);
  out = parser.modems;
  return status;
}

int NetworkSetupWrapper::getAirportNetworkInterfaces(std::vector<std::string>& out) {
  ListNetworkServiceOrderParser parser(true, false, false);
  const int status = runServiceOrder(parser);
  out = parser.interfaces;
  return status;
}

bool NetworkSetupWrapper::getEthernetStatus() {
  ListNetworkServiceOrderParser parser(false, true, false);
  if (runServiceOrder(parser) != 0) QLOG_ERROR("Failed to run command!");
  const std::string tool = platformPath(IFCONFIG);
  for (const std::string& device : parser.interfaces) {
    const char* const argv[] = {tool.c_str(), device.c_str(), nullptr};
    ConnectedLinesCounter counter;
    // A failing command is logged by the runner.
    if (runSynchronousCommand(argv, counter) == 0 && counter.count > 0) return true;
  }
  return false;
}

int NetworkSetupWrapper::setStatusToAllWiFiInterfaces(InterfaceStatus status) {
  const bool olderThanHighSierra = version < system_info::MAC_OSX_HIGH_SIERRA;
  std::vector<std::string> devices;
  if (olderThanHighSierra) {
    getAirportNetworkInterfaces(devices);
  } else {
    // Those up and running when switching off, the others when switching on.
    NetInterfaces::getAirportNetworkInterfaces(devices, status != INTERFACE_UP ? INTERFACE_UP : INTERFACE_DOWN);
  }
  for (const std::string& device : devices) {
    if (olderThanHighSierra && airportPower(device) == static_cast<AirportPower>(status)) continue;
    QLOG_DEBUG("Need to change interface '%s' status to '%d'", device.c_str(), static_cast<int>(status));
    NetInterfaces::setInterfaceStatus(device, status == INTERFACE_UP);
  }
  return 0;
}

void NetworkSetupWrapper::setModemStatus(bool disable) {
  if (!(version < system_info::MAC_OSX_HIGH_SIERRA)) {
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
    return;
  }
  std::vector<std::string> services;
  getUsbModems(services);
  const std::string tool = platformPath(NETWORKSETUP);
  for (const std::string& service : services) {
    const char* const query[] = {tool.c_str(), "getnetworkserviceenabled", service.c_str(), nullptr};
    detail::FirstLineReader state;
    if (runSynchronousCommand(query, state) != 0) continue;
    const char* wanted = disable ? "Enabled" : "Disabled";
    if (state.line != wanted) continue;
    if (disable) {
      QLOG_DEBUG("UsbModem '%s' is Enabled, we should disable it!", service.c_str());
    } else {
      QLOG_DEBUG("UsbModem '%s' is Disabled, we should enable it", service.c_str());
    }
    const char* const change[] = {tool.c_str(), "setnetworkserviceenabled", service.c_str(), disable ? "off" : "on",
                                  nullptr};
    runSynchronousCommand(change, NoopReader());
  }
}

}  // namespace qvp
