#pragma once

#include <boost/thread/shared_mutex.hpp>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <ctime>
#include <limits>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "tests/dlp/cap/StoreServices.h"
#include "src/dlp/cap/scanners/CapScanner.h"
#include "src/dlp/cap/scanners/CapScannerHost.h"
#include "src/dlp/cap/scanners/CapScannersPool.h"
#include "src/dlp/cap/ScanCache.h"
#include "src/dlp/cap/ScannerConfig.h"
#include "src/dlp/cap/scanners/TransferQuota.h"
#include "src/dlp/cap/contextual_scan/MatchInfo.h"
#include "support/Qvpkauth.h"
#include "support/TempRoot.h"

namespace qvp_test {

// What reached the host's threat callback.
struct ScannerThreat {
  cf::ThreatType type;
  std::string name;
  std::string ruleName;
  ActionType action;
  std::string policyName;
  int blockFailedErrno = 0;  // as the scan context had it when the threat was reported
};

// Host services whose network shares are all excluded from scanning when asked.
// They also play a slow file: the scan of a file whose name holds HELD_MARK
// stops at its first step (the extension check) until the test releases it,
// and the test sees how many such scans are under way at once.
class ScannerHostServices : public StoreServices {
 public:
  static constexpr const char* HELD_MARK = "__held__";

  bool isIgnoredNetworkShare(const std::string&) const override { return ignoreShares; }
  bool isIgnoredFileByExtension(const std::string& path) const override {
    if (path.find(HELD_MARK) == std::string::npos) return false;
    std::unique_lock<std::mutex> lock(gateMutex_);
    const int arrival = ++arrivals_;
    ++heldNow_;
    gateChanged_.notify_all();
    gateChanged_.wait(lock, [this, arrival] { return released_ >= arrival; });
    --heldNow_;
    return false;
  }

  // Waits up to `timeout` until `count` held scans are under way at once.
  bool waitUntilHeld(int count, std::chrono::milliseconds timeout = std::chrono::seconds(10)) const {
    std::unique_lock<std::mutex> lock(gateMutex_);
    return gateChanged_.wait_for(lock, timeout, [this, count] { return heldNow_ >= count; });
  }
  // Lets the first `count` held scans, in the order they arrived, go on; by
  // default every held scan and every later one.
  void releaseHeld(int count = std::numeric_limits<int>::max()) {
    std::lock_guard<std::mutex> lock(gateMutex_);
    released_ = count;
    gateChanged_.notify_all();
  }

  std::atomic<bool> ignoreShares{false};

 private:
  mutable std::mutex gateMutex_;
  mutable std::condition_variable gateChanged_;
  mutable int heldNow_ = 0;
  mutable int arrivals_ = 0;
  int released_ = 0;
};

// A small agent for the content scanners, under a private root: a real settings
// store, scanner configuration, verdict cache, transfer quota and pool, files
// below "/Volumes/USB" and "/Volumes/Share" taken as an allowed device and a
// mounted share, a notifier and threat callback that record what they get, and
// a clock the test sets.
class CapScannerTestHost : public qvp::CapScannerHost {
 public:
  // `withLog` turns the diagnostic log on before anything logs.
  explicit CapScannerTestHost(unsigned long scanners = 1, bool withLog = false)
      : log(withLog ? root.enableLog() : ""), config_(&services), quota_(services.store, root.dir().c_str()), pool_(scanners) {
    qvp::CapScannersPool::Seams seams;
    seams.now = [this] { return static_cast<time_t>(clock.load()); };
    pool_.setSeams(seams);
    makeDirectories(root.path("/Users/Shared"));
  }
  ~CapScannerTestHost() override {
    services.releaseHeld();
    stop();
  }

  bool start() { return pool_.Create(*this); }
  void stop() {
    pool_.RequestStop();
    pool_.Join();
  }

  // Below the root, as the agent names it.
  std::string usbPath(const std::string& name) const { return root.path("/Volumes/USB/" + name); }
  std::string sharePath(const std::string& name) const { return root.path("/Volumes/Share/" + name); }
  std::string recoveredPath(const std::string& rest) const {
    return root.path("/Users/Shared/QVP/RecoveredFiles" + rest);
  }

  void install(const std::vector<std::shared_ptr<cf::ScannerPolicy>>& policies) {
    std::vector<cf::ScannerConfig::InstalledPolicy> installed;
    for (const auto& policy : policies) installed.push_back({policy, ""});
    config_.installPolicies(installed);
  }

