#pragma once

#include <string>

#include "src/dlp/cap/ScanContext.h"

namespace cf {
class DlpAppServicesInterface;
}

namespace qvp {

// Progress of the data-at-rest job in hand.
struct SdrInfo {
  double progressPercent = 0.0;
};

// Runs the data-at-rest discovery jobs of the stored policy. This build runs no
// jobs: loading a policy and queueing file actions both fail.
class ScanJobManager {
 public:
  ScanJobManager(const char* folder, const char* policyHash, cf::ThreatCallback callback, void* userData,
                 bool startFlag, cf::DlpAppServicesInterface* services);
  ScanJobManager(const ScanJobManager&) = delete;
  ScanJobManager& operator=(const ScanJobManager&) = delete;

  bool loadPolicy(const char* policyHash, bool startFlag);
  bool queueFileActions(bool skipList);
  const SdrInfo& getSdrInfo() const { return sdrInfo_; }

 private:
  std::string folder_;
  std::string policyHash_;
  cf::ThreatCallback callback_;
  void* userData_;
  cf::DlpAppServicesInterface* services_;
  SdrInfo sdrInfo_;
};

}  // namespace qvp
