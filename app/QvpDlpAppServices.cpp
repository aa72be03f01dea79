#include "app/QvpDlpAppServices.h"

#include <cerrno>

#include "src/base/QvpContext.h"
#include "src/dlp/cap/ExcludedExtensions.h"
#include "src/util/Logger.h"
#include "src/util/OptionsStore.h"

namespace qvp {

bool QvpDlpAppServices::isIgnoredFileByExtension(const std::string& path) const {
  std::string excluded;
  context_.options().getOptionString("exclude.cap.extensions", excluded, "*");
  if (!cf::isExcludedExtension(excluded, path)) return false;
  QLOG_DEBUG("Extension of the file %s is excluded from scanning", path.c_str());
  return true;
}

bool QvpDlpAppServices::isIgnoredNetworkShare(const std::string& path) const {
  // The share manager keeps the list last loaded; an emptied setting ignores
  // nothing even before that list is reloaded.
  std::string excluded;
  context_.options().getOptionString("exclude.network.shares", excluded, "");
  if (excluded.empty()) return false;
  return context_.networkShares().isWhitelistedNetworkShare(path);
}

void QvpDlpAppServices::setScanNetworkSharesRequired(bool required) {
  context_.options().setOptionInt("cap_ns_scanning", required ? 1 : 0, false);
}

OptionsStore* QvpDlpAppServices::getOptionsStore() { return &context_.options(); }

bool QvpDlpAppServices::setSecretOption(const char* key, const std::string& value, const char* context,
                                        bool commit) {
  return context_.options().setSecretOption(key, value, context, commit);
}

bool QvpDlpAppServices::getSecretOption(const char* key, std::string& value, const char* context) const {
  return context_.options().getSecretOption(key, value, context);
}

void QvpDlpAppServices::handleIoError(int error, const char* site, const char* path) {
  if (error != EPERM) {
    return;
  }
  OptionsStore& options = context_.options();
  std::string prompt;
  options.getOptionString("full_disk_access_prompt", prompt, "");
  if (!prompt.empty()) {
    return;
  }
  QLOG_INFO("I/O error %d, call site: %s, file: '%s'", error, site != nullptr ? site : "",
            path != nullptr ? path : "");
  options.setOptionString("full_disk_access_prompt", site != nullptr ? site : "", false);
}

void QvpDlpAppServices::updateCapWhitelistedDevices(const std::string& mountPath, DeviceRight right,
                                                    unsigned policyId, bool add) {
  std::lock_guard<std::mutex> guard(capWhitelistLock_);
  capWhitelistUpdates_.push_back(CapWhitelistUpdate{mountPath, right, policyId, add});
}

std::vector<QvpDlpAppServices::CapWhitelistUpdate> QvpDlpAppServices::capWhitelistUpdates() const {
  std::lock_guard<std::mutex> guard(capWhitelistLock_);
  return capWhitelistUpdates_;
}

void QvpDlpAppServices::clearTimePolSchedule() {
  std::unique_lock<std::shared_mutex> guard(scheduleLock_);
  schedule_.clear();
}

void QvpDlpAppServices::buildTimePolSchedule() { clearTimePolSchedule(); }

bool QvpDlpAppServices::findDayInPolSchedule(int weekday, unsigned& start, unsigned& end) const {
  std::shared_lock<std::shared_mutex> guard(scheduleLock_);
  const auto found = schedule_.find(weekday);
  if (found == schedule_.end()) return false;
  start = found->second.start;
  end = found->second.end;
  return true;
}

}  // namespace qvp
