#include "src/dlp/cap/data_at_rest/ScanJobManager.h"

#include "src/util/Logger.h"

namespace qvp {

ScanJobManager::ScanJobManager(const char* folder, const char* policyHash, cf::ThreatCallback callback,
                               void* userData, bool startFlag, cf::DlpAppServicesInterface* services)
    : folder_(folder ? folder : ""),
      policyHash_(policyHash ? policyHash : ""),
      callback_(callback),
      userData_(userData),
      services_(services) {
  loadPolicy(policyHash, startFlag);
}

bool ScanJobManager::loadPolicy(const char* policyHash, bool startFlag) {
  (void)startFlag;
  policyHash_ = policyHash ? policyHash : "";
  QLOG_WARN("Data-at-rest policy %s not run: no data-at-rest job runner", policyHash_.c_str());
  return false;
}

bool ScanJobManager::queueFileActions(bool skipList) {
  (void)skipList;
  QLOG_WARN("Data-at-rest file actions not queued: no data-at-rest job runner");
  return false;
}

}  // namespace qvp
