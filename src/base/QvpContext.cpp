#include "src/base/QvpContext.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <string>

#include "src/base/CapScanCallback.h"
#include "src/base/server/CloudLookup.h"
#include "src/base/server/CurlTls.h"
#include "src/base/DaemonGlobals.h"
#include "src/base/server/HttpDownload.h"
#include "src/base/ipc/IpcServer.h"
#include "src/base/server/QvpCommunicationMonitor.h"
#include "src/base/server/ReprovisionNotifier.h"
#include "src/dlp/cap/FileDownloader.h"
#include "src/dlp/cap/NotifierSender.h"
#include "src/dlp/cap/RizezeSettings.h"
#include "src/dlp/cap/discovery/PersistentScanCache.h"
#include "src/util/FileUtil.h"
#include "src/util/InstanceIds.h"
#include "src/util/Logger.h"
#include "src/util/SharedFolders.h"

namespace qvp {

namespace {

const int CLOUD_LOOKUP_TRIES = 10;
const unsigned CLOUD_LOOKUP_RETRY_SECONDS = 3;
// A user code shorter than this belongs to an on-premises installation.
const size_t MIN_CLOUD_USER_CODE_LENGTH = 4;

// The hash of the authorised-files list, which the ping reports to the server.
const char WHITE_LIST_HASH_OPTION[] = "hash_wlist";
const char WHITE_LIST_TABLE[] = "file_rights";

// Tables emptied by clearDatabase, in this order.
const char* const CLEARED_TABLES[] = {"devices", "events_log", "shadowing_events", "offline_passwords"};

// The main database holds what users did and the offline codes: it is opened
// only in a folder that no other user can write to or swap, checked at every
// start, as a folder can change hands after the setting was taken. Otherwise
// the default database in the settings folder serves, so that the agent still
// runs and records.
std::string trustedDatabasePath(OptionsStore& options) {
  const std::string path = options.getDatabasePath(false);
  const std::string fallback = options.defaultDatabasePath();
  std::string why;
  if (path == fallback || file_util::isInDaemonOnlyFolder(path, why)) return path;
  QLOG_ERROR("Database path \"%s\" refused: %s; using \"%s\"", path.c_str(), why.c_str(), fallback.c_str());
  return fallback;
}

std::string folderOf(const std::string& path) { return path.substr(0, path.rfind('/')); }

}  // namespace

QvpContext::QvpContext()
    : databasePath_(trustedDatabasePath(options_)),
      database_(databasePath_),
      devicesList_(database_, networkShares_),
      appServices_(*this),
      eventsLog_(options_, database_, devicesList_, stateMachine_, rightsList_, appServices_),
      scannerConfig_(&appServices_),
      scanCache_(new ScanCache),
      transferQuota_(options_, folderOf(databasePath_).c_str()),
      fsEventCallbacks_(devicesList_, eventsLog_, options_, *this, transferQuota_),
      eventsDispatcher_(eventsLog_, &fsEventCallbacks_, options_),
      cloudLookup_{[this](const char* userCode, int* found, char* server, size_t serverSize, char* port,
                          size_t portSize, unsigned* httpStatus, const char* lookupBase) {
                     return getMyQvpServerForIdWithCaFile(userCode, found, server, serverSize, port, portSize,
                                                          httpStatus, lookupBase, caFileSetting(options_).c_str());
                   },
                   [](unsigned seconds) { return waitUnlessStopping(std::chrono::seconds(seconds)); }} {
  // The engine fetches dictionaries through the agent's HTTPS downloader.
  cf::setFileDownloader(&qvp::downloadFile);
  // Its OCR notices reach the console user's notifier through the agent's IPC.
  cf::setNotifierSender(&qvp::sendNotifierRequest);
}

QvpContext::~QvpContext() {
  QLOG_DEBUG("The QVP context is about to be destroyed.");
  // Data-at-rest jobs report findings through the dispatcher and the events log:
  // they end before any member goes.
  scanJobManager_.reset();
  // The discovery service scans report-only images through the dispatcher and
  // drops entries of our verdict cache: its threads end before either goes. The
  // cache itself lives until exit.
  scan_persist::PersistentScanCache::stopAndWaitPersistentCacheService();
  scan_persist::PersistentScanCache::releaseScanCache(scanCache_.get());
  // Closing the connection first ends a listener still waiting on it; the members
  // then go in reverse order of declaration.
  kextClient_.cleanup();
  // Deploy jobs use the device list and the events log, which are destroyed
  // before the rights list: end the jobs first.
  rightsList_.stopDeployQueue();
}

void QvpContext::removeUnfinishedWrites() {
  // The daemon is the one writer of its settings folder and holds its instance
  // lock: a temporary file there belongs to a write that a kill cut short.
  std::string settingsFolder;
  options_.getSettingsBase(settingsFolder);
  file_util::removeStaleTemporaries(settingsFolder);
  // The network-DLP folder is the setup tool's too, which may be saving its
  // certificate authority or rules right now: only the daemon's own file's.
  const std::string networkSettings = cf::rizezeSettingsPath();
  const size_t nameAt = networkSettings.rfind('/') + 1;
  file_util::removeStaleTemporaries(networkSettings.substr(0, nameAt), {networkSettings.substr(nameAt)});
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

  removeUnfinishedWrites();

  // Internal devices have no serial of their own: they take the computer's MAC.
  std::string mac;
  InstanceIds().getComputerMac(options_, mac);
  mac.erase(std::remove(mac.begin(), mac.end(), '-'), mac.end());
  g_generatedSerialNumberForInternalDevices = mac;

  if (!rightsList_.initialize(&database_, &kextClient_, &options_, &devicesList_, &eventsLog_, &transferQuota_,
                              &scannerConfig_)) {
    QLOG_ERROR("Failed to load the list of rights");
  }
  if (!fileWhiteList_.initialize(&database_)) {
    QLOG_ERROR("Failed to load the list of authorized files.");
    reportUnreadWhiteList("cannot be read");
  } else if (database_.createdAtConnect(WHITE_LIST_TABLE)) {
    // The table was made anew: a hash kept from before names a list it no longer holds.
    std::string hash;
    if (options_.getOptionString(WHITE_LIST_HASH_OPTION, hash, "")) reportUnreadWhiteList("is gone");
  }
  rightsList_.deployRights(RightsList::DEPLOY_STARTUP);
  stateMachine_.initialize(options_);

  std::string userCode;
  options_.getOptionString("UserCode", userCode, "");
  if (userCode.size() >= MIN_CLOUD_USER_CODE_LENGTH) lookUpCloudServer(userCode);

  createServerClient();
  if (options_.certificateExists()) {
    std::string certPath;
    std::string certPass;
    options_.getCertificate(certPath, certPass);
    serverClient_->initCertData(certPath, certPass);
    logsUpload_.setClientChanged(true);
    eventsLog_.createShadowUploader(serverClient_.get());
  }
  logsUpload_.initialize(options_);
  loadStoredContentPolicy();

  scan_persist::PersistentScanCache::instance()->setScanCache(scanCache_.get());
  return true;
}

void QvpContext::reportUnreadWhiteList(const char* what) {
  // Nothing of the list is in force: the server sends it again when the hash
  // the ping reports differs from its own.
  if (options_.removeOption(WHITE_LIST_HASH_OPTION, false)) {
    QLOG_WARN("The white list hash is forgotten, so that the server sends the list again");
  }
  eventsLog_.addIntegrityFailure(std::string("Authorized files|The stored list ") + what +
                                 ": none is in force until the server sends it again");
}

void QvpContext::lookUpCloudServer(const std::string& userCode) {
  std::string lookupBase;
  options_.getOptionString("clientcheck_url", lookupBase, "");
  if (!lookupBase.empty()) QLOG_INFO("client check host is: %s", lookupBase.c_str());

  for (int attempt = 0; attempt < CLOUD_LOOKUP_TRIES; ++attempt) {
    char server[64];
    char port[12];
    int found = 0;
    unsigned httpStatus = 0;
    const int answered = cloudLookup_.lookup(userCode.c_str(), &found, server, sizeof(server), port, sizeof(port),
                                             &httpStatus, lookupBase.empty() ? nullptr : lookupBase.c_str());
    if (answered && httpStatus >= 200 && httpStatus <= 299) {
      // The answer is used for this run only: options.ini keeps the old server
      // until the settings are next saved.
      if (found) {
        options_.setOptionString("ws_server", server, false);
        options_.setOptionString("ws_port", port, false);
      }
      return;
    }
    if (!cloudLookup_.waitSeconds(CLOUD_LOOKUP_RETRY_SECONDS)) {
      QLOG_INFO("Cloud server lookup ended by the stop");
      return;
    }
  }
}

void QvpContext::createServerClient() {
  std::string server;
  std::string command;
  options_.getOptionString("ws_server", server, "");
  options_.getOptionString("ws_command", command, "ws/webservice.php");
  const long port = options_.getOptionInt("ws_port", 443);
  serverClient_.reset();
  communicationMonitor_.reset(new QvpCommunicationMonitor(*this));
  serverClient_.reset(new QvpServerClient(server, command, port, communicationMonitor_.get(), &options_));
}

void QvpContext::loadStoredContentPolicy() {
  std::string folder;
  options_.getSettingsBase(folder);
  const std::string policyFile = folder + "reprovision.db";
  if (scannerConfig_.loadConfig(policyFile.c_str(), false, nullptr)) {
    ReprovisionNotifierWithContentAwarePolicy(scannerConfig_, options_);
  } else {
    QLOG_INFO("could not load scanner config; dbFile: %s", policyFile.c_str());
  }
}

void QvpContext::undoInitialize() {
  kextClient_.cleanup();
  serverClient_.reset();
  communicationMonitor_.reset();
  database_.dissconnect();
}

void QvpContext::clearDatabase() {
  for (const char* table : CLEARED_TABLES) database_.executeUpdate((std::string("delete from ") + table).c_str());
  devicesList_.load();
  if (rightsList_.loadOfflineTempPwds()) {
    rightsList_.load();
    rightsList_.deployRights(RightsList::DEPLOY_DATABASE_CLEARED);
    scannerConfig_.reload();
  }
}

void QvpContext::wakeTheScanJobManager(const char* folder, const char* policyHash, cf::ThreatCallback callback,
                                       bool queueActions, bool startFlag, bool requeueOnly) {
  if (requeueOnly) {
    if (scanJobManager_) scanJobManager_->queueFileActions(true);
    return;
  }
  if (scanJobManager_) {
    if (queueActions) {
      scanJobManager_->queueFileActions(false);
    } else {
      scanJobManager_->loadPolicy(policyHash, startFlag);
    }
    return;
  }
  scanJobManager_.reset(new ScanJobManager(folder, policyHash, callback, nullptr, startFlag, &appServices_));
  if (queueActions) scanJobManager_->queueFileActions(false);
}

void QvpContext::resumeDataAtRest() {
  std::string sdrHash;
  options_.getOptionString("sdr_hash", sdrHash, "");
  std::string folder;
  options_.getSettingsBase(folder);
  if (folder.empty() || folder.back() != '/') folder += '/';
  struct stat status;
  const bool jobsDatabase = lstat((folder + "scan_jobs.db").c_str(), &status) == 0;
  if (sdrHash.empty() && !jobsDatabase) return;
  wakeTheScanJobManager(folder.c_str(), sdrHash.c_str(), cf::capScanCallback, false, true, false);
  wakeTheScanJobManager(folder.c_str(), sdrHash.c_str(), cf::capScanCallback, false, false, true);
}

bool QvpContext::isAllowedDeviceFile(const std::string& path) const { return eventsLog_.isAllowedDeviceFile(path); }

bool QvpContext::isNetworkShareFile(const std::string& path) const { return networkShares_.isNetworkShareFile(path); }

int QvpContext::isCustomCapDevice(const std::string& path) const { return appServices_.isCustomCapDevice(path); }

bool QvpContext::notifyUser(const std::string& text) { return sendNotifierRequest(text); }

void QvpContext::queuePriorityHashJob(const std::string& path) {
  scan_persist::PersistentScanCache::instance()->priorityHashJob(path);
}

cf::ThreatCallback QvpContext::threatCallback() { return &cf::capScanCallback; }

}  // namespace qvp
