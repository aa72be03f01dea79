#pragma once

#include <memory>

#include "app/BluetoothMonitor.h"
#include "app/DeviceStatusChecker.h"
#include "app/DevicesList.h"
#include "app/NetworkShareManager.h"
#include "app/QvpDlpAppServices.h"
#include "ioreg/AppleIDevices.h"
#include "kext/QvpKextClient.h"
#include "src/base/EventsLog.h"
#include "src/base/FileWhiteList.h"
#include "src/base/LogsUpload.h"
#include "src/base/RightsList.h"
#include "src/base/StateMachine.h"
#include "src/db/DbConnection.h"
#include "src/dlp/cap/CapScannersPool.h"
#include "src/dlp/cap/ScannerConfig.h"
#include "src/util/NonCopyable.h"
#include "src/util/OptionsStore.h"

namespace qvp {

// The one agent context: owns every long-lived component of the daemon. Members
// are built in declaration order and destroyed in reverse; a member handed to
// another's constructor is therefore declared before it. The context has no lock
// of its own: each member locks itself.
class QvpContext : NonCopyable {
 public:
  QvpContext();
  ~QvpContext();

  // Connects what the daemon cannot run without (the storage-filter kernel
  // extension and the main database), then loads and deploys the rights. False,
  // with what it made undone, when the daemon must not run.
  bool initialize();

  // Creates or drives the data-at-rest job manager; this build runs no jobs.
  void wakeTheScanJobManager(const char* folder, const char* policyHash, bool queueActions, bool startFlag,
                             bool requeueOnly);

  QvpKextClient& kextClient() { return kextClient_; }
  StateMachine& stateMachine() { return stateMachine_; }
  LogsUpload& logsUpload() { return logsUpload_; }
  OptionsStore& options() { return options_; }
  DbConnection& database() { return database_; }
  NetworkShareManager& networkShares() { return networkShares_; }
  RightsList& rightsList() { return rightsList_; }
  DevicesList& devicesList() { return devicesList_; }
  QvpDlpAppServices& appServices() { return appServices_; }
  EventsLog& eventsLog() { return eventsLog_; }
  DeviceStatusChecker& deviceChecker() { return deviceChecker_; }
  FileWhiteList& fileWhiteList() { return fileWhiteList_; }
  std::unique_ptr<AppleIDevices>& appleDevices() { return appleDevices_; }
  cf::ScannerConfig& scannerConfig() { return scannerConfig_; }
  CapScannersPool& scannersPool() { return scannersPool_; }
  BluetoothMonitor& bluetoothMonitor() { return bluetoothMonitor_; }

 private:
  // What initialize() made before it failed, undone.
  void undoInitialize();

  QvpKextClient kextClient_;
  StateMachine stateMachine_;
  LogsUpload logsUpload_;
  OptionsStore options_;
  DbConnection database_;
  NetworkShareManager networkShares_;
  // Its deploy worker starts with it.
  RightsList rightsList_;
  DevicesList devicesList_;
  QvpDlpAppServices appServices_;
  EventsLog eventsLog_;
  DeviceStatusChecker deviceChecker_;
  FileWhiteList fileWhiteList_;
  std::unique_ptr<AppleIDevices> appleDevices_;
  cf::ScannerConfig scannerConfig_;
  CapScannersPool scannersPool_;
  BluetoothMonitor bluetoothMonitor_;
};

}  // namespace qvp
