#pragma once

#include <string>

namespace cf {

class DlpAppServicesInterface;
class ProcessMonitor;

// The loaded content policies. This build loads none: loading a stored policy
// file fails, so no policy asks for network shares to be scanned.
class ScannerConfig {
 public:
  explicit ScannerConfig(DlpAppServicesInterface* services) : services_(services) {}

  // Remembers the path for reload(); false: no policy is loaded from it.
  bool loadConfig(const char* path, bool flag, ProcessMonitor* monitor);
  // Loads the last policy file again; false, with an ERROR, when none was ever
  // asked for.
  bool reload();

  bool shouldScanNetworkShares() const { return false; }
  DlpAppServicesInterface* services() const { return services_; }

 private:
  DlpAppServicesInterface* services_;
  std::string lastPath_;
};

}  // namespace cf
