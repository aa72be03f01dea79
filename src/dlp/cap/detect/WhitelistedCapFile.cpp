#include "src/dlp/cap/detect/WhitelistedCapFile.h"

#include <sys/stat.h>

#include <boost/thread/locks.hpp>

#include "src/util/FileHash.h"
#include "src/util/Logger.h"

namespace cf {

namespace {

using SharedLock = boost::shared_lock<boost::shared_mutex>;
using ExclusiveLock = boost::unique_lock<boost::shared_mutex>;

}  // namespace

void WhitelistedCapFile::setWhitelistContainer(const std::vector<FileHash>& files) {
  ExclusiveLock lock(lock_);
  for (const FileHash& file : files) {
    const std::string& name = file.first;
    const std::string& hash = file.second;
    QLOG_DEBUG("Checking file: %s, hash: %s", name.c_str(), hash.c_str());
    const auto listed = files_.equal_range(name);
    if (listed.first != listed.second) {
      QLOG_DEBUG("File: %s, already in the file list, checking hash", name.c_str());
      bool known = false;
      for (auto entry = listed.first; entry != listed.second && !known; ++entry) {
        known = entry->second == hash;
      }
      if (known) {
        QLOG_DEBUG("There is already an entry for file %s having the hash %s", name.c_str(), hash.c_str());
        continue;
      }
    }
    files_.emplace(name, hash);
    QLOG_DEBUG("Adding file: %s, hash: %s to the file whitelist", name.c_str(), hash.c_str());
  }
  QLOG_DEBUG("The number of whitelisted items is %d", static_cast<int>(files_.size()));
}

void WhitelistedCapFile::resetWhitelistedFiles() {
  ExclusiveLock lock(lock_);
  files_.clear();
}

bool WhitelistedCapFile::fileIsWhitelisted(const std::string& path, unsigned long size, const std::string* hash,
                                           int descriptor) const {
  const std::size_t slash = path.rfind('/');
  if (slash == std::string::npos) {
    return false;
  }
  const std::string name = path.substr(slash + 1);

  SharedLock lock(lock_);
  const auto listed = files_.equal_range(name);
  if (listed.first == listed.second) {
    return false;
  }
  std::string contentHash;
  if (hash != nullptr && !hash->empty()) {
    contentHash = *hash;
  } else if (descriptor >= 0) {
    // The file being scanned, not whatever the path names by now.
    struct stat status;
    if (fstat(descriptor, &status) != 0 || !qvp::md5OfOpenFile(descriptor, status.st_size, contentHash)) return false;
  } else {
    qvp::md5OfFile(path.c_str(), contentHash, true, static_cast<std::uint32_t>(size));
  }
  for (auto entry = listed.first; entry != listed.second; ++entry) {
    if (entry->second == contentHash) {
      QLOG_DEBUG("The file %s having the hash %s is whitelisted", name.c_str(), contentHash.c_str());
      return true;
    }
  }
  return false;
}

std::size_t WhitelistedCapFile::size() const {
  SharedLock lock(lock_);
  return files_.size();
}

}  // namespace cf
