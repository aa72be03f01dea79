#include "app/ListNetworkServiceOrderParser.h"

#include <cctype>
#include <cstdio>

#include "src/util/Logger.h"
#include "src/util/StringUtils.h"

namespace qvp {

namespace {

const char WHITE_SPACE[] = " \t\r\n";

// The text after `label` (searched from `from`) up to the next ',' or ')',
// trimmed; empty when the label is missing. `end` is set past the value.
std::string labelledValue(const std::string& line, const char* label, size_t from, size_t& end) {
  end = from;
  const size_t at = line.find(label, from);
  if (at == std::string::npos) return std::string();
  const size_t start = at + std::char_traits<char>::length(label);
  end = line.find_first_of(",)", start);
  if (end == std::string::npos) end = line.size();
  std::string value = line.substr(start, end - start);
  str::trimString(value, WHITE_SPACE);
  return value;
}

std::string lowerCase(std::string text) {
  for (char& c : text) c = static_cast<char>(tolower(static_cast<unsigned char>(c)));
  return text;
}

// "en" followed by a number, as the built-in and USB network devices are named.
bool isEnDevice(const std::string& deviceKey) {
  int number = 0;
  return sscanf(deviceKey.c_str(), "en%d", &number) == 1;
}

// A port such as "USB 10/100/1000 LAN" with nothing after it; the key ends in '-'.
bool isUsbLanPort(const std::string& portKey) {
  int speeds[3];
  char after = 0;
  return sscanf(portKey.c_str(), "usb %d/%d/%d lan%c", &speeds[0], &speeds[1], &speeds[2], &after) == 4 &&
         after == '-';
}

}  // namespace

ListNetworkServiceOrderParser::ListNetworkServiceOrderParser(bool wantWifi, bool wantEthernet, bool wantModems)
    : wantWifi_(wantWifi),
      wantEthernet_(wantEthernet),
      wantModems_(wantModems),
      version_(system_info::getMacOSVersion()) {}

void ListNetworkServiceOrderParser::operator()(const char* piece) {
  std::string line(piece);
  while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) line.pop_back();
  size_t portEnd = 0;
  size_t deviceEnd = 0;
  const std::string port = labelledValue(line, "Hardware Port:", 0, portEnd);
  const std::string device = port.empty() ? std::string() : labelledValue(line, "Device:", portEnd, deviceEnd);
  if (!port.empty() && !device.empty()) {
    readPort(port, device);
    return;
  }
  serviceName_.clear();
  const size_t nameStart = line.find(") ");
  if (str::startsWith(line, "(") && nameStart != std::string::npos) {
    serviceName_ = line.substr(nameStart + 2);
    str::trimString(serviceName_, WHITE_SPACE);
  }
}

void ListNetworkServiceOrderParser::readPort(const std::string& port, const std::string& device) {
  const std::string portKey = lowerCase(port + "-");
  const std::string deviceKey = lowerCase(device);
  if (wantModems_) {
    for (const char* phone : {"Android", "Nexus", "iPhone", "iPad"}) {
      if (serviceName_.find(phone) != std::string::npos) {
        addModem(device);
        break;
      }
    }
    if (str::startsWith(portKey, "huawei") && isEnDevice(deviceKey)) {
      QLOG_INFO("Add another ethernet interface (huawei) %s", serviceName_.c_str());
      addModem(device);
    }
  }
  if (wantWifi_ && (str::startsWith(port, "AirPort") || str::startsWith(port, "Wi-Fi"))) interfaces.push_back(device);
  if (wantEthernet_) {
    if (port.find("Ethernet") != std::string::npos || port.find("USB-C LAN") != std::string::npos) {
      interfaces.push_back(device);
    } else if (isUsbLanPort(portKey) && isEnDevice(deviceKey)) {
      interfaces.push_back(device);
    }
  }
}

void ListNetworkServiceOrderParser::addModem(const std::string& device) {
  modems.push_back(version_ < system_info::MAC_OSX_HIGH_SIERRA ? serviceName_ : device);
}

}  // namespace qvp
