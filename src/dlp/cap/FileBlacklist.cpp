#include "src/dlp/cap/FileBlacklist.h"

#include <boost/algorithm/string/case_conv.hpp>
#include <boost/thread/locks.hpp>
#include <locale>

#include "src/dlp/cap/DistinctEntries.h"
#include "src/util/Logger.h"

namespace cf {

void FileBlacklist::setBlacklistedFilesList(const std::vector<std::string>& names) {
  boost::unique_lock<boost::shared_mutex> lock(lock_);
  names_ = distinctEntries(names);
  for (const std::string& name : names_) {
    QLOG_DEBUG("Adding \"%s\" to the files blacklist", name.c_str());
  }
  QLOG_DEBUG("Current files blacklist contains %d items", static_cast<int>(names_.size()));
}

void FileBlacklist::resetBlacklistedFilesList() {
  boost::unique_lock<boost::shared_mutex> lock(lock_);
  names_.clear();
}

bool FileBlacklist::shouldBlockFile(std::string path, std::string& match) const {
  // Entries are lower-cased ASCII; letters beyond ASCII must match as written.
  boost::algorithm::to_lower(path, std::locale::classic());
  boost::shared_lock<boost::shared_mutex> lock(lock_);
  for (const std::string& name : names_) {
    if (path.size() >= name.size() && path.compare(path.size() - name.size(), name.size(), name) == 0) {
      match = name;
      QLOG_DEBUG("File %s should be blocked (reason: %s is blacklisted)", path.c_str(), name.c_str());
      return true;
    }
  }
  return false;
}

}  // namespace cf
