#pragma once

namespace cf {

class DlpAppServicesInterface;

// The loaded content policies. This build loads none, so no policy asks for
// network shares to be scanned.
class ScannerConfig {
 public:
  explicit ScannerConfig(DlpAppServicesInterface* services) : services_(services) {}
  bool shouldScanNetworkShares() const { return false; }
  DlpAppServicesInterface* services() const { return services_; }

 private:
  DlpAppServicesInterface* services_;
};

}  // namespace cf
