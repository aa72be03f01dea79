// The verdicts of the content scanner: screen captures and file transfers, the
// move of a blocked file into the recovered files, and the transfer count.

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include <boost/thread/locks.hpp>

#include "src/dlp/cap/scanners/CapScanner.h"
#include "src/dlp/cap/scanners/CapScannerHost.h"
#include "src/dlp/cap/scanners/CapScannersPool.h"
#include "src/dlp/cap/DlpAppServicesInterface.h"
#include "src/dlp/cap/ScanCache.h"
#include "src/dlp/cap/ScanPipeline.h"
#include "src/dlp/cap/ScannerConfig.h"
#include "src/dlp/cap/ThreatReporting.h"
#include "src/dlp/cap/scanners/TransferContext.h"
#include "src/dlp/cap/scanners/TransferQuota.h"
#include "src/dlp/cap/contextual_scan/MatchInfo.h"
#include "src/util/FileUtil.h"
#include "src/util/Logger.h"
#include "src/util/OptionsStore.h"
#include "src/util/SharedFolders.h"

namespace qvp {

namespace {

const char TRANSFER_LIMIT_NOTICE[] = "transfer_limit:Transfer Limit reached. File transfers blocked.";
const char SCREEN_CAPTURE_PATH[] = "screen-capture-image";
const char SCREEN_CAPTURE_THREAT[] = "screen-capture";
const char STORAGE_DEVICE_PROCESS[] = "Storage Device";
const char NETWORK_PROCESS[] = "Network";
const char NETWORK_SHARE_FOLDER[] = "/NetworkShare";
// A recovered file is its owner's alone: the folders are open to all.
constexpr mode_t RECOVERED_FILE_MODE = 0600;
// The recovered-files map is pruned only past this many entries, of those older than this.
constexpr size_t RECOVERED_FILES_KEPT = 50;
constexpr long RECOVERED_FILE_AGE_SECONDS = 300;

// Findings of a transfer whose block is carried out by moving the file: they
// are held until the move is done, so that a block that failed is never
// reported as one.
struct HeldFindings {
  struct Finding {
    cf::ThreatType type;
    std::string threatName;
    std::string matched;
    std::string ruleName;
    ActionType action;
    std::string policyName;
    bool hideNotifications;
    unsigned long long objectId;
    contextual::MatchInfo matchInfo;
  };
  cf::ThreatCallback callback = nullptr;
  void* userData = nullptr;
  std::vector<Finding> findings;

  static bool hold(cf::ScanContext& context, cf::ThreatType type, const char* threatName, const char* matched,
                   unsigned long matchedLength, const char* ruleName, ActionType action, const char* policyName,
                   void* userData, bool hideNotifications, unsigned long long objectId, const cf::ThreatLocation&,
                   const contextual::MatchInfo& matchInfo) {
    (void)context;
    auto* held = static_cast<HeldFindings*>(userData);
    held->findings.push_back(Finding{type, threatName != nullptr ? threatName : "",
                                     matched != nullptr ? std::string(matched, matchedLength) : std::string(),
                                     ruleName != nullptr ? ruleName : "", action,
                                     policyName != nullptr ? policyName : "", hideNotifications, objectId, matchInfo});
    return true;
  }

