#pragma once

#include <boost/thread/shared_mutex.hpp>

#include <functional>
#include <map>
#include <memory>
#include <string>
#include <utility>

#include "app/BluetoothMonitor.h"
#include "app/DeviceStatusChecker.h"
#include "app/DevicesList.h"
#include "app/NetworkShareManager.h"
#include "app/QvpDlpAppServices.h"
#include "fsevent/FsEventCallbacks.h"
#include "ioreg/AppleIDevices.h"
#include "kext/QvpKextClient.h"
#include "src/base/ipc/CommandsDispatcher.h"
#include "src/base/ipc/NotifierNotices.h"
#include "src/base/server/CommunicationMonitor.h"
#include "src/base/events/EventsDispatcher.h"
#include "src/base/events/EventsLog.h"
#include "src/base/rights/FileWhiteList.h"
#include "src/base/server/LogsUpload.h"
#include "src/base/OpenSSLThreadLock.h"
#include "src/base/server/QvpServerClient.h"
#include "src/base/rights/RightsList.h"
#include "src/base/ipc/RizezeEventQueue.h"
#include "src/base/server/StateMachine.h"
#include "src/db/DbConnection.h"
#include "src/dlp/cap/scanners/CapScannerHost.h"
#include "src/dlp/cap/scanners/CapScannersPool.h"
#include "src/dlp/cap/ScanCache.h"
#include "src/dlp/cap/ScanContext.h"
#include "src/dlp/cap/ScannerConfig.h"
#include "src/dlp/cap/scanners/TransferQuota.h"
#include "src/dlp/cap/data_at_rest/ScanJobManager.h"
#include "src/util/NonCopyable.h"
#include "src/util/OptionsStore.h"

namespace qvp {

// The one agent context: owns every long-lived component of the daemon. Members
// are built in declaration order and destroyed in reverse; a member handed to
// another's constructor is therefore declared before it. The context has no lock
// of its own: each member locks itself. It is the host of the content scanners.
class QvpContext : public CapScannerHost, NonCopyable {
 public:

  // How start-up asks the cloud lookup service for the management server, and
  // waits between failed tries (false when the daemon's stop came first, which
  // ends the tries); replaceable so that tests need no network and do not sleep.
  struct CloudLookup {
    std::function<int(const char* userCode, int* found, char* server, size_t serverSize, char* port,
                      size_t portSize, unsigned* httpStatus, const char* lookupBase)>
        lookup;
    std::function<bool(unsigned seconds)> waitSeconds;
  };

  QvpContext();
  ~QvpContext();

  // Connects what the daemon cannot run without (the storage-filter kernel
  // extension and the main database), removes the temporary files of writes a
  // kill cut short from its folders, then loads the rights and authorised files,
  // deploys the rights, finds the management server, builds the server client and
  // loads the stored content policy. False, with what it made undone, when the
  // daemon must not run.
  bool initialize();

  // Empties the local tables of devices, events, shadowing events and offline
  // passwords, and reloads what depends on them.
  void clearDatabase();

  // Creates the data-at-rest job manager, or has the existing one load a new
  // policy or queue the file actions of the stored object list.
  // At start-up: takes up the stored data-at-rest order (setting `sdr_hash`)
  // and runs the file actions left pending in "scan_jobs.db" by the last run,
  // rather than waiting for the server's next reply.
  void resumeDataAtRest();
  void wakeTheScanJobManager(const char* folder, const char* policyHash, cf::ThreatCallback callback,
                             bool queueActions, bool startFlag, bool requeueOnly);

  void setCloudLookup(const CloudLookup& cloudLookup) { cloudLookup_ = cloudLookup; }