  // The policies, each listed for `application`'s file transfers.
  void installForApplication(const std::vector<std::shared_ptr<cf::ScannerPolicy>>& policies,
                             const std::string& application) {
    std::vector<cf::ScannerConfig::InstalledPolicy> installed;
    for (const auto& policy : policies) installed.push_back({policy, "", {{application, cf::CHANNEL_FILE_TRANSFER}}});
    config_.installPolicies(installed);
  }

  std::vector<ScannerThreat> threats() const {
    std::lock_guard<std::mutex> guard(mutex_);
    return threats_;
  }
  std::vector<std::string> notices() const {
    std::lock_guard<std::mutex> guard(mutex_);
    return notices_;
  }
  std::vector<std::string> hashJobs() const {
    std::lock_guard<std::mutex> guard(mutex_);
    return hashJobs_;
  }

  cf::ScannerConfig& scannerConfig() override { return config_; }
  qvp::ScanCache* scanCache() override { return &cache_; }
  qvp::TransferQuota& transferQuota() override { return quota_; }
  qvp::OptionsStore& options() override { return services.store; }
  cf::DlpAppServicesInterface* hostServices() override { return &services; }
  qvp::CapScannersPool& scannersPool() override { return pool_; }
  boost::shared_mutex& recoveredFilesLock() override { return recoveredLock_; }
  RecoveredFiles& recoveredFiles() override { return recovered_; }
  bool isAllowedDeviceFile(const std::string& path) const override {
    return path.rfind(usbPath(""), 0) == 0;
  }
  bool isNetworkShareFile(const std::string& path) const override { return path.rfind(sharePath(""), 0) == 0; }
  int isCustomCapDevice(const std::string& path) const override {
    return isAllowedDeviceFile(path) ? customDevicePolicy.load() : 0;
  }
  bool notifyUser(const std::string& text) override {
    std::lock_guard<std::mutex> guard(mutex_);
    notices_.push_back(text);
    return true;
  }
  void queuePriorityHashJob(const std::string& path) override {
    std::lock_guard<std::mutex> guard(mutex_);
    hashJobs_.push_back(path);
  }
  cf::ThreatCallback threatCallback() override { return &recordThreat; }
  void* threatCallbackData() override { return this; }

  TempRoot root;
  std::string log;
  ScannerHostServices services;
  std::atomic<long> clock{1000000};
  std::atomic<int> customDevicePolicy{0};

 private:
  // The host is the scan's user data (the screen-capture report passes no user
  // data to the callback itself).
  static bool recordThreat(cf::ScanContext& context, cf::ThreatType type, const char* name, const char*,
                           unsigned long, const char* ruleName, ActionType action, const char* policyName, void*,
                           bool, unsigned long long, const cf::ThreatLocation&, const contextual::MatchInfo&) {
    auto* host = static_cast<CapScannerTestHost*>(context.userData);
    std::lock_guard<std::mutex> guard(host->mutex_);
    host->threats_.push_back(
        {type, name, ruleName ? ruleName : "", action, policyName ? policyName : "", context.blockFailedErrno});
    return true;
  }

  cf::ScannerConfig config_;
  qvp::ScanCache cache_;
  qvp::TransferQuota quota_;
  qvp::CapScannersPool pool_;
  boost::shared_mutex recoveredLock_;
  RecoveredFiles recovered_;
  mutable std::mutex mutex_;
  std::vector<ScannerThreat> threats_;
  std::vector<std::string> notices_;
  std::vector<std::string> hashJobs_;
};

// The file-authorization extension, played through the kernel-control stand-in:
// the test queues request records and reads the verdicts the scanners set.
class FileAuthorization {
 public:

  qvp_platform::KernelControlPeer& peer() { return peer_; }

  // Queues "<path>\n<process>\n<code>" with its NUL.
  void submit(const std::string& path, const std::string& process, const std::string& code) {
    submitRecord(path + "\n" + process + "\n" + code);
  }
  void submitRecord(const std::string& record) {
    peer_.queueOptionValue(qvp::QVP_CAP_KCTL_FILE_AND_PROCESS_NAME, record + std::string(1, '\0'));
  }

  // The verdicts set so far, in order.
  std::vector<int> verdicts() const {
    std::vector<int> found;
    for (const auto& verdict : peer_.verdicts()) found.push_back(verdict.verdict);
    return found;
  }
  // Waits up to 10 s until `count` verdicts were set; the verdicts then.
  std::vector<int> waitForVerdicts(size_t count) {
    peer_.waitForVerdicts(count, 10000);
    return verdicts();
  }

 private:
  Qvpkauth peer_;
};

}  // namespace qvp_test