  // Hands every held finding to the scan's own callback.
  void release(cf::ScanContext& context) {
    context.callback = callback;
    context.userData = userData;
    if (callback == nullptr) return;
    for (const Finding& finding : findings) {
      callback(context, finding.type, finding.threatName.c_str(), finding.matched.data(), finding.matched.size(),
               finding.ruleName.c_str(), finding.action, finding.policyName.c_str(), userData,
               finding.hideNotifications, finding.objectId, cf::NullThreatLocation, finding.matchInfo);
    }
    findings.clear();
  }
};

// Moves the blocked file `path` into the recovered-files folder `subFolder` ("",
// RemovableDevices or NetworkShare), with its owner and RECOVERED_FILE_MODE, and
// records the move for the shadower under "mode.cap_shadowing". 0, or the errno
// of what failed: the file then stays where it was.
int moveToRecoveredFiles(CapScannerHost& host, const std::string& path, const char* subFolder) {
  QLOG_DEBUG("The file: %s should be moved", path.c_str());
  std::string folder;
  if (!file_util::prepareFolderBelowShared(file_util::recoveredFilesLevels(subFolder), file_util::AGENT_FOLDER_MODE,
                                           file_util::RECOVERED_FILES_REFUSAL, folder)) {
    QLOG_ERROR("Block failed, file not moved, no trusted recovered-files folder: %s, errno: %d", path.c_str(), EPERM);
    return EPERM;
  }
  struct stat source;
  const bool sourceKnown = lstat(path.c_str(), &source) == 0;
  const size_t slash = path.rfind('/');
  std::string destination = folder + "/" + (slash == std::string::npos ? path : path.substr(slash + 1));
  if (file_util::moveFile(path, destination, false, true, true) < 0) {
    const int error = errno != 0 ? errno : EIO;
    QLOG_ERROR("Block failed, file not moved: %s -> %s, errno: %d, %s", path.c_str(), destination.c_str(), error,
               strerror(error));
    return error;
  }
  if (!file_util::setModeNoFollow(destination, RECOVERED_FILE_MODE) ||
      (sourceKnown && lchown(destination.c_str(), source.st_uid, source.st_gid) != 0)) {
    const int error = errno;
    QLOG_ERROR("Failed to give the recovered file %s its owner and mode, errno: %d, %s", destination.c_str(),
               error, strerror(error));
  }
  if (host.options().getOptionInt("mode.cap_shadowing", 0) != 1) return 0;
  const long now = static_cast<long>(host.scannersPool().now());
  boost::unique_lock<boost::shared_mutex> guard(host.recoveredFilesLock());
  CapScannerHost::RecoveredFiles& recovered = host.recoveredFiles();
  if (recovered.size() > RECOVERED_FILES_KEPT) {
    for (auto entry = recovered.begin(); entry != recovered.end();) {
      if (now - entry->second.second > RECOVERED_FILE_AGE_SECONDS) {
        QLOG_DEBUG("Removing old file %s from the shadows list", entry->second.first.c_str());
        entry = recovered.erase(entry);
      } else {
        ++entry;
      }
    }
  }
  recovered.emplace(path, std::make_pair(destination, now));
  return 0;
}

// Blocks `request` without a verdict of its own, for `reason`: a WARN line and
// the event of a block under `policies`.
int blockWithoutVerdict(CapScannerHost& host, const CapRequest& request, const cf::PolicySet& policies,
                        const std::string& reason) {
  QLOG_WARN("file operation on %s by %s blocked: %s", request.path.c_str(), request.processName.c_str(),
            reason.c_str());
  cf::ScanContext scan(request.path, policies, &host.scannerConfig(), cf::FILE_OPERATION_TRANSFER,
                       host.threatCallback(), host.threatCallbackData(), host.hostServices(),
                       cf::ProcessInfo(request.processName.c_str()), nullptr, nullptr);
  cf::reportUnjudgedBlock(scan, reason);
  return 1;
}

}  // namespace

int CapScanner::screenCaptureVerdict(CapScannerHost& host) {
  const bool reportDue = host.scannersPool().screenCaptureReportDue();
  cf::ScannerConfig& config = host.scannerConfig();
  cf::tc::TransferContext transfer;
  transfer.flags = cf::tc::TRANSFER_PRINT_SCREEN;
  cf::PolicySet policies;
  cf::getTransferContextPolicies(config, transfer, policies, nullptr);
  if (policies.empty()) return 0;
  const auto& first = policies.front();
  const int verdict = first->getPrintScreen() == cf::CONFIG_ACTION_REPORT ? 0 : 1;
  if (reportDue) {
    cf::ScanContext scan(SCREEN_CAPTURE_PATH, policies, &config, cf::FILE_OPERATION_TRANSFER, host.threatCallback(),
                         host.threatCallbackData(), host.hostServices(), cf::ProcessInfo(""), nullptr, nullptr);
    if (scan.callback != nullptr) {
      scan.callback(scan, cf::THREAT_FILE_LEVEL, SCREEN_CAPTURE_THREAT, "", 0, SCREEN_CAPTURE_THREAT,
                    verdict == 1 ? ACTION_TYPE_BLOCK : ACTION_TYPE_REPORT, first->getName(), nullptr, false, 0,
                    cf::NullThreatLocation, contextual::MatchInfo());
    }
  }
  return verdict;
}

int CapScanner::fileTransferVerdict(CapScannerHost& host, const CapRequest& request) {
  const std::string& path = request.path;
  cf::ScannerConfig& config = host.scannerConfig();
  cf::tc::TransferContext transfer;
  transfer.appName = request.processName.c_str();
  const char* subFolder = "";
  if (config.shouldScanNetworkShares()) {
    if (request.action == KAUTH_NETWORK_SHARE) {
      transfer.flags |= cf::tc::TRANSFER_NETWORK_SHARE;
      subFolder = NETWORK_SHARE_FOLDER;
    } else if (host.isNetworkShareFile(path)) {
      transfer.flags |= cf::tc::TRANSFER_NETWORK_SHARE;
    }
  }
  if (config.shouldScanRemovableDevice()) {
    if (request.action == KAUTH_REMOVABLE_DEVICE) {
      transfer.flags |= cf::tc::TRANSFER_STORAGE_DEVICE;
      subFolder = file_util::RECOVERED_REMOVABLE_DEVICES_FOLDER;
    } else if (host.isAllowedDeviceFile(path)) {
      transfer.flags |= cf::tc::TRANSFER_STORAGE_DEVICE;
    }
  }
  if (transfer.flags & cf::tc::TRANSFER_STORAGE_DEVICE) transfer.devicePolicyId = host.isCustomCapDevice(path);

  cf::PolicySet policies;
  cf::TransferChannels channels = 0;
  cf::getTransferContextPolicies(config, transfer, policies, &channels);
  if (channels != 0 && policies.empty()) host.queuePriorityHashJob(path);
  if (policies.empty()) return 0;

  ScanCache* cache = host.scanCache();
  std::optional<ScanCache::ItemProxy> cached;
  if (cache != nullptr) {
    // Taken before the scan opens the file: content that changes meanwhile
    // shows another identity at the next lookup and is judged again.
    const bool reuse = request.action == KAUTH_FILE_OPERATION;
    // A wait for the verdict of the same content holds this scanner's request,
    // not the extension's other files: it waits only while a stand-in serves
    // in its place, and up to the request's deadline.
    CapScannersPool::StandIn standIn;
    CapScannersPool& pool = host.scannersPool();
    // Judged under the load `policies` came from: a reload puts other
    // policies in force, whose verdict this one is not.
    const ScanCache::Key key(request.processName, config.loadedPoliciesFor(policies)->serial);
    cached.emplace(cache->getStatus(
        path, FileIdentity::ofPath(path), key, reuse,
        [&host, &pool, &standIn] { return pool.standInWhileWaiting(host, standIn); },
        std::chrono::steady_clock::now() + pool.verdictWait()));
    if (reuse && cached->getStatus() != ScanCache::STATUS_NO_VERDICT) {
      return cached->getStatus() == ScanCache::STATUS_BLOCKED ? 1 : 0;
    }
    if (cached->waitOutcome() != ScanCache::WaitOutcome::NONE) {
      return blockWithoutVerdict(host, request, policies,
                                 cached->waitOutcome() == ScanCache::WaitOutcome::TIMED_OUT
                                     ? "no verdict within " + std::to_string(pool.verdictWait().count()) +
                                           " ms: a scan of the same file was still under way"
                                     : "a scan of the same file is under way and every stand-in scanner serves");
    }
  }

  const bool toShare = (transfer.flags & cf::tc::TRANSFER_NETWORK_SHARE) != 0;
  const bool toDevice = (transfer.flags & cf::tc::TRANSFER_STORAGE_DEVICE) != 0;
  const std::string scannedProcess =
      toShare ? NETWORK_PROCESS : (toDevice ? STORAGE_DEVICE_PROCESS : request.processName);
  cf::ScanContext scan(path, policies, &config, cf::FILE_OPERATION_TRANSFER, host.threatCallback(),
                       host.threatCallbackData(), host.hostServices(), cf::ProcessInfo(scannedProcess.c_str()),
                       nullptr, nullptr);
  // A block on a device or share is the move of the file: its findings wait for it.
  const bool blockMovesTheFile = request.action == KAUTH_REMOVABLE_DEVICE || request.action == KAUTH_NETWORK_SHARE;
  HeldFindings held;
  if (blockMovesTheFile) {
    held.callback = scan.callback;
    held.userData = scan.userData;
    scan.callback = &HeldFindings::hold;
    scan.userData = &held;
  }
  const std::optional<cf::PolicySet> appPolicies = config.getAppPolicies(request.processName.c_str(), nullptr);
  const bool appHasPolicies = appPolicies.has_value() && !appPolicies->empty();

  int result = 0;
  if ((channels & cf::CHANNEL_FILE_TRANSFER) == 0 && !appHasPolicies && toShare && host.hostServices() != nullptr &&
      host.hostServices()->isIgnoredNetworkShare(path)) {
    result = 0;
  } else if (host.scannersPool().blockAllTransfers()) {
    host.notifyUser(TRANSFER_LIMIT_NOTICE);
    // Not stored: once the limit is lifted the file is judged afresh.
    cached.reset();
    result = 1;
  } else {
    result = cf::scanFileByPath(scan, config);
    if (appHasPolicies) UpdateTransfers(host, request.processName, scan.fileSize);
  }
  if (cached) cached->setStatusAndUnlock(ScanCache::verdictAfterScan(result == 1, scan.incomplete));
  const int verdict = result == 1 ? 1 : 0;
  if (verdict == 1 && blockMovesTheFile) scan.blockFailedErrno = moveToRecoveredFiles(host, path, subFolder);
  if (blockMovesTheFile) held.release(scan);
  return verdict;
}

void CapScanner::UpdateTransfers(CapScannerHost& host, std::string name, long long size) {
  TransferType type;
  if (host.options().getOptionInt("use.datatransfer.pols", 0) == 1) {
    type = TRANSFER_BYTES;
  } else if (host.options().getOptionInt("use.filetransfer.pols", 0) == 1) {
    type = TRANSFER_FILES;
  } else {
    return;
  }
  DataType channel = DATA_APPLICATION;
  if (name == STORAGE_DEVICE_PROCESS) {
    channel = DATA_USB_STORAGE;
  } else if (name == NETWORK_PROCESS) {
    channel = DATA_NETWORK_SHARE;
  }
  host.transferQuota().updateTransferredData(type, channel, size);
}

}  // namespace qvp
