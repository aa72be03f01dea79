#include "src/base/QvpContext.h"

#include <algorithm>
#include <string>

#include "src/base/DaemonGlobals.h"
#include "src/util/InstanceIds.h"
#include "src/util/Logger.h"

namespace qvp {

QvpContext::QvpContext()
    : database_(options_.getDatabasePath(false)),
      devicesList_(database_, networkShares_),
      appServices_(*this),
      scannerConfig_(&appServices_) {}

QvpContext::~QvpContext() {
  QLOG_DEBUG("The QVP context is about to be destroyed.");
  // Closing the connection first ends a listener still waiting on it; the members
  // then go in reverse order of declaration.
  kextClient_.cleanup();
  // Deploy jobs use the device list and the events log, which are destroyed
  // before the rights list: end the jobs first.
  rightsList_.stopDeployQueue();
}

bool QvpContext::initialize() {
  if (!kextClient_.isConnected()) {
    QLOG_ERROR("Failed to connect to the kernel extension.");
    undoInitialize();
    return false;
  }
  if (!database_.isConnected()) {
    QLOG_ERROR("Failed to connect to the database.");
    undoInitialize();
    return false;
  }

  // Internal devices have no serial of their own: they take the computer's MAC.
  std::string mac;
  InstanceIds().getComputerMac(options_, mac);
  mac.erase(std::remove(mac.begin(), mac.end(), '-'), mac.end());
  g_generatedSerialNumberForInternalDevices = mac;

  if (!rightsList_.initialize(&database_, &kextClient_, &options_, &devicesList_, &eventsLog_, nullptr,
                              &scannerConfig_)) {
    QLOG_ERROR("Failed to load the list of rights");
  }
  rightsList_.deployRights(RightsList::DEPLOY_STARTUP);
  return true;
}

void QvpContext::undoInitialize() {
  kextClient_.cleanup();
  database_.dissconnect();
}

void QvpContext::wakeTheScanJobManager(const char* folder, const char* policyHash, bool queueActions,
                                       bool startFlag, bool requeueOnly) {
  (void)folder;
  (void)policyHash;
  (void)queueActions;
  (void)startFlag;
  (void)requeueOnly;
}

}  // namespace qvp
