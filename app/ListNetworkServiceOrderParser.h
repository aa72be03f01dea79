#pragma once

#include <string>
#include <vector>

#include "src/util/SystemInfo.h"

namespace qvp {

// Reads the output of "networksetup -listnetworkserviceorder" one line at a time
// and collects the devices (and modem services) of the kinds it was built for. A
// service's numbered name line ("(2) iPhone USB") applies to the hardware-port
// line that follows it ("(Hardware Port: iPhone USB, Device: en8)").
class ListNetworkServiceOrderParser {
 public:
  ListNetworkServiceOrderParser(bool wantWifi, bool wantEthernet, bool wantModems);

  void operator()(const char* line);

  // Device names of the Wi-Fi or Ethernet services found.
  std::vector<std::string> interfaces;
  // Modems found: their service names before 10.13, their device names from 10.13 on.
  std::vector<std::string> modems;

 private:
  void readPort(const std::string& port, const std::string& device);
  void addModem(const std::string& device);

  bool wantWifi_;
  bool wantEthernet_;
  bool wantModems_;
  std::string serviceName_;
  system_info::MacOSVersion version_;
};

}  // namespace qvp
