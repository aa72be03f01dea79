#include "src/base/QvpContext.h"

#include "src/util/Logger.h"

namespace qvp {

QvpContext::QvpContext()
    : database_(options_.getDatabasePath(false)),
      devicesList_(database_, networkShares_),
      appServices_(*this),
      scannerConfig_(&appServices_) {}

QvpContext::~QvpContext() { QLOG_DEBUG("The QVP context is about to be destroyed."); }

bool QvpContext::initialize() { return true; }

void QvpContext::wakeTheScanJobManager(const char* folder, const char* policyHash, bool queueActions,
                                       bool startFlag, bool requeueOnly) {
  (void)folder;
  (void)policyHash;
  (void)queueActions;
  (void)startFlag;
  (void)requeueOnly;
}

}  // namespace qvp
