#include "src/base/ReProvision.h"

#include "src/util/Logger.h"

namespace qvp {

bool qvpReProvision(const std::string& actions, QvpContext& context, const std::string* reply,
                    cf::SoapAdapter* adapter) {
  (void)actions;
  (void)context;
  (void)reply;
  (void)adapter;
  QLOG_WARN("Re-provisioning is not built yet");
  return false;
}

SdrPolicyFiles processContentAwareSdrPoliciy(const std::string* reply, const std::string& sdrHash,
                                             const std::string& sdrObjHash, const OptionsStore& options) {
  (void)reply;
  (void)sdrHash;
  (void)sdrObjHash;
  (void)options;
  SdrPolicyFiles files;
  files.failed = true;
  return files;
}

}  // namespace qvp
