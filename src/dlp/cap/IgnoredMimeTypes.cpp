#include "src/dlp/cap/IgnoredMimeTypes.h"

#include <boost/thread/locks.hpp>

#include <algorithm>

#include "src/dlp/cap/DistinctEntries.h"
#include "src/dlp/cap/ProgrammingTypes.h"
#include "src/util/Logger.h"

namespace cf {

void IgnoredMimeTypes::setIgnoredMimesList(const std::vector<std::string>& types) {
  boost::unique_lock<boost::shared_mutex> lock(lock_);
  types_ = distinctEntries(types);
  for (const std::string& type : types_) {
    QLOG_DEBUG("Adding \"%s\" mime type to the ignored mime types list", type.c_str());
  }
  QLOG_DEBUG("Current ignored MIME types list contains %d items", static_cast<int>(types_.size()));
}

void IgnoredMimeTypes::resetIgnoredMimesList() {
  boost::unique_lock<boost::shared_mutex> lock(lock_);
  types_.clear();
}

bool IgnoredMimeTypes::shouldScanMimeType(const std::string& mimeType) const {
  boost::shared_lock<boost::shared_mutex> lock(lock_);
  for (const std::string& type : types_) {
    if (type == mimeType) {
      QLOG_DEBUG("The mime type %s is ignored, skipping file scanning", mimeType.c_str());
      return false;
    }
  }
  return true;
}

bool IgnoredMimeTypes::namesTextTypes() const {
  boost::shared_lock<boost::shared_mutex> lock(lock_);
  for (const std::string& type : types_) {
    if (isTextFamilyType(type)) return true;
  }
  return false;
}

bool IgnoredMimeTypes::listsAnyOf(const std::vector<std::string>& types) const {
  boost::shared_lock<boost::shared_mutex> lock(lock_);
  for (const std::string& type : types_) {
    if (std::binary_search(types.begin(), types.end(), type)) return true;
  }
  return false;
}

}  // namespace cf
