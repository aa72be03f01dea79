#include "app/NetworkShareManager.h"

#include <sys/mount.h>
#include <sys/stat.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdio>
#include <mutex>

#include "src/util/Logger.h"

namespace qvp {

namespace {

// How the file-authorization extension lets a share be written, by right; 0 when
// the right gives shares no entry.
int kauthKindForRight(DeviceRight right) {
  switch (right) {
    case DEVICE_RIGHT_DENY:
      return 3;
    case DEVICE_RIGHT_ALLOW:
      return 2;
    case DEVICE_RIGHT_READ_ONLY:
      return 4;
    default:
      return 0;
  }
}

// Marks an entry of the file-authorization extension as a network share.
const int kNetworkShareEntry = 1;

// "<mount point>\t0001\t<kind>", as the file-authorization extension reads it.
std::string kauthEntry(const char* mountPoint, int kind) {
  char numbers[32];
  snprintf(numbers, sizeof(numbers), "\t%04d\t%04d", kNetworkShareEntry, kind);
  return std::string(mountPoint) + numbers;
}

// The share a mount came from: what follows the first '@' ("//ann@srv/docs" gives
// "srv/docs"), else the text from the second character of "://" on
// ("smb://srv/docs" gives "//srv/docs"); empty when the name has neither.
std::string shareNameOf(const std::string& mountedFrom) {
  const size_t at = mountedFrom.find('@');
  if (at != std::string::npos) return mountedFrom.substr(at + 1);
  const size_t scheme = mountedFrom.find("://");
  if (scheme != std::string::npos) return mountedFrom.substr(scheme + 1);
  return std::string();
}

void toLowerCase(std::string& text) {
  for (char& c : text) c = static_cast<char>(tolower(static_cast<unsigned char>(c)));
}

// True when `prefix` is shorter than `text` and begins it.
bool isStrictPrefix(const std::string& prefix, const std::string& text) {
  return prefix.size() < text.size() && text.compare(0, prefix.size(), prefix) == 0;
}

// True when `path` lies inside the folder `mountPoint`.
bool isInsideMountPoint(const std::string& mountPoint, const std::string& path) {
  return isStrictPrefix(mountPoint, path) && path[mountPoint.size()] == '/';
}

bool contains(const std::vector<std::string>& list, const std::string& item) {
  return std::find(list.begin(), list.end(), item) != list.end();
}

}  // namespace

bool NetworkShareManager::isSupportedFs(const std::string& fsType) {
  return fsType == "smbfs" || fsType == "nfs" || fsType == "acfs" || fsType == "afpfs";
}

bool NetworkShareManager::refreshMountedNetShareDevs(std::vector<std::string>* toAdd,
                                                     std::vector<std::string>* toRemove, DeviceRight right) {
  struct statfs* mounts = nullptr;
  const int count = getmntinfo(&mounts, MNT_WAIT);
  // A system always has its root mounted: an empty table is a failed read, and
  // taking it for "every share is gone" would drop the shares' entries.
  if (count <= 0) {
    QLOG_ERROR("Failed to get mountpoints, errno: %d", errno);
    return false;
  }

  bool changed = false;
  {
    std::unique_lock<std::shared_mutex> lock(devicesLock_);
    shareDevices_.clear();
    std::string signature;
    for (int i = 0; i < count; ++i) {
      struct stat info;
      if (!isSupportedFs(mounts[i].f_fstypename) || stat(mounts[i].f_mntonname, &info) != 0) continue;
      shareDevices_.insert(static_cast<int32_t>(info.st_dev));
      signature += mounts[i].f_mntonname;
    }
    if (signature != mountSignature_) {
      mountSignature_ = signature;
      changed = true;
    }
  }

  {
    std::unique_lock<std::shared_mutex> lock(namesLock_);
    shareNames_.clear();
    for (int i = 0; i < count; ++i) {
      struct stat info;
      if (!isSupportedFs(mounts[i].f_fstypename) || stat(mounts[i].f_mntonname, &info) != 0) continue;
      const std::string shareName = shareNameOf(mounts[i].f_mntfromname);
      if (!shareName.empty()) shareNames_.emplace(mounts[i].f_mntonname, shareName);
    }
    if (toAdd != nullptr && toRemove != nullptr && right != DEVICE_RIGHT_ANY) {
      getChangedNetShareItems(mounts, count, toAdd, toRemove, right);
    }
  }
  return changed;
}

void NetworkShareManager::getChangedNetShareItems(const struct statfs* mounts, int count,
                                                  std::vector<std::string>* toAdd, std::vector<std::string>* toRemove,
                                                  DeviceRight right) {
  const int kind = kauthKindForRight(right);
  std::vector<std::string> previous;
  previous.swap(kauthEntries_);
  if (kind != 0) {
    for (int i = 0; i < count; ++i) {
      if (isSupportedFs(mounts[i].f_fstypename)) kauthEntries_.push_back(kauthEntry(mounts[i].f_mntonname, kind));
    }
  }
  for (const std::string& entry : kauthEntries_) {
    if (!contains(previous, entry)) toAdd->push_back(entry);
  }
  for (const std::string& entry : previous) {
    if (!contains(kauthEntries_, entry)) toRemove->push_back(entry);
  }
}

void NetworkShareManager::refreshIgnoredNetShList(std::string& value) {
  std::replace(value.begin(), value.end(), '\\', '/');
  toLowerCase(value);

  std::unique_lock<std::shared_mutex> lock(ignoredLock_);
  ignoredShares_.clear();
  size_t start = 0;
  // Only pieces ended by ';' are entries: text after the last ';' is not.
  for (size_t end = value.find(';'); end != std::string::npos; end = value.find(';', start)) {
    if (end > start) ignoredShares_.push_back(value.substr(start, end - start));
    start = end + 1;
  }
}

std::set<int32_t> NetworkShareManager::getMountedNetShareDevs() const {
  std::shared_lock<std::shared_mutex> lock(devicesLock_);
  return shareDevices_;
}

bool NetworkShareManager::isNetworkShareFile(const std::string& path) const {
  std::shared_lock<std::shared_mutex> lock(namesLock_);
  for (const auto& share : shareNames_) {
    if (isStrictPrefix(share.first, path)) return true;
  }
  return false;
}

bool NetworkShareManager::isWhitelistedNetworkShare(std::string path) const {
  std::vector<std::string> ignored;
  {
    std::shared_lock<std::shared_mutex> lock(ignoredLock_);
    ignored = ignoredShares_;
  }
  toLowerCase(path);

  std::shared_lock<std::shared_mutex> lock(namesLock_);
  for (const auto& share : shareNames_) {
    std::string mountPoint = share.first;
    toLowerCase(mountPoint);
    if (!isInsideMountPoint(mountPoint, path)) continue;
    std::string sharePath = share.second;
    toLowerCase(sharePath);
    sharePath += path.substr(mountPoint.size());
    for (const std::string& entry : ignored) {
      if (isStrictPrefix(entry, sharePath)) {
        QLOG_DEBUG("FileName %s is whitelisted, network share is %s", path.c_str(), entry.c_str());
        return true;
      }
    }
  }
  return false;
}

bool NetworkShareManager::getNetworkShareName(const std::string& path, std::string& shareName) const {
  std::shared_lock<std::shared_mutex> lock(namesLock_);
  for (const auto& share : shareNames_) {
    if (!isInsideMountPoint(share.first, path)) continue;
    shareName = share.second;
    QLOG_DEBUG("Matched network share: '%s' for file: '%s'", share.second.c_str(), path.c_str());
    return true;
  }
  return false;
}

}  // namespace qvp
