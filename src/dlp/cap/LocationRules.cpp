#include "src/dlp/cap/LocationRules.h"

#include <boost/algorithm/string/case_conv.hpp>
#include <boost/thread/locks.hpp>
#include <locale>

#include "src/dlp/cap/DistinctEntries.h"
#include "src/util/Logger.h"
#include "src/util/StringUtils.h"

namespace cf {

namespace {

using SharedLock = boost::shared_lock<boost::shared_mutex>;
using ExclusiveLock = boost::unique_lock<boost::shared_mutex>;

}  // namespace

void LocationRules::setWhitelistedLocations(const std::vector<std::string>& folders) {
  ExclusiveLock lock(lock_);
  whitelisted_ = distinctEntries(folders);
  for (const std::string& folder : whitelisted_) {
    QLOG_DEBUG("Adding \"%s\" to the location whitelisted files", folder.c_str());
  }
  QLOG_DEBUG("Whitelisted locations list contains %d items", static_cast<int>(whitelisted_.size()));
}

void LocationRules::setBlacklistedLocations(const std::vector<std::string>& folders) {
  ExclusiveLock lock(lock_);
  blacklisted_ = distinctEntries(folders);
  for (const std::string& folder : blacklisted_) {
    QLOG_DEBUG("Adding \"%s\" to the location blacklisted files", folder.c_str());
  }
  QLOG_DEBUG("Blacklisted locations list contains %d items", static_cast<int>(blacklisted_.size()));
}

void LocationRules::resetWhitelistedLocations() {
  ExclusiveLock lock(lock_);
  whitelisted_.clear();
}

void LocationRules::resetBlacklistedLocations() {
  ExclusiveLock lock(lock_);
  blacklisted_.clear();
}

bool LocationRules::checkLocation(const std::string& path, bool blacklisted, bool includeSubfolders) const {
  SharedLock lock(lock_);
  const std::vector<std::string>& folders = blacklisted ? blacklisted_ : whitelisted_;
  if (folders.empty()) {
    return false;
  }
  const std::string::size_type lastSlash = path.rfind('/');
  if (lastSlash == std::string::npos) {
    return false;
  }
  // Entries are lower-cased ASCII; letters beyond ASCII must match as written.
  const std::string folder = boost::algorithm::to_lower_copy(path.substr(0, lastSlash), std::locale::classic());
  for (const std::string& entry : folders) {
    if (entry.size() > folder.size()) continue;
    const bool matches = includeSubfolders ? folder.find(entry) != std::string::npos : qvp::str::endsWith(folder, entry);
    if (matches) {
      QLOG_DEBUG("File: %s matched location: %s which is %s", path.c_str(), entry.c_str(),
                 blacklisted ? "blacklisted" : "whitelisted");
      return true;
    }
  }
  return false;
}

}  // namespace cf