  QvpKextClient& kextClient() { return kextClient_; }
  CommunicationMonitor* communicationMonitor() { return communicationMonitor_.get(); }
  QvpServerClient* serverClient() { return serverClient_.get(); }
  StateMachine& stateMachine() { return stateMachine_; }
  LogsUpload& logsUpload() { return logsUpload_; }
  OptionsStore& options() override { return options_; }
  DbConnection& database() { return database_; }
  NetworkShareManager& networkShares() { return networkShares_; }
  RightsList& rightsList() { return rightsList_; }
  DevicesList& devicesList() { return devicesList_; }
  QvpDlpAppServices& appServices() { return appServices_; }
  EventsLog& eventsLog() { return eventsLog_; }
  DeviceStatusChecker& deviceChecker() { return deviceChecker_; }
  FileWhiteList& fileWhiteList() { return fileWhiteList_; }
  std::unique_ptr<AppleIDevices>& appleDevices() { return appleDevices_; }
  cf::ScannerConfig& scannerConfig() override { return scannerConfig_; }
  CapScannersPool& scannersPool() override { return scannersPool_; }
  ScanCache* scanCache() override { return scanCache_.get(); }
  ScanJobManager* scanJobManager() { return scanJobManager_.get(); }
  TransferQuota& transferQuota() override { return transferQuota_; }
  FsEventCallbacks& fsEventCallbacks() { return fsEventCallbacks_; }
  EventsDispatcher& eventsDispatcher() { return eventsDispatcher_; }
  // Notices for the console user that their sender does not wait for.
  NotifierNotices& notifierNotices() { return notifierNotices_; }
  // Content scanners add entries under the writer side; the file shadower reads
  // under the reader side.
  boost::shared_mutex& recoveredFilesLock() override { return recoveredFilesLock_; }
  RecoveredFiles& recoveredFiles() override { return recoveredFiles_; }
  // Holds the queue once the IPC server has come up; test for null first.
  RizezeEventQueueHolder& rizezeEventQueue() { return rizezeEventQueue_; }
  BluetoothMonitor& bluetoothMonitor() { return bluetoothMonitor_; }
  // The notifier's commands, answered for this context.
  CommandsDispatcher& commandsDispatcher() { return commandsDispatcher_; }

  // What the content scanners reach of the agent, beside the members above.
  cf::DlpAppServicesInterface* hostServices() override { return &appServices_; }
  bool isAllowedDeviceFile(const std::string& path) const override;
  bool isNetworkShareFile(const std::string& path) const override;
  int isCustomCapDevice(const std::string& path) const override;
  bool notifyUser(const std::string& text) override;
  void queuePriorityHashJob(const std::string& path) override;
  cf::ThreatCallback threatCallback() override;
  void* threatCallbackData() override { return this; }

 private:
  // Asks the cloud lookup service for the server of `userCode`, as set up in
  // `ws_server` and `ws_port` (unsaved) when it names one.
  void lookUpCloudServer(const std::string& userCode);
  void createServerClient();
  void loadStoredContentPolicy();
  // The stored authorised files could not be read at start-up, or are gone
  // (`what` says which): the server is asked for them again and the
  // administrator told.
  void reportUnreadWhiteList(const char* what);
  void removeUnfinishedWrites();
  // What initialize() made before it failed, undone.
  void undoInitialize();

  QvpKextClient kextClient_;
  std::unique_ptr<CommunicationMonitor> communicationMonitor_;
  std::unique_ptr<QvpServerClient> serverClient_;
  StateMachine stateMachine_;
  LogsUpload logsUpload_;
  OptionsStore options_;
  // `db_path` when its folder is root's all the way, else the default path.
  const std::string databasePath_;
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
  std::unique_ptr<ScanCache> scanCache_;
  std::unique_ptr<ScanJobManager> scanJobManager_;
  TransferQuota transferQuota_;
  FsEventCallbacks fsEventCallbacks_;
  EventsDispatcher eventsDispatcher_;
  NotifierNotices notifierNotices_;
  OpenSSLThreadLock openSslThreadLock_;
  boost::shared_mutex recoveredFilesLock_;
  RecoveredFiles recoveredFiles_;
  // Goes before the scanner configuration, which its worker reads to the end.
  RizezeEventQueueHolder rizezeEventQueue_;
  BluetoothMonitor bluetoothMonitor_;
  CommandsDispatcher commandsDispatcher_{this};

  CloudLookup cloudLookup_;
};

}  // namespace qvp
