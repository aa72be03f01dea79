#include "src/dlp/cap/ScannerConfig.h"

#include <tinyxml.h>
#include <unistd.h>

#include <boost/thread/locks.hpp>
#include <cstring>
#include <sstream>

#include "src/dlp/cap/ActivePolicies.h"
#include "src/dlp/cap/DlpAppServicesInterface.h"
#include "src/dlp/cap/FileBlacklist.h"
#include "src/dlp/cap/FileMagic.h"
#include "src/dlp/cap/IgnoredMimeTypes.h"
#include "src/dlp/cap/LocationRules.h"
#include "src/dlp/cap/OutlookWhitelist.h"
#include "src/dlp/cap/RegularExpressions.h"
#include "src/dlp/cap/ScanContext.h"
#include "src/dlp/cap/SearchContext.h"
#include "src/dlp/cap/SoapMapWalk.h"
#include "src/dlp/cap/WhitelistedCapFile.h"
#include "src/dlp/cap/contextual_scan/RulePack.h"
#include "src/util/Base64.h"
#include "src/util/Logger.h"
#include "src/util/OptionsStore.h"

namespace cf {

namespace {

using SharedLock = boost::shared_lock<boost::shared_mutex>;
using ExclusiveLock = boost::unique_lock<boost::shared_mutex>;

// Files up to this size are hashed whole when a white-listed file's MD5 is
// computed.
constexpr std::uint64_t WHITELIST_HASH_LIMIT = 4294967295u;

}  // namespace

ScannerConfig::ScannerConfig(DlpAppServicesInterface* services)
    : regExpMatcher_(std::make_unique<RegularExpressions>()),
      whitelistedFiles_(std::make_unique<WhitelistedCapFile>()),
      services_(services) {
  createIgnoredMimes();
  createFileBlacklist();
  createLocationRules();
  rulePack_ = std::make_unique<contextual::RulePack>();
  FileMagic::instance();
}

ScannerConfig::~ScannerConfig() {
  {
    ExclusiveLock lock(policiesLock_);
    policies_.clear();
  }
  regExpMatcher_.reset();
  whitelistedFiles_.reset();
  ignoredMimes_.reset();
  fileBlacklist_.reset();
  locationRules_.reset();
  rulePack_.reset();
}

void ScannerConfig::createIgnoredMimes() { ignoredMimes_ = std::make_unique<IgnoredMimeTypes>(); }
void ScannerConfig::createFileBlacklist() { fileBlacklist_ = std::make_unique<FileBlacklist>(); }
void ScannerConfig::createLocationRules() { locationRules_ = std::make_unique<LocationRules>(); }

void ScannerConfig::reset() {
  {
    ExclusiveLock lock(appLock_);
    appList_.clear();
  }
  {
    ExclusiveLock lock(wordListLock_);
    wordList_.clear();
  }
  {
    ExclusiveLock lock(mimeLock_);
    mimeSearcher_.clear();
  }
  // These lists lock themselves.
  if (regExpMatcher_) regExpMatcher_->resetRegExpContainer();
  if (whitelistedFiles_) whitelistedFiles_->resetWhitelistedFiles();
  if (ignoredMimes_) ignoredMimes_->resetIgnoredMimesList();
  if (fileBlacklist_) fileBlacklist_->resetBlacklistedFilesList();
  if (locationRules_) {
    locationRules_->resetWhitelistedLocations();
    locationRules_->resetBlacklistedLocations();
  }
  if (rulePack_) rulePack_->resetContextualRules();
  {
    ExclusiveLock lock(policiesLock_);
    policies_.clear();
  }
}

bool ScannerConfig::loadConfig(const char* path, bool flag, ProcessMonitor* monitor) {
  (void)flag;
  (void)monitor;
  std::lock_guard<std::mutex> load(loadMutex_);
  policyPath_ = path ? path : "";
  if (capPasswordActive_) {
    QLOG_INFO("Skipping policy load because a CAP password is in effect");
    reset();
    return true;
  }
  if (access(policyPath_.c_str(), F_OK) == 0) {
    QLOG_WARN("Content policies in %s not loaded: no policy loader", policyPath_.c_str());
  }
  return false;
}

bool ScannerConfig::reload() {
  std::string path;
  {
    std::lock_guard<std::mutex> load(loadMutex_);
    path = policyPath_;
  }
  if (path.empty()) {
    QLOG_ERROR("reload called, but no policy was ever loaded!");
    return false;
  }
  return loadConfig(path.c_str(), false, nullptr);
}

bool ScannerConfig::setActivePwdForCAP(bool active) {
  QLOG_DEBUG("Setting active pwd for CAP %d", active ? 1 : 0);
  capPasswordActive_ = active;
  if (!active) return reload();
  reset();
  return true;
}

bool ScannerConfig::loadContextualPolicy(const TiXmlElement* value) {
  const char* text = soap_map::textOf(value);
  if (text == nullptr) return false;
  std::string document;
  qvp::base64::decode(text, std::strlen(text), document, false);
  if (!rulePack_) return false;
  // Function rules run the search context's detectors; it is built once, here
  // rather than on a scanning thread.
  SearchContext::Instance();
  return rulePack_->parseRule(document);
}

std::vector<std::string> ScannerConfig::getAppsForChannel(TransferChannels mask) const {
  ExclusiveLock lock(appLock_);
  return appList_.getAppsForChannel(mask);
}

void ScannerConfig::installPolicies(const std::vector<InstalledPolicy>& policies) {
  std::lock_guard<std::mutex> load(loadMutex_);
  reset();
  {
    ExclusiveLock lock(appLock_);
    const qvp::OptionsStore* options = services_ != nullptr ? services_->getOptionsStore() : nullptr;
    if (options != nullptr) {
      appList_.setEnabledChannels(options->getOptionInt("rizeze.enable", 0) == 1 ? CHANNELS_ALL
                                                                                  : CHANNEL_FILE_TRANSFER);
    }
    for (const InstalledPolicy& installed : policies) {
      for (const InstalledApplication& application : installed.applications) {
        appList_.add(application.name.c_str(), application.channels, installed.policy);
      }
    }
  }
  {
    ExclusiveLock policiesLock(policiesLock_);
    for (const InstalledPolicy& installed : policies) {
      policies_.push_back(installed.policy);
      std::istringstream wordList(installed.wordList);
      ExclusiveLock wordListLock(wordListLock_);
      wordList_.load(wordList, installed.policy, WORD_CATEGORY_WORD_LIST, "");
    }
  }
  buildIndexes();
}

void ScannerConfig::buildIndexes() {
  {
    ExclusiveLock lock(wordListLock_);
    wordList_.buildIndex();
  }
  {
    ExclusiveLock lock(mimeLock_);
    mimeSearcher_.buildIndex();
  }
}

bool ScannerConfig::hasActivePolicy(ConfigActionType (ScannerPolicy::*getter)() const) const {
  SharedLock lock(policiesLock_);
  PolicyActionList active;
  active_policy_for_threat2(policies_, active, policy::SkipperByIgnoredProp(getter));
  return !active.empty();
}

bool ScannerConfig::shouldScanRemovableDevice() const {
  return hasActivePolicy(&ScannerPolicy::getScanRemovableDevice);
}

bool ScannerConfig::shouldScanNetworkShares() const { return hasActivePolicy(&ScannerPolicy::getScanNetworkShares); }

bool ScannerConfig::shouldScanNetworkTrafic() const { return hasActivePolicy(&ScannerPolicy::getScanNetworkTraffic); }

bool ScannerConfig::shouldScanClipboard() const { return hasActivePolicy(&ScannerPolicy::getScanClipboard); }

bool ScannerConfig::getPrintScreenPolicy(std::string* name, bool* hideNotifications) const {
  SharedLock lock(policiesLock_);
  PolicyActionList active;
  active_policy_for_threat2(policies_, active, policy::SkipperByIgnoredProp(&ScannerPolicy::getPrintScreen));
  if (active.empty()) {
    return false;
  }
  const ScannerPolicy& first = *active.front().first;
  if (name != nullptr) *name = first.getName();
  if (hideNotifications != nullptr) *hideNotifications = first.getHideNotifications();
  return true;
}

bool ScannerConfig::shouldHideNotifications() const {
  SharedLock lock(policiesLock_);
  return !policies_.empty() && policies_.front()->getHideNotifications();
}

std::optional<PolicySet> ScannerConfig::getAppPolicies(const char* appName, TransferChannels* channels) const {
  SharedLock lock(appLock_);
  const PolicySet* found = appList_.search(appName, CHANNEL_FILE_TRANSFER, channels);
  if (found == nullptr) {
    return std::nullopt;
  }
  return *found;
}

void ScannerConfig::getPoliciesList(PolicySet& out) const {
  out.clear();
  SharedLock lock(policiesLock_);
  out.append(policies_.begin(), policies_.end());
}

bool ScannerConfig::empty() const {
  ExclusiveLock lock(policiesLock_);
  return policies_.empty();
}

int ScannerConfig::wordListSearch(const char* buffer, std::size_t length, ScanContext& context) const {
  SharedLock lock(wordListLock_);
  return wordList_.searchBuffer(buffer, length, context);
}

bool ScannerConfig::recipientsAreAuthorized(const std::string& recipients, const ScannerPolicy* policy) {
  return OutlookWhitelist::recipientsAreWhiteListed(recipients, policy);
}

bool ScannerConfig::isFileWhitelisted(const ScanContext& context) const {
  if (!whitelistedFiles_) {
    return false;
  }
  return whitelistedFiles_->fileIsWhitelisted(context.path, WHITELIST_HASH_LIMIT, &context.contentHash);
}

void ScannerConfig::getSettingsDir(std::string& dir) const {
  dir.clear();
  if (services_ != nullptr && services_->getOptionsStore() != nullptr) {
    services_->getOptionsStore()->getSettingsBase(dir);
  }
}

bool ScannerConfig::isOcrEnabled() const {
  if (services_ == nullptr || services_->getOptionsStore() == nullptr) {
    return false;
  }
  return services_->getOptionsStore()->getOptionInt("ocr.enable", 0) != 0;
}

}  // namespace cf
