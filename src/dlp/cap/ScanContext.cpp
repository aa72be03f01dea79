#include "src/dlp/cap/ScanContext.h"

#include "src/dlp/cap/DlpAppServicesInterface.h"
#include "src/dlp/cap/ScannerConfig.h"
#include "src/util/OptionsStore.h"

namespace cf {

ScanContext::ScanContext(const std::string& path, const PolicySet& policies, const ScannerConfig* config,
                         FileOperation operation, ThreatCallback callback, void* userData,
                         DlpAppServicesInterface* services, const ProcessInfo& process, const char* destination,
                         RizEzeEmailTransferInfo* emailInfo)
    : path(path),
      operation(operation),
      processName(process.name),
      destination(destination != nullptr ? destination : ""),
      policies(policies),
      config(config),
      callback(callback),
      userData(userData),
      services(services),
      emailInfo(emailInfo) {
  if (config != nullptr) loaded = config->loadedPoliciesFor(policies);
  if (services != nullptr) {
    const qvp::OptionsStore* options = services->getOptionsStore();
    if (options != nullptr) {
      stopWhenThresholdReached = options->getOptionInt("stop_when_threshold_reached", 0) == 1;
    }
  }
}

void ScanContext::markIncomplete(const std::string& reason) {
  if (incomplete) return;
  incomplete = true;
  incompleteReason = reason;
}

}  // namespace cf
